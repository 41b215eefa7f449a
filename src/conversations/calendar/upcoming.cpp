#include "calendar/upcoming.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app_settings/apply.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::calendar {

namespace {

constexpr std::int64_t kFiveMinutes = 300'000;
constexpr std::int64_t kOneHour = 3'600'000;

std::int64_t whole_ms(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

bool matches_identifier(std::string_view call_id, std::string_view identifier) {
  const std::string lower = base::unicode::ascii_lower(call_id);
  if (lower == identifier) return true;
  return lower.size() > identifier.size() && std::string_view(lower).ends_with(identifier) &&
         lower[lower.size() - identifier.size() - 1] == '.';
}

}  // namespace

UpcomingMeeting UpcomingMeeting::from_event(const CalendarEvent& event) {
  UpcomingMeeting meeting;
  meeting.id = event.id;
  meeting.title = std::string(base::unicode::trim(event.title));
  for (const auto& attendee : event.attendees) {
    const auto trimmed = base::unicode::trim(attendee);
    if (!trimmed.empty()) meeting.attendees.emplace_back(trimmed);
  }
  meeting.link = meeting_link(event);
  meeting.start_ms = whole_ms(event.start_ms);
  meeting.end_ms = whole_ms(event.end_ms);
  return meeting;
}

std::string UpcomingMeeting::key() const { return id + "@" + std::to_string(start_ms); }

bool is_meeting(const CalendarEvent& event, const std::vector<std::string>& excluded_calendars) {
  if (std::find(excluded_calendars.begin(), excluded_calendars.end(), event.calendar) != excluded_calendars.end())
    return false;
  if (event.all_day || event.free || event.cancelled || event.declined) return false;
  if (!(event.end_ms > event.start_ms)) return false;
  for (const auto& attendee : event.attendees)
    if (!base::unicode::trim(attendee).empty()) return true;
  return meeting_link(event).has_value();
}

std::vector<UpcomingMeeting> select_upcoming(const std::vector<CalendarEvent>& events,
                                             const std::vector<std::string>& excluded_calendars) {
  std::vector<UpcomingMeeting> out;
  for (const auto& event : events)
    if (is_meeting(event, excluded_calendars)) out.push_back(UpcomingMeeting::from_event(event));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
  return out;
}

std::vector<std::string_view> call_identifiers(MeetingApp app) {
  using namespace link_hosts;
  switch (app) {
    case MeetingApp::zoom: return {"us.zoom.xos", zoom, zoom_gov};
    case MeetingApp::google_meet: return {google_meet};
    case MeetingApp::microsoft_teams: return {"com.microsoft.teams2", teams_work, teams_cloud, teams_consumer};
    case MeetingApp::slack: return {"com.tinyspeck.slackmacgap", slack_app};
    case MeetingApp::webex: return {webex};
  }
  return {};
}

std::optional<UpcomingMeeting> meeting_for_call(const std::vector<UpcomingMeeting>& upcoming,
                                                const std::vector<std::string>& call_ids, std::int64_t now_ms,
                                                std::int64_t lead_ms) {
  const std::int64_t early = std::max(lead_ms, kFiveMinutes);
  for (const auto& meeting : upcoming) {
    if (!meeting.link || now_ms < meeting.start_ms - early || now_ms >= meeting.end_ms) continue;
    for (const auto identifier : call_identifiers(meeting.link->app))
      for (const auto& call_id : call_ids)
        if (matches_identifier(call_id, identifier)) return meeting;
  }
  return std::nullopt;
}

ReminderChange Reminders::update(const std::vector<UpcomingMeeting>& upcoming, std::int64_t now_ms,
                                 std::int64_t lead_ms) {
  std::erase_if(reminded, [&](const auto& entry) { return now_ms >= entry.second + kOneHour; });
  if (current) {
    const std::string key = current->key();
    const bool listed = std::any_of(upcoming.begin(), upcoming.end(), [&](const auto& m) { return m.key() == key; });
    if (listed && now_ms < shown_until_ms) return std::monostate{};
    current.reset();
    return ReminderHide{key};
  }
  for (const auto& meeting : upcoming) {
    if (now_ms < meeting.start_ms - lead_ms || now_ms >= meeting.start_ms + kFiveMinutes || now_ms >= meeting.end_ms)
      continue;
    const std::string key = meeting.key();
    if (reminded.contains(key)) continue;
    reminded[key] = meeting.end_ms;
    current = meeting;
    shown_until_ms = std::max(meeting.start_ms + 60'000, now_ms + 30'000);
    return ReminderShow{meeting};
  }
  return std::monostate{};
}

void Reminders::dismiss(const std::string& key) {
  if (current && current->key() == key) current.reset();
}

CalendarSnapshotSettings settings_snapshot() { return app_settings::published_values().calendar; }

std::int32_t access_state(std::int32_t code) { return code >= 0 && code <= 4 ? code : 2; }

base::Result<std::vector<UpcomingMeeting>> upcoming_meetings(const CalendarSnapshotSettings& settings,
                                                             std::int64_t now_ms, const Bridge& bridge) {
  const auto now = static_cast<double>(now_ms);
  auto text = bridge.take(bridge.events(now - 300'000.0, now + 172'800'000.0, 200));
  if (!text) return std::unexpected(base::Report("calendar access is not granted"));
  auto events = parse_events(*text);
  if (!events) return std::unexpected(base::Report(events.error()));
  return select_upcoming(*events, settings.excluded_calendars);
}

base::Result<std::vector<UpcomingMeeting>> upcoming_meetings(const CalendarSnapshotSettings& settings,
                                                             std::int64_t now_ms) {
  return upcoming_meetings(settings, now_ms, native_bridge());
}

CalendarAccessAnswer request_access(const Bridge& bridge) {
  bool granted = false;
  char* error = nullptr;
  const std::int32_t code = bridge.request_access(&granted, &error);
  CalendarAccessAnswer answer;
  if (auto text = bridge.take(error)) answer.error = base::unicode::utf8_lossy(*text);
  answer.granted = granted;
  answer.access = access_state(code);
  return answer;
}

CalendarAccessAnswer request_access() { return request_access(native_bridge()); }

std::optional<std::string> Bridge::take(char* text) const {
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  free_string(text);
  return copy;
}

}  // namespace tavrin::calendar
