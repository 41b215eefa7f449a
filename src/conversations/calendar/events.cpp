#include "calendar/events.hpp"

#include "base/json_record.hpp"

namespace tavrin::calendar {

const base::json::Record<CalendarInfo>& json_record(base::json::For<CalendarInfo>) {
  using base::json::field;
  static const auto record = base::json::record<CalendarInfo>(
      "CalendarInfo", field("id", &CalendarInfo::id).required(), field("title", &CalendarInfo::title).required(),
      field("source", &CalendarInfo::source).required());
  return record;
}

const base::json::Record<CalendarEvent>& json_record(base::json::For<CalendarEvent>) {
  using base::json::field;
  static const auto record = base::json::record<CalendarEvent>(
      "CalendarEvent", field("id", &CalendarEvent::id).required(), field("calendar", &CalendarEvent::calendar).required(),
      field("title", &CalendarEvent::title).required(), field("startMs", &CalendarEvent::start_ms).required(),
      field("endMs", &CalendarEvent::end_ms).required(), field("allDay", &CalendarEvent::all_day).required(),
      field("free", &CalendarEvent::free).required(), field("cancelled", &CalendarEvent::cancelled).required(),
      field("declined", &CalendarEvent::declined).required(),
      field("attendees", &CalendarEvent::attendees).required(),
      field("location", &CalendarEvent::location).skip_if_none(), field("notes", &CalendarEvent::notes).skip_if_none(),
      field("url", &CalendarEvent::url).skip_if_none());
  return record;
}

base::json::Result<std::vector<CalendarInfo>> parse_calendars(std::string_view text) {
  return base::json::read_text<std::vector<CalendarInfo>>(text);
}

base::json::Result<std::vector<CalendarEvent>> parse_events(std::string_view text) {
  return base::json::read_text<std::vector<CalendarEvent>>(text);
}

}  // namespace tavrin::calendar
