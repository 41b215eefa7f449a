#include "calendar/upcoming.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tavrin::calendar {
namespace {

CalendarEvent event(std::string id, double start_ms, double end_ms) {
  CalendarEvent e;
  e.id = std::move(id);
  e.calendar = "work";
  e.title = " Planning ";
  e.start_ms = start_ms;
  e.end_ms = end_ms;
  e.attendees = {" Ann ", "  "};
  return e;
}

TEST(CalendarRecords, ReadsObjectsAndArraysWithTheirErrors) {
  const auto events = parse_events(
      R"([{"id":"a","calendar":"c","title":"t","startMs":1500.9,"endMs":2000,"allDay":false,"free":false,)"
      R"("cancelled":false,"declined":false,"attendees":["x"],"extra":{"skipped":1}}])"
      "\n");
  ASSERT_TRUE(events) << events.error().text();
  ASSERT_EQ(events->size(), 1U);
  EXPECT_FALSE((*events)[0].location);
  EXPECT_FALSE((*events)[0].notes);
  EXPECT_FALSE((*events)[0].url);
  EXPECT_EQ(UpcomingMeeting::from_event((*events)[0]).start_ms, 1500);

  const auto calendars = parse_calendars(R"([["id1","Work","Files"]])");
  ASSERT_TRUE(calendars);
  EXPECT_EQ((*calendars)[0], (CalendarInfo{"id1", "Work", "Files"}));

  struct Row {
    const char* text;
    const char* message;
  };
  const Row rows[] = {
      {R"([{"title":"t"}])", "missing field `id`"},
      {R"([{"id":"a","id":"b","title":"t","source":"s"}])", "duplicate field `id`"},
      {R"([["a","b"]])", "invalid length 2, expected struct CalendarInfo with 3 elements"},
      {R"([] x)", "trailing characters"},
  };
  for (const auto& row : rows) {
    const auto got = parse_calendars(row.text);
    ASSERT_FALSE(got) << row.text;
    EXPECT_EQ(got.error().message(), row.message) << row.text;
  }
  const auto no_start = parse_events(R"([{"id":"a","calendar":"c","title":"t"}])");
  ASSERT_FALSE(no_start);
  EXPECT_EQ(no_start.error().message(), "missing field `startMs`");
}

TEST(MeetingLinks, FindsTheFirstJoinLink) {
  struct Row {
    const char* name;
    std::optional<std::string> url, location, notes;
    std::optional<MeetingLink> link;
  };
  const auto zoom = MeetingLink{"https://zoom.us/j/123", MeetingApp::zoom};
  const Row rows[] = {
      {"location before notes", std::nullopt, "https://teams.microsoft.com/l/meetup-join/abc",
       "https://zoom.us/j/123", MeetingLink{"https://teams.microsoft.com/l/meetup-join/abc", MeetingApp::microsoft_teams}},
      {"url field first", "https://zoom.us/j/123", "https://meet.google.com/abc-defg-hij", std::nullopt, zoom},
      {"trailing full stop", std::nullopt, std::nullopt, "Join at https://zoom.us/j/123.", zoom},
      {"inside brackets", std::nullopt, std::nullopt, "(https://zoom.us/j/123)", zoom},
      {"capital scheme is not found", std::nullopt, "HTTPS://zoom.us/j/123", std::nullopt, std::nullopt},
      {"capitals in the host", std::nullopt, "https://Acme.ZOOM.us/J/9", std::nullopt,
       MeetingLink{"https://Acme.ZOOM.us/J/9", MeetingApp::zoom}},
      {"webinar page", std::nullopt, "https://zoom.us/webinar/register/1", std::nullopt, std::nullopt},
      {"Meet code with slash and query", std::nullopt, "https://meet.google.com/abc-defg-hij/?pli=1", std::nullopt,
       MeetingLink{"https://meet.google.com/abc-defg-hij/?pli=1", MeetingApp::google_meet}},
      {"Meet new", std::nullopt, "https://meet.google.com/new", std::nullopt, std::nullopt},
      {"Meet _meet", std::nullopt, "https://meet.google.com/_meet", std::nullopt, std::nullopt},
      {"Meet landing", std::nullopt, "https://meet.google.com/landing", std::nullopt, std::nullopt},
      {"Meet subdomain", std::nullopt, "https://x.meet.google.com/abc-defg-hij", std::nullopt, std::nullopt},
      {"Slack huddle", std::nullopt, "https://app.slack.com/huddle/T1/C2", std::nullopt,
       MeetingLink{"https://app.slack.com/huddle/T1/C2", MeetingApp::slack}},
      {"Slack channel", std::nullopt, "https://acme.slack.com/archives/C1", std::nullopt, std::nullopt},
      {"Webex j.php", std::nullopt, "https://acme.webex.com/acme/j.php?MTID=1", std::nullopt,
       MeetingLink{"https://acme.webex.com/acme/j.php?MTID=1", MeetingApp::webex}},
      {"only punctuation", std::nullopt, "http...", std::nullopt, std::nullopt},
      {"http without scheme, then an embedded link", std::nullopt,
       "httpbin https://example.com/?next=https://zoom.us/j/123", std::nullopt, zoom},
      {"lookalike host", std::nullopt, "https://evilzoom.us/j/1", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    CalendarEvent e = event("e", 0, 1);
    e.url = row.url;
    e.location = row.location;
    e.notes = row.notes;
    EXPECT_EQ(meeting_link(e), row.link) << row.name;
  }
}

TEST(UpcomingMeetings, WhichEventsAreMeetings) {
  struct Row {
    const char* name;
    void (*change)(CalendarEvent&);
    bool meeting;
  };
  const Row rows[] = {
      {"with attendees", [](CalendarEvent&) {}, true},
      {"all day", [](CalendarEvent& e) { e.all_day = true; }, false},
      {"free", [](CalendarEvent& e) { e.free = true; }, false},
      {"cancelled", [](CalendarEvent& e) { e.cancelled = true; }, false},
      {"declined", [](CalendarEvent& e) { e.declined = true; }, false},
      {"excluded calendar", [](CalendarEvent& e) { e.calendar = "private"; }, false},
      {"no length", [](CalendarEvent& e) { e.end_ms = e.start_ms; }, false},
      {"blank attendees only", [](CalendarEvent& e) { e.attendees = {" ", ""}; }, false},
      {"blank attendees, ordinary link", [](CalendarEvent& e) { e.attendees = {}; e.notes = "https://example.com/x"; }, false},
      {"no attendees but a join link", [](CalendarEvent& e) { e.attendees = {}; e.location = "https://zoom.us/j/1"; }, true},
      {"attendees, a link, but all day", [](CalendarEvent& e) { e.all_day = true; e.location = "https://zoom.us/j/1"; }, false},
  };
  for (const auto& row : rows) {
    CalendarEvent e = event("e", 1000, 2000);
    row.change(e);
    EXPECT_EQ(is_meeting(e, {"private"}), row.meeting) << row.name;
  }
  const auto list = select_upcoming({event("late", 5000, 6000), event("b", 1000, 2000), event("c", 1000, 3000)}, {});
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0].id, "b");
  EXPECT_EQ(list[1].id, "c");
  EXPECT_EQ(list[0].title, "Planning");
  EXPECT_EQ(list[0].attendees, std::vector<std::string>{"Ann"});
  EXPECT_EQ(list[0].key(), "b@1000");
}

TEST(UpcomingMeetings, MeetingForACall) {
  auto zoom = UpcomingMeeting::from_event(event("z", 1'000'000, 2'000'000));
  zoom.link = MeetingLink{"https://zoom.us/j/1", MeetingApp::zoom};
  const auto plain = UpcomingMeeting::from_event(event("p", 1'000'000, 2'000'000));
  const std::vector<UpcomingMeeting> list{plain, zoom};
  // The window opens five minutes early whatever the lead.
  EXPECT_EQ(meeting_for_call(list, {"us.zoom.xos"}, 1'000'000 - 240'000, 60'000), zoom);
  EXPECT_EQ(meeting_for_call(list, {"acme.zoom.us"}, 1'500'000, 60'000), zoom);
  EXPECT_FALSE(meeting_for_call(list, {"evilzoom.us"}, 1'500'000, 60'000));
  EXPECT_FALSE(meeting_for_call(list, {"us.zoom.xos"}, 2'000'000, 60'000));
  EXPECT_FALSE(meeting_for_call(list, {"com.microsoft.teams2"}, 1'500'000, 60'000));
  EXPECT_FALSE(meeting_for_call({plain}, {"us.zoom.xos"}, 1'500'000, 60'000));
}

TEST(Reminders, ShowHideAndNeverTwice) {
  const std::int64_t start = 36'000'000;  // 10:00
  const auto a = UpcomingMeeting::from_event(event("a", start, start + 3'600'000));
  const auto b = UpcomingMeeting::from_event(event("b", start, start + 3'600'000));
  Reminders r;
  const std::int64_t lead = 120'000;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.update({a, b}, start - 121'000, lead)));
  const auto shown = r.update({a, b}, start - 120'000, lead);
  ASSERT_TRUE(std::holds_alternative<ReminderShow>(shown));
  EXPECT_EQ(std::get<ReminderShow>(shown).meeting.id, "a");
  EXPECT_EQ(r.shown_until_ms, start + 60'000);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.update({a, b}, start + 59'999, lead)));
  const auto hidden = r.update({a, b}, start + 60'000, lead);
  ASSERT_TRUE(std::holds_alternative<ReminderHide>(hidden));
  EXPECT_EQ(std::get<ReminderHide>(hidden).key, a.key());
  // The next step shows the second one, still within five minutes of its start, for 30 s.
  const auto second = r.update({a, b}, start + 240'000, lead);
  ASSERT_TRUE(std::holds_alternative<ReminderShow>(second));
  EXPECT_EQ(std::get<ReminderShow>(second).meeting.id, "b");
  EXPECT_EQ(r.shown_until_ms, start + 270'000);
  r.dismiss(b.key());
  EXPECT_FALSE(r.current);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.update({a, b}, start + 250'000, lead)));
  // A meeting leaving the list hides its reminder at once; a moved one has a new key.
  Reminders moved;
  ASSERT_TRUE(std::holds_alternative<ReminderShow>(moved.update({a}, start, lead)));
  EXPECT_TRUE(std::holds_alternative<ReminderHide>(moved.update({}, start + 1, lead)));
  auto later = a;
  later.start_ms += 600'000;
  EXPECT_TRUE(std::holds_alternative<ReminderShow>(moved.update({later}, later.start_ms, lead)));
  // Not after five minutes past the start.
  Reminders late;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(late.update({a}, start + 300'000, lead)));
}

// A scripted bridge: every text it hands out is counted, and so is every free.
struct Script {
  std::mutex mutex;
  std::int32_t access = 3;
  std::optional<std::string> events;
  std::optional<std::string> error;
  int handed = 0;
  int freed = 0;
};
Script& script() {
  static Script s;
  return s;
}
char* hand(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  ++script().handed;
  return strdup(text->c_str());
}
const Bridge kScripted{
    [] { return script().access; },
    [](bool* granted, char** error) {
      *granted = !script().error;
      *error = hand(script().error);
      return script().access;
    },
    [] { return std::uint64_t{0}; },
    [] { return hand(std::string("[]")); },
    [](double, double, std::int32_t) { return hand(script().events); },
    [](char* text) {
      if (text != nullptr) ++script().freed;
      std::free(text);
    },
};

TEST(UpcomingMeetings, ThroughTheBridgeEveryTextFreedOnce) {
  auto& s = script();
  s.events = R"([{"id":"a","calendar":"c","title":"t","startMs":1,"endMs":2,"allDay":false,"free":false,)"
             R"("cancelled":false,"declined":false,"attendees":["x"]}])";
  ASSERT_TRUE(upcoming_meetings({}, 0, kScripted));
  s.events = "[{]";
  const auto broken = upcoming_meetings({}, 0, kScripted);
  ASSERT_FALSE(broken);
  s.events.reset();
  const auto denied = upcoming_meetings({}, 0, kScripted);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "calendar access is not granted");
  s.access = 7;
  s.error = std::string("no \xff way");
  const auto answer = request_access(kScripted);
  EXPECT_FALSE(answer.granted);
  EXPECT_EQ(answer.access, 2);
  EXPECT_EQ(answer.error, "no \xEF\xBF\xBD way");
  EXPECT_EQ(s.handed, 3);
  EXPECT_EQ(s.freed, 3);
}

}  // namespace
}  // namespace tavrin::calendar
