#pragma once
// Preview data of the settings window: calendars that exist only in the stories and tests.

#include <string_view>

#include "calendar/calendar_info.hpp"

namespace tavrin::kivra_ui::inline stories {

inline calendar::CalendarInfo sample_calendar(std::string_view id, std::string_view title, std::string_view source) {
  return {std::string(id), std::string(title), std::string(source)};
}

}  // namespace tavrin::kivra_ui::stories
