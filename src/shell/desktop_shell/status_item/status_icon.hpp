#pragma once
// The tray's two icons: PNG data kept in the program (tools/status_icons draws them) and their
// decoding into the pixels the tray shows.

#include <cstdint>
#include <span>
#include <string>

#include "base/report.hpp"
#include "platform/status_notifier.hpp"

namespace tavrin::desktop_shell::status_item {

// 36 × 36, 8-bit RGBA: three nested hexagon outlines around a filled hexagon; the recording icon
// adds a filled dot over the lower-right corner.
std::span<const std::uint8_t> normal_icon_png();
std::span<const std::uint8_t> recording_icon_png();

struct StatusIcon {
  platform::status_notifier::Icon pixels;
  // What the icon says to a screen reader, and the tray's tooltip title.
  std::string description;
};

// Fails with "could not decode Tavrin status item icon" when `png` is not a PNG image.
base::Result<StatusIcon> load_icon(std::span<const std::uint8_t> png, std::string description);

}  // namespace tavrin::desktop_shell::status_item
