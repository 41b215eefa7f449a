#include "desktop_shell/status_item/status_icon.hpp"

namespace tavrin::desktop_shell::status_item {

base::Result<StatusIcon> load_icon(std::span<const std::uint8_t> png, std::string description) {
  auto pixels = platform::status_notifier::icon_from_png(png);
  if (!pixels) return std::unexpected(std::move(pixels.error()).context("could not decode Tavrin status item icon"));
  return StatusIcon{std::move(*pixels), std::move(description)};
}

}  // namespace tavrin::desktop_shell::status_item
