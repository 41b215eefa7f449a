// The calendar match of a detected call: the window an event counts in, the hosts of its
// service, and what the description takes from it.

#include "meeting/watcher/describe.hpp"

#include <gtest/gtest.h>

namespace tavrin::meeting::watcher {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;

calendar::UpcomingMeeting event(std::string id, std::int64_t start, std::int64_t end, bool link = true) {
  calendar::UpcomingMeeting e;
  e.id = std::move(id);
  e.title = "  Roadmap  ";
  e.attendees = {"ana@example.org", "ben@example.org"};
  e.start_ms = start;
  e.end_ms = end;
  if (link) e.link = calendar::MeetingLink{"https://zoom.us/j/1", calendar::MeetingApp::zoom};
  return e;
}

TEST(CallCalendarMatch, TheWindowTheHostsAndTheLink) {
  struct Case {
    const char* what;
    calendar::UpcomingMeeting event;
    std::vector<std::string> hosts;
    std::uint8_t choice;
    bool matches;
  } cases[] = {
      {"started an hour ago", event("a", kNow - 3'600'000, kNow + 60'000), {"zoom.us"}, 0, true},
      {"ends exactly now", event("a", kNow - 3'600'000, kNow), {"zoom.us"}, 0, false},
      {"4 min ahead", event("a", kNow + 240'000, kNow + 900'000), {"zoom.us"}, 0, true},
      {"6 min ahead", event("a", kNow + 360'000, kNow + 900'000), {"zoom.us"}, 5, false},
      {"a sub-domain, any case", event("a", kNow, kNow + 60'000), {"A.Zoom.US"}, 0, true},
      {"the letters without a dot", event("a", kNow, kNow + 60'000), {"xzoom.us"}, 0, false},
      {"a web client's host", event("a", kNow, kNow + 60'000), {"US04WEB.Zoom.US"}, 0, true},
      {"the domain itself", event("a", kNow, kNow + 60'000), {"zoom.us"}, 0, true},
      {"a longer name ending in it", event("a", kNow, kNow + 60'000), {"notzoom.us"}, 0, false},
      {"no link", event("a", kNow, kNow + 60'000, false), {"zoom.us"}, 0, false},
      {"no hosts", event("a", kNow, kNow + 60'000), {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(matching_event({c.event}, c.hosts, kNow, reminder_lead_ms(c.choice)).has_value(), c.matches);
  }
  // The first in list order wins.
  const auto first = matching_event({event("b", kNow, kNow + 1), event("c", kNow, kNow + 1)}, {"zoom.us"}, kNow, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "b");
  EXPECT_EQ(reminder_lead_ms(5), 300'000);
  EXPECT_EQ(reminder_lead_ms(9), 60'000);
}

TEST(CallCalendarMatch, TheDescriptionTakesTheEventsTitleAndAttendees) {
  const std::vector<calendar::UpcomingMeeting> events{event("a", kNow - 60'000, kNow + 60'000)};
  DetectedCall zoom = DetectedCall::make(CallApp::zoom, "us.zoom.xos", "Zoom meeting");
  zoom.app_name = "Zoom";
  const auto named = describe_call(zoom, {"zoom.us"}, events, 0, kNow);
  EXPECT_EQ(named.name, "Roadmap");
  EXPECT_EQ(named.source, "Roadmap");
  EXPECT_EQ(named.naming, TitleSource::calendar);
  EXPECT_EQ(named.attendees, events[0].attendees);
  EXPECT_EQ(named.app_label, "Zoom");

  // A custom-named generic call keeps its name but gets the attendees.
  const DetectedCall custom = DetectedCall::manual(std::string("Coffee chat"));
  const auto kept = describe_call(custom, {"zoom.us"}, events, 0, kNow);
  EXPECT_EQ(kept.name, "Coffee chat");
  EXPECT_EQ(kept.naming, TitleSource::call);
  EXPECT_EQ(kept.event_title, "Roadmap");
  EXPECT_EQ(kept.attendees, events[0].attendees);

  const auto unmatched = describe_call(zoom, {"meet.google.com"}, events, 0, kNow);
  EXPECT_EQ(unmatched.name, "Zoom meeting");
  EXPECT_FALSE(unmatched.event_title);
  EXPECT_TRUE(unmatched.attendees.empty());
}

}  // namespace
}  // namespace tavrin::meeting::watcher
