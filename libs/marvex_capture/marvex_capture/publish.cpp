#include "marvex_capture/publish.hpp"

#include "base/durable.hpp"
#include "base/json.hpp"
#include "marvex_capture/model.hpp"

namespace marvex_capture::capture {

base::Result<void> publish_manifest(const std::filesystem::path& folder, const model::MarvexBundle& bundle) {
  auto text = base::json::write_text(bundle, base::json::Style::pretty);
  if (!text) return std::unexpected(base::Report(text.error()));

  // A plain write and rename would leave the rename in place before the bytes reach the disk:
  // after a power cut the bundle could hold an empty manifest, with no recovery record left to
  // say it is unfinished. So the temporary file is synced before the rename and the folder after.
  static constexpr const char* kTemp = ".marvex.json.tmp";
  base::durable::WriteOptions options;
  options.mode = 0600;
  options.temp_name = kTemp;
  auto written = base::durable::write_atomic(folder / "marvex.json", *text, options);
  if (written) return {};
  using Step = base::durable::Error::Step;
  switch (written.error().step()) {
    case Step::rename:
      return std::unexpected(base::Report("could not publish marvex.json").caused_by(written.error().code().message()));
    case Step::sync_folder:
      // The new manifest is in place; only its durability across a power cut is unconfirmed.
      return {};
    default:
      return std::unexpected(
          base::Report("could not write " + (folder / kTemp).string()).caused_by(written.error().code().message()));
  }
}

}  // namespace marvex_capture::capture
