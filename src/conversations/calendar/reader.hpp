#pragma once
// The calendar reader that keeps the UI's calendar view current: woken by the UI host or once a
// second, it reads the calendars and the next meetings again when the settings, the change count
// or the access changed, or half a minute has passed, and hands the host a snapshot.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "calendar/upcoming.hpp"

namespace tavrin::calendar {

struct CalendarViewSnapshot {
  std::vector<CalendarInfo> calendars;
  std::vector<UpcomingMeeting> upcoming;  // at most three, not yet ended
  std::optional<std::string> error;
  std::int32_t access = 0;
};

struct Wake {};

// Runs on the UI host's thread "tavrin-calendar-read" until either channel closes.
void run_calendar_reader(base::Receiver<Wake> wake, base::Sender<CalendarViewSnapshot> snapshots);
void run_calendar_reader(base::Receiver<Wake> wake, base::Sender<CalendarViewSnapshot> snapshots, const Bridge& bridge,
                         const base::Clock& clock, const std::function<std::int64_t()>& wall_ms);

}  // namespace tavrin::calendar
