#pragma once
// Two small blocks of the settings pages: the Screenshots section (its shortcut, the folder shots
// are saved to, and what to do when the desktop keeps the same shortcut for its own screenshots),
// and the keyboard-language block (a hint and the keyboard layouts, or a note that none was found).

#include <filesystem>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace kivra::el::tx {
class Tx;
}

namespace tavrin::kivra_ui::general {

// A row keyed `key`: the label in the small style and the secondary colour, growing, then the control.
kivra::el::El labelled_row(const ViewContext& context, std::string key, std::string label, kivra::el::El control);
// Where screenshots go when no folder is set: the XDG Desktop folder, else "Desktop" in the home folder.
std::filesystem::path default_screenshot_folder();
// The name the section shows for a folder: its last component, or the whole path when it has none.
std::string folder_label(const std::filesystem::path& folder);
// "Open Keyboard Settings": the desktop's keyboard settings; where no settings program starts it
// logs "could not open Keyboard settings".
void open_keyboard_settings_press(DesktopWindowState& state, kivra::el::tx::Tx& tx);

kivra::el::El screenshots_section(const DesktopWindowState& state, const ViewContext& context, bool shortcut_conflict);
kivra::el::El keyboard_language_block(const DesktopWindowState& state, const ViewContext& context);

}  // namespace tavrin::kivra_ui::general
