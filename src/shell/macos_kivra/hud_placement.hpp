#pragma once
// Where the dictation HUD's 320 by 128 point window goes on the screen under the pointer: below
// the top panel, at the bottom, fitted into the panel's height, or around a notch (only a pretend
// one: Linux displays have none), and the anchor it publishes for the overlays that sit beside it.

#include <cstdint>
#include <optional>

#include "kivra_hud/dot_scope.hpp"

namespace tavrin::kivra_hud::placement {

// The screen under the pointer, in bottom-left coordinates (points): its frame and usable frame,
// the notch's height `t`, the widths `L` and `R` beside the notch, the top panel's thickness `k`
// and the primary screen's top edge `P`, which turns a y into top-left coordinates.
struct ScreenInfo {
  float x = 0, y = 0, w = 0, h = 0;
  float vx = 0, vy = 0, vw = 0, vh = 0;
  float t = 0, left_area = 0, right_area = 0, k = 0, top_edge = 0;
  std::uint32_t display = 0;
};

// One placement: the panel's left and top edges (bottom-left coordinates), the capsule's shape kind
// (0 the island out of the notch, 1 ears, 2 the floating capsule), its scale and offsets, the notch,
// the island's width and whether the window is raised over the top panel (2: the HUD is off).
struct Placed {
  float left = 0, top = 0;
  std::uint8_t kind = 2;
  float scale = 1, anchor_offset = 0, graphic_offset = 0;
  float notch_width = 0, notch_height = 0, island_width = 0;
  std::uint8_t raised = 0;
  friend bool operator==(const Placed&, const Placed&) = default;
};

// Where the overlays beside the HUD sit: above or below its pill, top-left coordinates.
struct HudAnchor {
  bool present = false;
  bool upper = false;
  float x = 40, y = 0;
  friend bool operator==(const HudAnchor&, const HudAnchor&) = default;
};

// The indicator position setting: 0 top, 1 bottom, 2 off.
struct Outcome {
  std::optional<Placed> placed;  // none: the HUD is off and its window hides
  HudAnchor anchor;
};

// The HUD's placement on `screen` for the tuning's style and pretend notch, the indicator position
// `preference` and the Labs gate "Notch indicator".
Outcome place(const ScreenInfo& screen, const dot_scope::Tuning& tuning, std::uint8_t preference, bool notch_indicator);

// The screen under the pointer as the window library sees it (the primary one when none holds the
// pointer); none without a screen or off the main thread.
std::optional<ScreenInfo> screen_under_pointer();

// The published anchor; before the first publication absent, not upper, x = 40.
HudAnchor anchor();
void publish(const HudAnchor& anchor);

}  // namespace tavrin::kivra_hud::placement
