#pragma once
// Screenshots: a display, window or area of the screen taken as a PNG, saved under a name of its
// own in the screenshots folder, put on the clipboard (the picture, and the saved file's URL) and
// reduced to a thumbnail. The control command "screenshot" shoots the display under the pointer.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/report.hpp"
#include "capture_core/screenshot.hpp"
#include "capture_core/source.hpp"
#include "capture_host/report.hpp"
#include "marvex_capture/screens.hpp"
#include "marvex_capture/window_log.hpp"

namespace tavrin::paste {
class Pasteboard;
}

namespace tavrin::screenshots {

// Straight (not premultiplied) RGBA, 8 bits a channel, rows top first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The desktop as a shot sees it; `real_desk` is the running app's, tests script their own.
struct Desk {
  std::function<std::vector<marvex_capture::screens::Screen>()> displays;
  std::function<std::optional<std::pair<double, double>>()> pointer;
  std::function<std::vector<marvex_capture::window_log::RawWindow>()> windows;
  std::function<std::expected<capture_core::screenshot::Screenshot, capture_core::error::Error>(
      const capture_core::CaptureSource& source, const capture_core::manifest::Exclusions& exclusions)>
      shoot;
  std::function<std::shared_ptr<paste::Pasteboard>()> pasteboard;
  // The folder of the settings; none: `default_folder`.
  std::function<std::optional<std::string>()> folder;
  std::function<std::tm()> local_now;
  std::int32_t own_pid = 0;
};
Desk real_desk();

// Pixels per metre of the PNG's pHYs chunk for `scale` pixels a point: 72 dpi at scale 1.
std::uint32_t pixels_per_metre(double scale);
// 8-bit RGBA with a pHYs chunk for `scale`.
base::Result<std::string> encode_png(const Image& image, double scale);

// "Tavrin Screenshot 2026-12-20 at 14.05.09".
std::string base_name(const std::tm& local);
// Creates `folder` with its parents and writes `png` to "{base}.png", or "{base} (2).png", … the
// first name free: a file is only ever created, so two shots of one second never replace each
// other. The saved file.
base::Result<std::filesystem::path> save_unique(const std::filesystem::path& folder, std::string_view png,
                                                const std::tm& local);
// One clipboard item: the PNG as "image/png" and, once saved, the file's URL as "text/uri-list".
// Fails with "could not put the screenshot on the clipboard".
base::Result<void> copy_to_clipboard(paste::Pasteboard& pasteboard, std::string_view png,
                                     const std::optional<std::filesystem::path>& saved);
// The XDG Desktop folder, else "Desktop" in the home folder, else "Desktop".
std::filesystem::path default_folder();
// The folder of the settings, else `default_folder`.
std::filesystem::path shot_folder(const Desk& desk);

// Where an edited shot goes: onto the clipboard (the picture alone), or into a new file of the
// screenshots folder. The saved file; none for the clipboard.
enum class Delivery : std::uint8_t { Clipboard = 0, File = 1 };
base::Result<std::optional<std::filesystem::path>> deliver_png(std::string_view png, Delivery to, const Desk& desk);

// At most about 480 pixels on the longer side: each pixel the average of a factor × factor block.
struct Thumbnail {
  std::uint32_t factor = 1;
  Image image;
};
Thumbnail thumbnail(const Image& image);

// This process's windows above the normal layer (its overlays), which a shot leaves out.
std::vector<std::uint32_t> own_overlay_windows(const std::vector<marvex_capture::window_log::RawWindow>& windows,
                                               std::int32_t own_pid);

// Takes the target, encodes, saves and copies it: the saved file. A shot that cannot be saved is
// still put on the clipboard and fails with the save's error.
base::Result<std::filesystem::path> take_and_save(const capture_host::CaptureTarget& target, const Desk& desk);
// The control command "screenshot": the display under the pointer ((0, 0) when it cannot be read);
// the control thread runs it on a thread of its own and replies with the path or the error.
base::Result<std::filesystem::path> run_screenshot_command(const Desk& desk);

}  // namespace tavrin::screenshots
