#include "calendar/reader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "support/ui_language.hpp"

namespace tavrin::calendar {
namespace {

using std::chrono::seconds;

struct ReaderScript {
  std::mutex mutex;
  std::int32_t access = 3;
  std::uint64_t count = 0;
  int count_reads = 0;
  std::string events = "[]";
};
ReaderScript& reader_script() {
  static ReaderScript s;
  return s;
}
const Bridge kReaderBridge{
    [] {
      std::lock_guard lock(reader_script().mutex);
      return reader_script().access;
    },
    [](bool* granted, char** error) {
      *granted = true;
      *error = nullptr;
      return std::int32_t{3};
    },
    [] {
      std::lock_guard lock(reader_script().mutex);
      ++reader_script().count_reads;
      return reader_script().count;
    },
    [] { return strdup(R"([{"id":"w","title":"Work","source":"Files"}])"); },
    [](double, double, std::int32_t) {
      std::lock_guard lock(reader_script().mutex);
      return strdup(reader_script().events.c_str());
    },
    [](char* text) { std::free(text); },
};

std::string event_json(const std::string& id, std::int64_t start, std::int64_t end) {
  return R"({"id":")" + id + R"(","calendar":"w","title":"T","startMs":)" + std::to_string(start) + R"(,"endMs":)" +
         std::to_string(end) + R"(,"allDay":false,"free":false,"cancelled":false,"declined":false,"attendees":["A"]})";
}

void publish(bool connected) {
  app_settings::AppSettings settings;
  settings.ui_language = "en";
  settings.meetings.calendar.connected = connected;
  app_settings::apply(settings);
}

TEST(CalendarReader, RefreshesOnChangeAndLogsOnlyWhatMatters) {
  support::UiLanguageGuard language;
  publish(true);
  const std::int64_t now = 1'700'000'000'000;
  {
    std::lock_guard lock(reader_script().mutex);
    reader_script().access = 3;
    reader_script().count = 0;
    reader_script().count_reads = 0;
    reader_script().events = "[" + event_json("ended", now - 10'000, now) + "," + event_json("d", now + 4000, now + 9000) +
                             "," + event_json("a", now + 1000, now + 9000) + "," + event_json("b", now + 2000, now + 9000) +
                             "," + event_json("c", now + 3000, now + 9000) + "]";
  }
  base::log::Capture log;
  base::ManualClock clock;
  auto [wake, wake_rx] = base::channel<Wake>(4);
  auto [out_tx, out] = base::channel<CalendarViewSnapshot>(4);
  std::jthread reader = base::spawn("tavrin-calendar-read", [&, rx = std::move(wake_rx), tx = std::move(out_tx)]() mutable {
    run_calendar_reader(std::move(rx), std::move(tx), kReaderBridge, clock, [now] { return now; });
  });
  auto first = out.recv_timeout(seconds(30));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->access, 3);
  ASSERT_EQ(first->calendars.size(), 1U);
  ASSERT_EQ(first->upcoming.size(), 3U);
  EXPECT_EQ(first->upcoming[0].id, "a");
  EXPECT_EQ(first->upcoming[2].id, "c");
  EXPECT_FALSE(first->error);

  // Nothing changed and under 30 s: a wake reads nothing.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  (void)wake.send(Wake{});
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_FALSE(out.try_recv());
  // A change of the calendar store: a fresh snapshot, but the same state is not logged again.
  {
    std::lock_guard lock(reader_script().mutex);
    reader_script().count += 1;
  }
  clock.advance(seconds(1));
  ASSERT_TRUE(out.recv_timeout(seconds(30)));
  EXPECT_EQ(log.find("calendar: read").size(), 1U);
  // An access value the platform does not know reads as denied, without error.
  {
    std::lock_guard lock(reader_script().mutex);
    reader_script().access = 7;
  }
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(seconds(1));
  auto denied = out.recv_timeout(seconds(30));
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->access, 2);
  EXPECT_TRUE(denied->calendars.empty());
  EXPECT_FALSE(denied->error);
  EXPECT_EQ(log.find("calendar: read").size(), 2U);
  // Not connected: the change count is not read.
  {
    std::lock_guard lock(reader_script().mutex);
    reader_script().access = 3;
    reader_script().count_reads = 0;
  }
  publish(false);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(seconds(1));
  auto unconnected = out.recv_timeout(seconds(30));
  ASSERT_TRUE(unconnected);
  EXPECT_TRUE(unconnected->calendars.empty());
  EXPECT_FALSE(unconnected->error);
  {
    std::lock_guard lock(reader_script().mutex);
    EXPECT_EQ(reader_script().count_reads, 0);
  }
  // The host going away ends the reader.
  { auto gone = std::move(wake); }
  clock.advance(seconds(1));
  reader.join();
  app_settings::apply(app_settings::AppSettings{});
}

}  // namespace
}  // namespace tavrin::calendar
