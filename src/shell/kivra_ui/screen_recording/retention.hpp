#pragma once
// How long screen captures are kept: the three presets of the Screen recording page's "Keep"
// choice, the label of any stored pair, and the action that saves a preset.

#include <cstdint>
#include <optional>
#include <string>

#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::screen_recording {

// A preset: days a capture keeps its video and audio, and days the capture is kept.
struct RetentionPreset {
  std::optional<std::uint32_t> media_days;
  std::optional<std::uint32_t> bundle_days;
};
// 0 "Video for 7 days" (7, 30), 1 "Video for 30 days" (30, 90), 2 "Forever" (none, none).
inline constexpr RetentionPreset kRetentionPresets[] = {{7, 30}, {30, 90}, {std::nullopt, std::nullopt}};

// The translated label of a stored pair: "Forever" when both are absent, the preset's label for
// (7, 30) and (30, 90), else "Video for {} days" with `media_days`, and "Forever" when only
// `bundle_days` is set.
std::string retention_label(std::optional<std::uint32_t> media_days, std::optional<std::uint32_t> bundle_days);

// The open pop-up layer of the "Keep" choice.
const OpenLayer& retention_layer();

// Chooses preset `choice` (0 to 2; others change nothing): closes the choice and saves both
// fields.
void set_retention(DesktopWindowState& state, std::uint8_t choice);

}  // namespace tavrin::kivra_ui::screen_recording
