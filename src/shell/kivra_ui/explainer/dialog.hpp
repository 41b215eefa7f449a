#pragma once
// The shortcut-mode explainer: a modal dialog over the main window that shows the four ways the
// dictation shortcut can work side by side, each with its looping diagram, and saves the one the
// user picks. It is rebuilt every turn from the window state while it is open.

#include <optional>
#include <string>
#include <utility>

#include "app_settings/settings.hpp"
#include "kivra/el/el.hpp"
#include "kivra_ui/explainer/diagram.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace kivra::el::tx {
class Tx;
}

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::explainer {

// The mode the saved settings amount to.
TriggerMode current_mode(const app_settings::AppSettings& settings);
// The mode's name as its card and the Dictation page's Shortcut mode row show it.
std::string mode_name(TriggerMode mode);
// The note that takes a card's caption: Double-tap with a shortcut of modifiers only.
std::optional<std::string> needs_key_note(TriggerMode mode, const app_settings::AppSettings& settings);
// An option's click: saves the three settings of `mode` unless it is the current one already.
void choose_mode(DesktopWindowState& state, TriggerMode mode);

// The dialog box's width for the window's last layout (or the estimate before one).
float dialog_width(const DesktopWindowState& state);
// The time the diagrams show (ms).
double shown_time(const DesktopWindowState& state);

// The scrim and the layer, or none while the dialog is closed.
std::optional<std::pair<kivra::el::El, kivra::el::El>> shortcut_mode_dialog(const ViewContext& context,
                                                                           const DesktopWindowState& state);

// The update step's part: copies the desktop's Reduce Motion and advances the clock while the
// dialog plays; whether the dialog changed.
bool clock_step(DesktopWindowState& state, kivra::el::tx::Tx& tx, double clock);

}  // namespace tavrin::kivra_ui::explainer
