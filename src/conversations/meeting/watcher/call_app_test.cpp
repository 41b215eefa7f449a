#include "meeting/watcher/call_app.hpp"

#include <gtest/gtest.h>

#include "microphone_activity/names.hpp"

namespace tavrin::meeting::watcher {
namespace {

using microphone_activity::MicrophoneUser;

MicrophoneUser user(std::string binary, std::string name = "") { return MicrophoneUser{std::move(binary), std::move(name), 42}; }

TabContext tab(std::optional<std::string> browser, std::optional<std::string> url, std::optional<std::string> title) {
  return TabContext{std::move(browser), std::move(url), std::move(title)};
}

TEST(CallAppTable, NativeAppsByCanonicalId) {
  struct Row {
    const char* binary;
    bool more;
    std::optional<CallApp> app;
    const char* title;
  };
  const Row rows[] = {
      {"zoom", false, CallApp::zoom, "Zoom meeting"},
      {"teams-for-linux", false, CallApp::microsoft_teams, "Microsoft Teams meeting"},
      {"slack", false, CallApp::slack_huddle, "Slack huddle"},
      {"WhatsApp", false, CallApp::whatsapp, "WhatsApp call"},
      {"discord", false, CallApp::discord, "Discord call"},
      {"signal-desktop", false, std::nullopt, ""},
      {"signal-desktop", true, CallApp::signal, "Signal call"},
      {"telegram-desktop", true, CallApp::telegram, "Telegram call"},
      {"com.apple.mobilephone", false, std::nullopt, ""},
      {"com.apple.mobilephone", true, CallApp::phone, "Phone call"},
      {"vlc", true, std::nullopt, ""},
  };
  for (const auto& row : rows) {
    const auto call = call_app_table(user(row.binary), TabContext{}, row.more);
    ASSERT_EQ(call.has_value(), row.app.has_value()) << row.binary;
    if (!call) continue;
    EXPECT_EQ(call->app, *row.app) << row.binary;
    EXPECT_EQ(call->title, row.title);
    EXPECT_FALSE(call->own_title);
    EXPECT_EQ(call->bundle_id, microphone_activity::canonical_app_id(row.binary));
    EXPECT_FALSE(call->host);
  }
  // The id is the same on every call and every run: a hash of the app and the key only.
  const auto zoom = call_app_table(user("zoom"), TabContext{}, false);
  EXPECT_EQ(zoom->id, call_app_table(user("zoom", "Zoom Workplace"), TabContext{}, true)->id);
  EXPECT_EQ(zoom->id, DetectedCall::make(CallApp::zoom, "us.zoom.xos", "").id);
  EXPECT_NE(zoom->id, DetectedCall::make(CallApp::microsoft_teams, "us.zoom.xos", "").id);
  EXPECT_TRUE(zoom->id.starts_with("meeting-"));
  EXPECT_EQ(zoom->app_name, "Zoom");
}

TEST(CallAppTable, BrowserTabs) {
  struct Row {
    const char* name;
    TabContext tab;
    bool more;
    CallApp app;
    std::string title;
    std::optional<std::string> host;
    std::optional<std::string> code;
    bool own_title;
  };
  const std::string chrome = "Google Chrome";
  const Row rows[] = {
      {"Meet code in the title, no address", tab(chrome, std::nullopt, "Meet - abc-defg-hij - Google Chrome"), false,
       CallApp::google_meet, "Google Meet", "meet.google.com", "abc-defg-hij", false},
      {"named Meet in the title", tab(chrome, std::nullopt, "Meet – Weekly sync - Google Chrome"), false,
       CallApp::google_meet, "Weekly sync", "meet.google.com", std::nullopt, true},
      {"Meet meeting address", tab(chrome, "https://meet.google.com/abc-defg-hij?authuser=0", "Standup - Google Meet"),
       false, CallApp::google_meet, "Standup", "meet.google.com", "abc-defg-hij", true},
      {"Meet start page is no meeting", tab(chrome, "https://meet.google.com/new", "Google Meet"), false,
       CallApp::browser_call, "Browser call", "meet.google.com", std::nullopt, false},
      {"Meet landing page is no meeting", tab(chrome, "https://meet.google.com/landing", "Meet"), false,
       CallApp::browser_call, "Browser call", "meet.google.com", std::nullopt, false},
      {"Teams title without address", tab(chrome, std::nullopt, "Design review | Microsoft Teams"), false,
       CallApp::microsoft_teams, "Design review", "teams.microsoft.com", std::nullopt, true},
      {"Teams title with a generic word", tab(chrome, std::nullopt, "Chat | Microsoft Teams"), false,
       CallApp::microsoft_teams, "Microsoft Teams", "teams.microsoft.com", std::nullopt, false},
      {"www. and capitals in the host", tab(chrome, "https://WWW.Web.WhatsApp.com/", "WhatsApp"), false,
       CallApp::whatsapp, "WhatsApp", "web.whatsapp.com", std::nullopt, false},
      {"newer Teams host stored as the classic one", tab(chrome, "https://teams.cloud.microsoft/v2/", "Teams"), false,
       CallApp::microsoft_teams, "Microsoft Teams", "teams.microsoft.com", std::nullopt, false},
      {"Webex host without more call apps", tab(chrome, "https://acme.webex.com/meet/x", "Webex"), false,
       CallApp::browser_call, "Browser call", "acme.webex.com", std::nullopt, false},
      {"Webex host with more call apps", tab(chrome, "https://acme.webex.com/meet/x", "Webex"), true, CallApp::webex,
       "Webex", "webex.com", std::nullopt, false},
      {"tab of another browser", tab("Firefox", "https://meet.google.com/abc-defg-hij", "Meet"), false,
       CallApp::browser_call, "Browser call", std::nullopt, std::nullopt, false},
      {"no tab at all", TabContext{}, false, CallApp::browser_call, "Browser call", std::nullopt, std::nullopt, false},
  };
  for (const auto& row : rows) {
    const auto call = call_app_table(user("chrome"), row.tab, row.more);
    ASSERT_TRUE(call) << row.name;
    EXPECT_EQ(call->app, row.app) << row.name;
    EXPECT_EQ(call->title, row.title) << row.name;
    EXPECT_EQ(call->host, row.host) << row.name;
    EXPECT_EQ(call->meeting_code, row.code) << row.name;
    EXPECT_EQ(call->own_title, row.own_title) << row.name;
    EXPECT_EQ(call->bundle_id, "com.google.Chrome") << row.name;
  }
}

TEST(CallAppTable, TitleAndHostRules) {
  EXPECT_TRUE(is_meet_code("abc-defg-hij"));
  for (const char* code : {"abc-defg-hi", "ABC-defg-hij", "abc_defg_hij", "abcd-efg-hij", "new", "abc-defg-hij-"})
    EXPECT_FALSE(is_meet_code(code)) << code;
  EXPECT_FALSE(is_meet_title("Meet - "));
  EXPECT_TRUE(is_meet_title("Meet — x — Mozilla Firefox"));
  EXPECT_FALSE(is_teams_title(" | Microsoft Teams"));
  EXPECT_EQ(clean_meet_title("Meet - google meet - Google Chrome"), "");
  EXPECT_EQ(clean_teams_title("Planning – Microsoft Teams - Microsoft Edge"), "Planning");
  EXPECT_EQ(strip_browser_suffix("  Call - Audio playing - Brave"), "Call");
  EXPECT_FALSE(is_meet_meeting_url("https://x.meet.google.com/abc-defg-hij"));
  EXPECT_EQ(normalize_call_host("www.Teams.Cloud.Microsoft", false), "teams.microsoft.com");
  EXPECT_EQ(web_call_app_for_host("teams.live.com", false), std::nullopt);
  EXPECT_EQ(web_call_app_for_host("teams.live.com", true), CallApp::microsoft_teams);
  EXPECT_EQ(choice_label("com.tinyspeck.slackmacgap"), "Slack huddles");
  EXPECT_EQ(choice_label("web.whatsapp.com"), "WhatsApp");
  EXPECT_TRUE(is_browser_name("arc"));
  EXPECT_FALSE(is_browser_name("arcade"));
}

TEST(CallAppTable, ManualRecordAndStartDetails) {
  const auto blank = DetectedCall::manual(std::string("  "));
  EXPECT_EQ(blank.title, "Meeting");
  EXPECT_FALSE(blank.own_title);
  EXPECT_FALSE(blank.start_details().title);
  EXPECT_EQ(blank.start_details().title_source, TitleSource::generated);
  EXPECT_EQ(blank.id, "manual");
  const auto named = DetectedCall::manual(std::string("  Board  "));
  EXPECT_EQ(named.title, "Board");
  EXPECT_TRUE(named.own_title);
  EXPECT_EQ(named.start_details().title, "Board");
  EXPECT_EQ(named.start_details().title_source, TitleSource::user);
  EXPECT_FALSE(named.start_details().app_label);

  const auto zoom = *call_app_table(user("zoom"), TabContext{}, false);
  EXPECT_EQ(zoom.start_details().app_label, "Zoom");
  EXPECT_FALSE(zoom.start_details().title);
  EXPECT_EQ(zoom.start_details().title_source, TitleSource::call);
  auto browser = *call_app_table(user("chrome"), TabContext{}, false);
  EXPECT_EQ(browser.start_details().app_label, "Google Chrome");
  browser.host = "example.com";
  EXPECT_EQ(browser.start_details().app_label, "example.com");
}

}  // namespace
}  // namespace tavrin::meeting::watcher
