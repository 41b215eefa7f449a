// The running app's hand-over of a written capture: the bundle's path goes on the clipboard as
// text, and inspecting opens its contact sheet with the desktop's opener. Its retention passes
// move old captures to the Trash.

#include "base/process.hpp"
#include "capture_host/capture_host.hpp"
#include "marvex_capture/bundle.hpp"
#include "marvex_capture/retention.hpp"
#include "paste/clipboard.hpp"

namespace tavrin::capture_host {
namespace {

base::Result<void> copy_bundle(const std::filesystem::path& bundle) {
  auto pasteboard = paste::general_pasteboard();
  if (!pasteboard) return std::unexpected(base::Report("there is no clipboard"));
  return paste::write_transcript(*pasteboard, bundle.string(), false);
}

base::Result<void> open_contact_sheet(const std::filesystem::path& bundle) {
  auto loaded = BASE_TRY(marvex_capture::bundle::load_bundle_in(std::nullopt, bundle));
  const auto sheet = marvex_capture::bundle::file_in(loaded.first, loaded.second.contact_sheet);
  if (!sheet) return std::unexpected(base::Report("the capture names no contact sheet"));
  const int code = BASE_TRY(base::process::run({"xdg-open", sheet->string()}));
  if (code != 0) return std::unexpected(base::Report("xdg-open failed with code " + std::to_string(code)));
  return {};
}

}  // namespace

HostSeams app_host_seams() {
  HostSeams seams;
  seams.copy_to_clipboard = copy_bundle;
  seams.hand_off = [](const std::filesystem::path& bundle, CaptureAction action) {
    return action == CaptureAction::inspect ? open_contact_sheet(bundle) : copy_bundle(bundle);
  };
  seams.retention_pass = [](const std::filesystem::path& folder, std::optional<std::uint32_t> media_days,
                            std::optional<std::uint32_t> bundle_days) {
    (void)marvex_capture::retention::run_pass(folder, {media_days, bundle_days}, false, std::chrono::milliseconds(0));
  };
  return seams;
}

}  // namespace tavrin::capture_host
