#pragma once
// A time zone for the length of a test: TZ set (and re-read) while it lives, the old value back
// afterwards.

#include <ctime>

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

}  // namespace support
