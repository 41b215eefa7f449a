#pragma once
// A time zone for the length of a test: TZ set (and re-read) while it lives, the old value back
// afterwards; and an instant written as a calendar file's UTC date-time.

#include <cstdint>
#include <ctime>
#include <string>

#include "support/scoped_env.hpp"

namespace support {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) : tz_("TZ", tz) { ::tzset(); }

  void set(const char* tz) {
    tz_.set(tz);
    ::tzset();
  }

 private:
  struct Reread {
    ~Reread() { ::tzset(); }
  };
  Reread reread_;  // destroyed after `tz_` has put the old value back
  ScopedEnv tz_;
};

// "20261221T120000Z" for that instant, as an .ics file's DTSTART and DTEND write it.
inline std::string ics_time(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace support
