#pragma once
// The editor's view: one floating panel on the transparent full-display window, a toolbar on top
// (the five tools, the outcome of the last export, Copy, Save and close) and the shot below it,
// with the marks, the text being typed and the crop drawn over it.

#include "kivra/el/el.hpp"
#include "kivra/el/events.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_motion/transition.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/marks.hpp"

namespace tavrin::kivra_ui::screenshot_thumbnail::editor {

// The turn's layout in points: the shot fits the area less margins and is never shown larger
// than its own size in points; the panel is centred until it was dragged.
struct Layout {
  float zoom = 1;
  float shown_width = 0, shown_height = 0;
  float panel_width = 0, panel_height = 0;
  Point panel;
};
Layout layout(const EditorState& state);

kivra::el::El view(EditorState& state);

// The panel's entry and exit: a fade with a scale from 0.96, or with reduced motion the fade alone.
kivra_motion::transition::Transition panel_transition(bool reduced_motion);

// A bare toolbar button, 32 high.
kivra::el::El toolbar_button(const kivra_kit::kit::Kit& kit);

// The handlers, as the view binds them. A tool press finishes the mark being drawn and the typed
// text (each kept only when visible), then chooses the tool; Copy and Save export to the
// clipboard or a file; Close starts the closing, which plays as a transition.
void choose_tool(EditorState& state, Tool tool);
void tool_press(EditorState& state, kivra::el::tx::Tx& tx, Tool tool);
void copy_press(EditorState& state, kivra::el::tx::Tx& tx);
void save_press(EditorState& state, kivra::el::tx::Tx& tx);
void close_press(EditorState& state, kivra::el::tx::Tx& tx);
void drag_panel(EditorState& state, const kivra::el::Drag& drag, kivra::el::tx::Tx& tx);
// The shot's drag: the pointer divided by the view's `zoom` (shot pixels) goes to the mark.
void drag_shot(EditorState& state, const kivra::el::Drag& drag, kivra::el::tx::Tx& tx, float zoom);

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor
