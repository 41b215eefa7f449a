#pragma once
// Which calendar events are meetings, the upcoming list the watcher and the settings window
// show, the meeting a detected call belongs to, and the reminder state.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app_settings/meeting_settings.hpp"
#include "base/report.hpp"
#include "calendar/bridge.hpp"
#include "calendar/events.hpp"
#include "calendar/links.hpp"

namespace tavrin::calendar {

struct UpcomingMeeting {
  std::string id;
  std::string title;
  std::vector<std::string> attendees;
  std::optional<MeetingLink> link;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;

  static UpcomingMeeting from_event(const CalendarEvent& event);
  // "{id}@{start_ms}": occurrences of a repeating event share an id, never a key.
  std::string key() const;
  friend bool operator==(const UpcomingMeeting&, const UpcomingMeeting&) = default;
};

bool is_meeting(const CalendarEvent& event, const std::vector<std::string>& excluded_calendars);
// The meetings among `events`, by start (equal starts keep the bridge's order).
std::vector<UpcomingMeeting> select_upcoming(const std::vector<CalendarEvent>& events,
                                             const std::vector<std::string>& excluded_calendars);

// The call identifiers (bundle ids, web hosts) of each meeting app.
std::vector<std::string_view> call_identifiers(MeetingApp app);
// The first meeting going on (its window opens at least five minutes early) whose link's app
// is the detected call's.
std::optional<UpcomingMeeting> meeting_for_call(const std::vector<UpcomingMeeting>& upcoming,
                                                const std::vector<std::string>& call_ids, std::int64_t now_ms,
                                                std::int64_t lead_ms);

struct ReminderShow {
  UpcomingMeeting meeting;
};
struct ReminderHide {
  std::string key;
};
using ReminderChange = std::variant<std::monostate, ReminderShow, ReminderHide>;

struct Reminders {
  std::optional<UpcomingMeeting> current;
  std::int64_t shown_until_ms = 0;
  std::map<std::string, std::int64_t> reminded;  // key -> the event's end

  ReminderChange update(const std::vector<UpcomingMeeting>& upcoming, std::int64_t now_ms, std::int64_t lead_ms);
  void dismiss(const std::string& key);
};

// The calendar part of the published meeting settings.
using CalendarSnapshotSettings = app_settings::CalendarSettings;
CalendarSnapshotSettings settings_snapshot();

// Access states outside 0 to 4 read as denied (2).
std::int32_t access_state(std::int32_t code);

// The meetings of the next 48 hours (and the last five minutes), through the bridge.
base::Result<std::vector<UpcomingMeeting>> upcoming_meetings(const CalendarSnapshotSettings& settings,
                                                             std::int64_t now_ms, const Bridge& bridge);
base::Result<std::vector<UpcomingMeeting>> upcoming_meetings(const CalendarSnapshotSettings& settings,
                                                             std::int64_t now_ms);

struct CalendarAccessAnswer {
  std::optional<std::string> error;
  bool granted = false;
  std::int32_t access = 0;
};
CalendarAccessAnswer request_access(const Bridge& bridge);
CalendarAccessAnswer request_access();

}  // namespace tavrin::calendar
