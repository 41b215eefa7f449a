#pragma once
// The settings pages' notice: a titled message with its detail, and a control at the end of the
// row; and the dismissible form whose control is "Close", the meetings pane's notice of a meeting
// that could not be recorded.

#include <optional>
#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui {
struct WindowNotice;
}

namespace tavrin::kivra_ui::general {

// The caller passes the texts ready, looked up where it wants.
kivra::el::El message_notice(const ViewContext& context, std::string key, std::string title, std::string detail,
                             kivra::el::El trailing);
// The notice with "Close", which clears the window's meeting runtime error.
kivra::el::El dismiss_button(const ViewContext& context, std::string key, std::string title, std::string detail);
// The main window's messages (the newest three, oldest first) over the shown pane, beside the
// sidebar, each closed by its own "Close"; none when there are none.
std::optional<kivra::el::El> window_notices(const ViewContext& context, const std::vector<WindowNotice>& notices);

}  // namespace tavrin::kivra_ui::general
