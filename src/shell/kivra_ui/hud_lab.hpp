#pragma once
// The HUD lab's reusable controls: the slider row of each tuning parameter, and the handlers of
// the tuning fields that have no slider (the processing look, the placement, the pretend notch),
// which send the lab's tuning to the live HUD.

#include <cstddef>
#include <string>
#include <string_view>

#include "kivra/el/el.hpp"
#include "kivra_hud/dot_scope.hpp"

namespace kivra_kit::kit {
struct Kit;
}

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::hud_lab {

// The lab's tuning and its two status flags: the tuning's text was copied, or saved.
struct LabState {
  kivra_hud::dot_scope::Tuning tuning{};
  bool copied = false;
  bool saved = false;
};

// Where a slider of `width` points draws its fill's end and its knob for `position` (clamped to
// [0, 1]): the fill runs to the knob's middle.
struct SliderGeometry {
  float fill_width = 0;
  float knob_x = 0;
};
SliderGeometry slider_geometry(float width, float position);

// A labelled horizontal slider keyed `key`: the label and value texts over a track that reports
// its drags to `drag`.
kivra::el::El slider(const kivra_kit::kit::Kit& theme, std::string_view key, std::string_view label,
                     std::string value, kivra::el::handler_kinds::DragMove drag, float position, float width);

// Choose the processing look (0 sweep, 1 flow, 2 pulse) or the placement (0 below, 1 menu bar,
// 2 notch); flip the pretend notch. Each sends the lab's tuning to the HUD when it changed.
void set_processing(DesktopWindowState& state, std::size_t index);
void set_placement(DesktopWindowState& state, std::size_t index);
void toggle_pretend_notch(DesktopWindowState& state);

// Saves the lab's tuning as "dot-scope.json" through the window's host. It reads as saved only
// when an attached host took it without an error; the error's text becomes the window's.
void save(DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::hud_lab
