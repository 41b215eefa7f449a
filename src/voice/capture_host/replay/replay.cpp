#include "capture_host/replay/replay.hpp"

#include <cstdio>

namespace tavrin::capture_host::replay {

std::string utc_timestamp_before(std::chrono::nanoseconds ago, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto since = duration_cast<milliseconds>(now.time_since_epoch()) - duration_cast<milliseconds>(ago);
  if (since < milliseconds::zero()) since = milliseconds::zero();
  const sys_days day = floor<days>(sys_time<milliseconds>(since));
  const year_month_day date(day);
  const hh_mm_ss clock(since - day.time_since_epoch());
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()), unsigned(date.month()),
                unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                int(clock.seconds().count()), int(clock.subseconds().count()));
  return text;
}

}  // namespace tavrin::capture_host::replay
