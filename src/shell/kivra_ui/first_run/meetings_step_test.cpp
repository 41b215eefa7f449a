// The first-run Meetings step: the automatic-recording switch over the call apps' choices, and
// the rows the step shows for the window's state.

#include "kivra_ui/first_run/meetings_step.hpp"

#include <gtest/gtest.h>

#include <map>

#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/fixtures/test_tree.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::first_run {
namespace {

using app_settings::MeetingPolicy;
using kivra::el::El;

constexpr auto kAsk = MeetingPolicy::ask;
constexpr auto kAlways = MeetingPolicy::always_record;
constexpr auto kNever = MeetingPolicy::never_offer;

app_settings::MeetingSettings with(std::map<std::string, MeetingPolicy> policies) {
  app_settings::MeetingSettings meetings;
  for (const auto& [key, policy] : policies) meetings.providers.push_back({key, key, policy});
  return meetings;
}

MeetingPolicy policy(const app_settings::MeetingSettings& meetings, std::string_view key) {
  for (const auto& choice : meetings.providers) {
    if (choice.key == key) return choice.policy;
  }
  return kAsk;
}

TEST(FirstRunMeetings, TheAutomaticRecordingSwitchFollowsAndSetsTheCountedCallApps) {
  struct Case {
    const char* name;
    std::map<std::string, MeetingPolicy> before;
    bool more_call_apps;
    bool shown_on;
    std::map<std::string, MeetingPolicy> after;  // the apps checked after one press
  };
  const Case cases[] = {
      {"every app asks", {}, false, false, {{"us.zoom.xos", kAlways}, {"com.hnc.Discord", kAlways}, {"ru.keepcoder.Telegram", kAsk}}},
      {"never offer is kept switching on", {{"us.zoom.xos", kNever}}, false, false, {{"us.zoom.xos", kNever}, {"com.apple.FaceTime", kAlways}}},
      {"one always and one asking show off; on changes only the asking one",
       {{"us.zoom.xos", kAlways}, {"com.tinyspeck.slackmacgap", kAsk}}, false, false,
       {{"us.zoom.xos", kAlways}, {"com.tinyspeck.slackmacgap", kAlways}}},
      {"with more call apps the further ones count too", {}, true, false, {{"ru.keepcoder.Telegram", kAlways}, {"web.groupme.com", kAlways}}},
  };
  for (const auto& c : cases) {
    auto meetings = with(c.before);
    EXPECT_EQ(records_calls_automatically(meetings, c.more_call_apps), c.shown_on) << c.name;
    toggle_automatic_recording(meetings, c.more_call_apps);
    EXPECT_TRUE(records_calls_automatically(meetings, c.more_call_apps)) << c.name;
    for (const auto& [key, expected] : c.after) EXPECT_EQ(policy(meetings, key), expected) << c.name << ": " << key;
  }
  // Switching off again sets the apps back to asking and keeps "never_offer".
  auto meetings = with({{"us.zoom.xos", kNever}});
  toggle_automatic_recording(meetings, false);
  toggle_automatic_recording(meetings, false);
  EXPECT_EQ(policy(meetings, "com.apple.FaceTime"), kAsk);
  EXPECT_EQ(policy(meetings, "us.zoom.xos"), kNever);
  EXPECT_FALSE(records_calls_automatically(meetings, false));
}


using test_tree::find;

TEST(FirstRunMeetings, TheRowsFollowTheWindowsState) {
  support::UiLanguageGuard language;
  const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
  auto state = DesktopWindowState::preview();
  state.host_record.permission_report = true;
  state.host_record.system_audio_granted = true;
  {
    const auto page = meetings_step(context, state);
    EXPECT_TRUE(find(page.content, "visual-speaker-id"));
    EXPECT_FALSE(find(page.content, "system-audio")) << "granted before setup asked";
    EXPECT_FALSE(find(page.content, "launch-at-login"));
    ASSERT_TRUE(page.footer);
    EXPECT_TRUE(find(*page.footer, "start-using-tavrin"));
  }
  state.saved.meetings.speaker_recognition = false;
  state.host_record.system_audio_granted = false;
  state.host_record.pending_lists = {2};
  const auto page = meetings_step(context, state);
  EXPECT_FALSE(find(page.content, "visual-speaker-id"));
  const auto* row = find(page.content, "system-audio");
  ASSERT_TRUE(row);
  EXPECT_TRUE(test_tree::shows(row, "An older Tavrin entry can keep this off"));
}

}  // namespace
}  // namespace tavrin::kivra_ui::first_run
