#pragma once
// The Meetings pane's settings view: whether meetings are offered, the system-audio permission,
// the live transcript and its sources, what happens after a meeting, the speakers, the calendar,
// the policy for detected calls, and the Advanced fold. Every control saves at once.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kivra_ui/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::meetings {

// The Meetings switch on its own; the managed row under the administrator's DisableMeetings.
kivra::el::El meetings_enabled_row(const DesktopWindowState& state, const ViewContext& context);
// The section's groups in order; while meetings are off, the first group with its switch alone.
// The folder as the row shows it: "~/" and the rest inside the home folder, else in full.
std::string folder_display(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home);
// The coming calendar events, one row each keyed "upcoming{k}" from `first`, with the meeting
// service's mark and name trailing (an empty "provider" without one), appended to `rows`.
void upcoming_rows(const std::vector<host::HostRecord::CalendarEventRow>& items, const ViewContext& context, std::size_t first,
                   std::vector<kivra::el::El>& rows);
std::vector<kivra::el::El> meeting_settings(const DesktopWindowState& state, const ViewContext& context,
                                            std::vector<kivra::el::El>& layers);

}  // namespace tavrin::kivra_ui::meetings
