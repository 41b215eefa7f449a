#include "meeting/watcher/meeting_app.hpp"

#include <gtest/gtest.h>

namespace tavrin::meeting::watcher {
namespace {

TEST(MeetingApp, TextsMapToTheKnownApps) {
  struct Case {
    const char* text;
    std::optional<MeetingApp> app;
  };
  const Case cases[] = {
      {"Zoom", MeetingApp::zoom},
      {"zoom", std::nullopt},
      {"US.ZOOM.XOS", MeetingApp::zoom},
      {"www.zoom.us", MeetingApp::zoom},
      {"us02web.zoom.us", MeetingApp::zoom},
      {"zoomgov.com", MeetingApp::zoom},
      {"https://zoom.us/j/1", std::nullopt},
      {"notzoom.us", std::nullopt},
      {"  Google Meet ", MeetingApp::google_meet},
      {"meet.google.com", MeetingApp::google_meet},
      {"Slack Huddle", MeetingApp::slack},
      {"slack huddle", std::nullopt},
      {"app.slack.com", MeetingApp::slack},
      {"  ", std::nullopt},
      {"", std::nullopt},
      {"com.microsoft.teams2", MeetingApp::microsoft_teams},
      {"teams.live.com", MeetingApp::microsoft_teams},
      {"teams-for-linux", MeetingApp::microsoft_teams},
      {"slack", std::nullopt},
      {"acme.webex.com", MeetingApp::webex},
      {"Discord", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_app_for(c.text), c.app) << '"' << c.text << '"';
  EXPECT_EQ(display_name(MeetingApp::microsoft_teams), "Microsoft Teams");
}

}  // namespace
}  // namespace tavrin::meeting::watcher
