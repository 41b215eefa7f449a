#pragma once
// The Meetings pane's settings view: whether meetings are offered, the system-audio permission,
// the live transcript and its sources, what happens after a meeting, the speakers, the calendar,
// the policy for detected calls, and the Advanced fold. Every control saves at once.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_settings/meetings.hpp"
#include "calendar/calendar_info.hpp"
#include "kivra_ui/pieces/rows.hpp"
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
// A call app Tavrin can detect: its bundle identifier or, for a browser service, its web host.
struct CallSource {
  std::string id;
  std::string name;
};
// The fixed call sources, then the Labs ones while their option is on.
std::vector<CallSource> call_sources(std::span<const app_settings::meetings::KnownCallApp> fixed,
                                     std::span<const app_settings::meetings::KnownCallApp> labs, bool labs_on);
// One policy row per source ("call{n}", its select "call{n}-policy-control"), then one per saved
// choice outside the sources, titled with its stored label so that a choice made while Labs was
// on stays editable. `labels` are the three answers in order: ask, always record, never offer.
std::vector<kivra::el::El> call_policy_rows(const std::vector<CallSource>& sources,
                                            const std::vector<app_settings::MeetingProviderChoice>& choices,
                                            const DesktopWindowState& state, const ViewContext& context,
                                            const std::vector<std::string>& labels, bool browser_sites);
// The summaries select's labels, one per option kind: "Off", "On this computer", "Your AI" looked up,
// and the product's name for its own service, never translated.
std::vector<std::string> summaries_option_labels(std::span<const app_settings::MeetingSummaries> kinds);
// One calendars-picker option per calendar, in order: "{title} · {source}", or the title alone
// without a source; checked while the calendar is not left out of reminders.
struct CalendarOption {
  std::string label;
  bool checked = false;
  std::string id;
};
std::vector<CalendarOption> calendar_options(const std::vector<calendar::CalendarInfo>& calendars,
                                             const std::vector<std::string>& excluded);
// A calendar's option pressed: its id leaves the excluded list, or joins it at the end; the
// picker stays open for the next one.
void toggle_calendar(DesktopWindowState& state, const std::string& id);
std::vector<kivra::el::El> meeting_settings(const DesktopWindowState& state, const ViewContext& context,
                                            std::vector<kivra::el::El>& layers);

}  // namespace tavrin::kivra_ui::meetings
