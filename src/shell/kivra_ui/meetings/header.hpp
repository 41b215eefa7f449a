#pragma once
// The Meetings pane's header: the switch between the meeting list and the meetings settings,
// the recording controls at its right end, and the small status badge the pane's views share.

#include <cstdint>
#include <optional>
#include <string>

#include "kivra/el/tx.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::meetings {

namespace header {

// "Recordings" and "Settings"; none while meetings are not available.
std::optional<kivra::el::El> view_switch(const DesktopWindowState& state, const ViewContext& context);
// Choosing view 0 (the list) or 1 (the settings): on the side shown nothing happens; otherwise an
// unsaved settings edit is saved first, the turn applies without transition and the pending
// rename and delete end.
void choose_view(DesktopWindowState& state, std::size_t view, kivra::el::tx::Tx& tx);
kivra::el::El recording_controls(const DesktopWindowState& state, const ViewContext& context);
// Whether the header cannot hold the recording controls even in their narrow form beside the
// pane's title and the switch (a narrow window's column): they then stand in a row of their own
// at the top of the page.
bool controls_below(const DesktopWindowState& state, const ViewContext& context);

}  // namespace header

// A small badge: tone 0 neutral, 1 accent, 2 amber, 3 green, 4 and above the error colours.
kivra::el::El status_badge(const ViewContext& context, std::string key, std::string text, std::uint8_t tone);
// The same badge under the name the meeting detail's callers use.
inline kivra::el::El status_chip(const ViewContext& context, std::string key, std::string text, std::uint8_t tone) {
  return status_badge(context, std::move(key), std::move(text), tone);
}

}  // namespace tavrin::kivra_ui::meetings
