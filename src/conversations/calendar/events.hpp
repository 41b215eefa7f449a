#pragma once
// The records the calendar bridge answers with, and how their JSON text is read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "calendar/calendar_info.hpp"

namespace tavrin::calendar {

struct CalendarEvent {
  std::string id;
  std::string calendar;
  std::string title;
  double start_ms = 0;
  double end_ms = 0;
  bool all_day = false;
  bool free = false;
  bool cancelled = false;
  bool declined = false;
  std::vector<std::string> attendees;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

const base::json::Record<CalendarInfo>& json_record(base::json::For<CalendarInfo>);
const base::json::Record<CalendarEvent>& json_record(base::json::For<CalendarEvent>);

// One JSON array, white space allowed after it.
base::json::Result<std::vector<CalendarInfo>> parse_calendars(std::string_view text);
base::json::Result<std::vector<CalendarEvent>> parse_events(std::string_view text);

}  // namespace tavrin::calendar
