#include "meeting/query/query.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/time_zone.hpp"

namespace tavrin::meeting::query {
namespace {

constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kNow = 20'000 * kDay + 13 * 3'600'000;  // 2024-10-04T13:00:00Z

class TimeBounds : public ::testing::Test {
 protected:
  void zone(const char* tz) { zone_.set(tz); }
  support::ScopedTimeZone zone_{"EET-2"};  // UTC+2 all year
};

TEST_F(TimeBounds, Forms) {
  constexpr std::uint64_t kLocalMidnight = 20'000 * kDay - 2 * 3'600'000;  // 2024-10-04T00:00+02:00
  struct Case {
    const char* text;
    bool upper;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"now", false, kNow},
      {" Today ", false, kLocalMidnight},
      {"today", true, kLocalMidnight + kDay},
      {"yesterday", false, kLocalMidnight - kDay},
      {"yesterday", true, kLocalMidnight},
      {"7d", false, kNow - 7 * kDay},
      {"36h ago", false, kNow - 36 * 3'600'000},
      {"2 weeks", false, kNow - 14 * kDay},
      {"90 min", false, kNow - 90 * 60'000},
      {"100000d", false, 0},
      {"1700000000", false, 1'700'000'000'000},
      {"1700000000123", false, 1'700'000'000'123},
      {"2024-10-04", false, kLocalMidnight},
      {"2024-10-04", true, kLocalMidnight + kDay},
      {"2024-10-04T14:00", false, kLocalMidnight + 14 * 3'600'000},
      {"2024-10-04 14:00:30.25", true, kLocalMidnight + 14 * 3'600'000 + 30'250},
      {"2024-10-04T13:00:00Z", false, kNow},
      {"2024-10-04T15:00:00+02:00", false, kNow},
      {"2024-10-04T08:00-0500", false, kNow},
  };
  for (const Case& c : cases) {
    auto got = parse_time_bound(c.text, kNow, c.upper);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

TEST_F(TimeBounds, UnreadableTexts) {
  for (const char* text : {"", "soon", "7", "7 parsecs", "2024-13-01", "2024-02-30", "2024-10-04T25:00",
                           "2024-10-04x", "2024-10-04T14:00+2", "12345"}) {
    auto got = parse_time_bound(text, kNow, false);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), "Could not read the time \"" + std::string(text) +
                                         "\"; use 2026-10-15, 2026-10-15T14:00, today, yesterday, or 7d.");
  }
}

TEST_F(TimeBounds, LocalTimeText) {
  EXPECT_EQ(format_local_time(kNow), "2024-10-04T15:00:00+02:00");
  zone("EST+5");
  EXPECT_EQ(format_local_time(kNow), "2024-10-04T08:00:00-05:00");
}

}  // namespace
}  // namespace tavrin::meeting::query
