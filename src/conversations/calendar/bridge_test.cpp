#include "calendar/bridge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "base/json.hpp"
#include "base/log.hpp"
#include "calendar/upcoming.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"

namespace tavrin::calendar {
namespace {

std::string calendar_text(const std::string& name, const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" +
         (name.empty() ? std::string() : "X-WR-CALNAME:" + name + "\r\n") + events + "END:VCALENDAR\r\n";
}

std::string vevent(const std::string& uid, std::int64_t start, std::int64_t end, const std::string& extra = "") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:" + support::ics_time(start) + "\r\nDTSTART:" + support::ics_time(start) +
         "\r\nDTEND:" + support::ics_time(end) + "\r\nSUMMARY:Sync " + uid + "\r\n" + extra + "END:VEVENT\r\n";
}

struct BridgeTest : ::testing::Test {
  support::TempDir data;
  support::ScopedEnv env{"TAVRIN_APPLICATION_SUPPORT_DIR", data.path().string()};
  const Bridge& bridge = native_bridge();
  std::filesystem::path folder = data / "calendars";
  std::int64_t now = std::time(nullptr);

  base::json::Value json(char* text) {
    auto copy = bridge.take(text);
    EXPECT_TRUE(copy);
    return copy ? base::json::Value::parse(*copy) : base::json::Value();
  }
  base::json::Value events(std::int64_t from, std::int64_t to, std::int32_t limit = 200) {
    return json(bridge.events(static_cast<double>(from) * 1000, static_cast<double>(to) * 1000, limit));
  }
};

TEST_F(BridgeTest, AccessIsTheFolder) {
  EXPECT_EQ(bridge.authorization(), 0);
  EXPECT_EQ(bridge.calendars(), nullptr);
  EXPECT_EQ(bridge.events(0, 1e13, 10), nullptr);
  EXPECT_EQ(bridge.change_count(), 0U);
  const auto answer = request_access(bridge);
  EXPECT_TRUE(answer.granted);
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(answer.access, 3);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  EXPECT_EQ(json(bridge.calendars()), base::json::Value::array());
  bridge.free_string(nullptr);
  // A folder that is there but cannot be read is access refused, which the settings show.
  std::filesystem::permissions(folder, std::filesystem::perms::none);
  if (::access(folder.c_str(), R_OK) != 0) EXPECT_EQ(bridge.authorization(), 2);  // root reads it all the same
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

TEST_F(BridgeTest, FilesAreCalendarsAndABrokenOneIsLeftOutOnce) {
  std::filesystem::create_directories(folder);
  const std::string attendees =
      "ATTENDEE;CN=Ann Lee:mailto:ann@example.com\r\nATTENDEE:mailto:bob@example.com\r\n"
      "ATTENDEE;CUTYPE=ROOM;CN=Room 1:mailto:room@example.com\r\nLOCATION:https://zoom.us/j/123\r\n"
      "TRANSP:TRANSPARENT\r\nSTATUS:CANCELLED\r\n";
  support::write_file(folder / "work.ics", calendar_text("Work", vevent("w1", now + 90, now + 1890, attendees)));
  support::write_file(folder / "home.ics", calendar_text("", vevent("h1", now + 30, now + 60)));
  support::write_file(folder / "broken.ics", "this is no calendar");
  support::write_file(folder / "notes.txt", "ignored");
  base::log::Capture log;
  const auto calendars = json(bridge.calendars());
  ASSERT_EQ(calendars.size(), 2U);
  EXPECT_EQ(calendars[0], (base::json::Value{{"id", "home.ics"}, {"title", "home"}, {"source", "Files"}}));
  EXPECT_EQ(calendars[1]["title"], "Work");
  const auto list = events(now - 300, now + 3600);
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0]["id"], "h1");
  EXPECT_EQ(list[1]["calendar"], "work.ics");
  EXPECT_EQ(list[1]["startMs"].get<double>(), static_cast<double>(now + 90) * 1000);
  EXPECT_EQ(list[1]["attendees"], (base::json::Value{"Ann Lee", "bob@example.com"}));
  EXPECT_EQ(list[1]["location"], "https://zoom.us/j/123");
  EXPECT_TRUE(list[1]["free"].get<bool>());
  EXPECT_TRUE(list[1]["cancelled"].get<bool>());
  EXPECT_FALSE(list[0].contains("location"));
  EXPECT_FALSE(list[0].contains("notes"));
  EXPECT_FALSE(list[0].contains("url"));
  EXPECT_EQ(events(now - 300, now + 3600, 1).size(), 1U);
  EXPECT_EQ(events(now - 300, now + 3600, 0), base::json::Value::array());
  EXPECT_EQ(log.find("could not read a calendar file").size(), 1U);
}

TEST_F(BridgeTest, RepeatingEventsShareTheirIdAndNotesAreCut) {
  std::filesystem::create_directories(folder);
  const std::string notes(20'000, 'n');
  support::write_file(folder / "daily.ics",
                      calendar_text("", vevent("d", now + 60, now + 120, "RRULE:FREQ=DAILY;COUNT=5\r\nDESCRIPTION:" + notes.substr(0, 60) + "\r\n")));
  const auto list = events(now, now + 3 * 86'400);
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0]["id"], list[1]["id"]);
  EXPECT_NE(list[0]["startMs"], list[1]["startMs"]);
  support::write_file(folder / "daily.ics", calendar_text("", vevent("d", now + 60, now + 120, "DESCRIPTION:" + notes + "\r\n")));
  const auto cut = events(now, now + 3600);
  ASSERT_EQ(cut.size(), 1U);
  EXPECT_EQ(cut[0]["notes"].get<std::string>().size(), 16'384U);
}

TEST_F(BridgeTest, ChangesAreCounted) {
  std::filesystem::create_directories(folder);
  const auto before = bridge.change_count();
  support::write_file(folder / "new.ics", calendar_text("", vevent("n", now + 60, now + 120)));
  EXPECT_TRUE(support::eventually([&] { return bridge.change_count() > before; }));
  // The folder taken away is access taken away.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(bridge.authorization(), 0);
  EXPECT_EQ(bridge.change_count(), 0U);
}

}  // namespace
}  // namespace tavrin::calendar
