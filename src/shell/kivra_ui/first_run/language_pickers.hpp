#pragma once
// The first run's two language choices: the interface language menu at the foot of the brand
// column, and the dictation language select under the practice sheet.

#include <optional>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::first_run {

// "System", "Eesti", "English", "Русский", the one of the edited ui_language checked ("System"
// for a code none of them has). Drawn in `foreground` with `hover` under the pointer; the open
// menu goes to `layers`.
kivra::el::El interface_language_picker(const DesktopWindowState& state, const ViewContext& context,
                                        kivra::color::Color foreground, kivra::color::Color hover,
                                        std::vector<kivra::el::El>& layers);
// "Dictation language" over a select of the model's languages; none when the language set is not
// among them. A pick hands its code to `DesktopWindowState::choose_dictation_language`.
std::optional<kivra::el::El> dictation_language_picker(const DesktopWindowState& state, const ViewContext& context,
                                                       std::vector<kivra::el::El>& layers);

}  // namespace tavrin::kivra_ui::first_run
