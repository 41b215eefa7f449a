#pragma once
// The general pane's app-wide rows: launch at login, the sound volume and set, the interface
// language and the update channel. Each choice saves at once; the selects open over the window
// through the layers handed back for its root.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::general {

// The option the volume select shows: 0 with sounds off, else the nearest step (a tie keeps the
// lower one).
std::size_t volume_index(const app_settings::AppSettings& settings);
// Sets the interface language (0 the system's, then "et", "en", "ru"), saves, and switches the
// process's texts once saved.
void choose_interface_language(DesktopWindowState& state, std::size_t index);

// A settings select row keyed `id` with "{id}-control" for its select: the options, the current
// one, and the pick's handler with the picked index (the pop-up is closed first). The open list
// and its scrim follow the row.
using ChoicePick = std::function<void(DesktopWindowState&, std::size_t)>;
std::vector<kivra::el::El> choice_row(const ViewContext& context, const DesktopWindowState& state, std::string id,
                                      std::string title, std::vector<std::string> options, std::size_t current,
                                      ChoicePick pick, std::vector<kivra::el::El>& layers);

// The launch-at-login row and its error line; none when the platform does not offer it.
std::vector<kivra::el::El> launch_at_login_rows(const ViewContext& context, const DesktopWindowState& state);
// The rows, filtered by the pane's search; the open select's panel goes to `layers`.
std::vector<kivra::el::El> app_section(const ViewContext& context, const DesktopWindowState& state,
                                       std::vector<kivra::el::El>& layers);

}  // namespace tavrin::kivra_ui::general
