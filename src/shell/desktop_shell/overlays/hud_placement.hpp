#pragma once
// Where the dictation HUD's 320 by 128 point window goes on the screen under the pointer: below
// the top panel, at the bottom, fitted into the panel's height, or around a notch (only a pretend
// one: Linux displays have none), and the anchor it publishes for the overlays that sit beside it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivra/overlay/overlay.hpp"
#include "kivra/platform/window_helpers.hpp"
#include "kivra_hud/dot_scope/tuning.hpp"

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

struct Outcome {
  std::optional<Placed> placed;  // none: the HUD is off and its window hides
  HudAnchor anchor;
};

// The HUD's placement on `screen` for the tuning's style and pretend notch, the indicator position
// `preference` (0 top, 1 bottom, 2 off) and the Labs gate "Notch indicator".
Outcome placement_on(const ScreenInfo& screen, const dot_scope::Tuning& tuning, std::uint8_t preference,
                     bool notch_indicator);

// What the HUD window keeps of its placement: the last one (raised 2 once the HUD was off, so the
// next placement counts as changed) and the preference copied from the indicator position.
struct HudWindow {
  std::optional<Placed> placed;
  std::uint8_t preference = 0;
};

// What one placement reads besides the window: the screen under the pointer (none without a
// screen), whether it runs on the main thread, the HUD's tuning, the indicator position setting
// and the Labs gate "Notch indicator".
struct PlaceInput {
  std::optional<ScreenInfo> screen;
  bool main_thread = true;
  dot_scope::Tuning tuning;
  std::uint8_t indicator_position = 0;
  bool notch_indicator = false;
};

// Places the HUD: publishes the anchor, moves the overlay's window (raising or lowering it only
// when that changes), hides it while the HUD is off and shows it otherwise, and sets or clears
// the live text's suppression. True when the shape input (kind, notch, island width) changed, so
// the caller fits the HUD's grid again.
bool place(HudWindow& window, bool& shown, const PlaceInput& input, kivra::overlay::OverlayHandleBase& overlay);

// The screen under the pointer as the window library sees it (the primary one when none holds the
// pointer); none without a screen or off the main thread.
std::optional<ScreenInfo> screen_under_pointer();
// The same choice among `screens` (top-left coordinates, the first the primary one) for a pointer
// at `pointer` (none: unknown), turned into bottom-left coordinates.
std::optional<ScreenInfo> screen_of(const std::vector<kivra::platform::x11::ScreenInfo>& screens,
                                    std::optional<std::pair<double, double>> pointer);

// The published anchor; before the first publication absent, not upper, x = 40.
HudAnchor anchor();
void publish(const HudAnchor& anchor);

// The live text overlay's line: its text and two numbers, handed on as they are.
struct LiveTextLine {
  std::string text;
  float first = 0;
  float second = 0;
  friend bool operator==(const LiveTextLine&, const LiveTextLine&) = default;
};

// Whether the live text is held back: set while the HUD is shown in any shape but the island.
bool live_text_suppressed();
void set_live_text_suppressed(bool suppressed);

// The callback the capture host is given for its live text: publishes the line to the live text
// overlay's slot (none while the live text is suppressed) and wakes the overlay with it, unless
// none follows none. Any thread.
void live_text_line(const std::optional<LiveTextLine>& line);
// The slot's line, and the live text overlay's wake (none takes it back).
std::optional<LiveTextLine> published_live_text();
void set_live_text_wake(std::function<void(const std::optional<LiveTextLine>&)> wake);

}  // namespace tavrin::kivra_hud::placement
