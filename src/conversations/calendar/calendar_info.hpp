#pragma once
// A calendar as the settings window lists it.

#include <string>

namespace tavrin::calendar {

struct CalendarInfo {
  std::string id;
  std::string title;
  std::string source;  // the account it belongs to ("iCloud", "Other")
  friend bool operator==(const CalendarInfo&, const CalendarInfo&) = default;
};

}  // namespace tavrin::calendar
