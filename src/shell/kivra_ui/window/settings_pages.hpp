#pragma once
// The columns of the Dictation and General settings pages: one scrolling column each, under the
// settings search they share. Dictation opens with what it still needs (permissions, the
// listener's status, the desktop-shortcut commands where the desktop has no shortcuts portal),
// then its rows and the Advanced fold; General holds the save error, the account and microphone
// rows and the application rows. A search that leaves nothing shows "No settings match".

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/pieces/settings_fold.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::inline window {

kivra::el::El settings_search_field(const DesktopWindowState& state, const kivra_kit::kit::Kit& theme);
// The listener's "Status" section and the text the page's search finds it by.
std::pair<std::string, kivra::el::El> listener_status(const DesktopWindowState& state, const ViewContext& context);

kivra::el::El dictation_settings(const DesktopWindowState& state, const ViewContext& context,
                                 std::vector<kivra::el::El>& layers);
kivra::el::El general_settings(const DesktopWindowState& state, const ViewContext& context,
                               std::vector<kivra::el::El>& layers);

}  // namespace tavrin::kivra_ui::window
