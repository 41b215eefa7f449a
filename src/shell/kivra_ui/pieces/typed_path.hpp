#pragma once
// A path typed by hand where no chooser can be shown (a desktop with neither the file chooser
// portal nor zenity): whether a chooser's failure is that one, the typed text read as a path, and
// the field it is typed into. The transcript folder and a saved speaker's recording both use it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kivra/el/el.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra_ui/pieces/window_press.hpp"

namespace tavrin::kivra_ui::inline pieces {

// Whether a chooser failed because this desktop has none.
bool no_chooser(std::string_view message);

// The typed text as an absolute path: white space trimmed, "~" and "~/…" taken from HOME; none
// for a relative path or an empty one.
std::optional<std::filesystem::path> typed_path(std::string_view typed);

// A text field keyed `key` for a path, labelled `label`, its placeholder `placeholder`, editing
// the window's text that `field` gives; Return runs `submit`.
kivra::el::El path_field(const ViewContext& context, std::string key, const kivra::edit::TextEdit& edit,
                         kivra::edit::TextEdit& (*field)(DesktopWindowState&), std::string label, std::string placeholder,
                         WindowTxChange submit);

}  // namespace tavrin::kivra_ui::pieces
