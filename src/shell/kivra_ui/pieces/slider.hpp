#pragma once
// The settings pages' slider: a heading with the label and the value as text over a track with
// a rail, its fill and a round knob. Dragging anywhere on the track moves the knob's middle under
// the pointer. The HUD lab's sliders share the geometry; the Dictation page's "Volume while
// recording" slider keeps the dragged value pending and saves once, when the drag ends.

#include <cstdint>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra/el/handler_kinds.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace kivra::el {
struct Drag;
}

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::inline pieces {

// Where a slider of `width` points draws its fill's end and its knob's left edge for `value`
// (clamped to [0, 1]; not a number gives 0): the fill runs to the knob's middle.
struct SliderGeometry {
  float fill_width = 0;
  float knob_x = 0;
};
SliderGeometry slider_geometry(float width, float value);
// The value a pointer at `x` on a track `width` points wide stands for: the knob's middle under
// the pointer, clamped to [0, 1]. A track narrower than the knob divides by 1.
float drag_position(float x, float width);

// The slider keyed `id`, `width` points wide, whose track reports its drags to `drag`; with
// `step` the track is a Tab stop and the arrow keys hand it their steps (+1 right or up).
kivra::el::El slider(const ViewContext& context, std::string id, std::string label, std::string value_text,
                     float value, float width, kivra::el::handler_kinds::DragMove drag,
                     kivra::el::handler_kinds::Step step = nullptr);
// The same slider with the "Volume while recording" drag below.
kivra::el::El slider(const ViewContext& context, std::string id, std::string label, std::string value_text,
                     float value, float width);

// The drag of the recording duck volume over a slider built with `value`: start and moves keep
// the position (rounded to 0.01) pending; the end clears it and saves `recording_duck_volume`
// once; a cancelled drag clears it and saves nothing.
void duck_volume_drag(DesktopWindowState& state, kivra::el::Drag& drag, float value);
// An arrow key's steps on that slider: each moves `recording_duck_volume` by 5 points, clamped to
// [0, 1], and saves it at once; nothing while a drag holds a pending value.
void duck_volume_step(DesktopWindowState& state, std::int32_t steps);

}  // namespace tavrin::kivra_ui::pieces
