#include "marvex_capture/publish.hpp"

#include <sys/stat.h>

#include <optional>
#include <system_error>
#include <vector>

#include "base/durable.hpp"
#include "base/json.hpp"
#include "base/thread.hpp"
#include "marvex_capture/model.hpp"
#include "marvex_capture/render.hpp"
#include "marvex_capture/util.hpp"

namespace marvex_capture::capture {

namespace {

// "frames" with its missing parents, and the folder narrowed to its owner (a failure of that is
// ignored: the files inside are private anyway).
base::Result<void> make_frames_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder / "frames", error);
  if (error) return std::unexpected(base::Report("could not create " + folder.string()).caused_by(error.message()));
  ::chmod(folder.c_str(), 0700);
  return {};
}

base::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto written = util::write_private(path, bytes); !written) return std::unexpected(base::Report(written.error()));
  return {};
}

}  // namespace

base::Result<void> write_bundle_files(const std::filesystem::path& folder, const model::MarvexBundle& bundle,
                                      std::span<const std::pair<model::Keyframe, model::RgbaFrame>> pairs,
                                      const model::RgbaFrame& contact_sheet, std::string_view summary) {
  return write_bundle_files_with(folder, bundle, pairs, contact_sheet, summary, render::save_png);
}

base::Result<void> write_bundle_files_with(const std::filesystem::path& folder, const model::MarvexBundle& bundle,
                                           std::span<const std::pair<model::Keyframe, model::RgbaFrame>> pairs,
                                           const model::RgbaFrame& contact_sheet, std::string_view summary,
                                           const PngSaver& save) {
  BASE_TRY(make_frames_folder(folder));
  // A slot left empty means its worker ended by an unhandled failure (base's threads log that
  // as the thread's panic).
  std::vector<std::optional<base::Result<void>>> results(pairs.size());
  base::Result<void> sheet;
  {
    std::vector<std::jthread> workers;
    workers.reserve(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      auto work = [&, i] { results[i] = save(pairs[i].second, folder / pairs[i].first.file); };
      auto started = base::try_spawn("marvex-png-" + std::to_string(i + 1), work);
      if (started) {
        workers.push_back(std::move(*started));
        continue;
      }
      // A thread that cannot start does its work here.
      try {
        work();
      } catch (...) {
      }
    }
    sheet = save(contact_sheet, folder / bundle.contact_sheet);
  }  // every worker has finished here
  if (!sheet) return sheet;
  for (auto& result : results) {
    if (!result) return std::unexpected(base::Report("PNG encoding worker panicked"));
    if (!*result) return std::move(*result);
  }
  return write_file(folder / "summary.md", summary);
}

base::Result<void> write_prepared_files(const std::filesystem::path& folder, const model::MarvexBundle& bundle,
                                        std::string_view contact_sheet_png, std::span<const PreparedPng> frames,
                                        std::string_view summary) {
  BASE_TRY(make_frames_folder(folder));
  BASE_TRY(write_file(folder / bundle.contact_sheet, contact_sheet_png));
  for (const auto& frame : frames) BASE_TRY(write_file(folder / frame.file, frame.png));
  return write_file(folder / "summary.md", summary);
}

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
