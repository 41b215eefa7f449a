#include "kivra_ui/page_actions.hpp"

#include <gtest/gtest.h>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "feedback/feedback.hpp"
#include "kivra_ui/host/stand_in.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::general {
namespace {

namespace hk = app_settings::hotkeys;
using Kind = host::ShellRequest::Kind;

class PageActions : public ::testing::Test {
 protected:
  support::UiLanguageGuard language_;
  support::TempDir data_;
  support::ScopedEnv folder_{"TAVRIN_APPLICATION_SUPPORT_DIR", data_.path().string()};
  host::StandInHosts hosts_;
  DesktopWindowState state_ = DesktopWindowState::load();

  PageActions() { state_.attach(hosts_.window, hosts_.main, nullptr); }
  ~PageActions() override {
    feedback::observe({});
    app_settings::apply(app_settings::AppSettings{}, {});
  }
  app_settings::AppSettings stored() const {
    return app_settings::persistence::read_settings(data_ / "settings.json", {}).value();
  }
};

TEST_F(PageActions, VolumeChannelAndMenus) {
  int cues = 0;
  feedback::observe([&](const feedback::FeedbackMessage& m) { cues += m.kind == feedback::MessageKind::Cue ? 1 : 0; });
  choose_volume(state_, 2);
  EXPECT_TRUE(stored().sound_effects);
  EXPECT_EQ(stored().sound_effect_volume, 0.5F);
  EXPECT_EQ(cues, 1);
  choose_volume(state_, 0);
  EXPECT_FALSE(stored().sound_effects);
  EXPECT_EQ(stored().sound_effect_volume, 0.5F) << "Off keeps the volume";
  EXPECT_EQ(cues, 1);

  const auto writes = hosts_.main->count(Kind::settings_changed);
  choose_update_channel(state_, 1, "dev");
  EXPECT_EQ(hosts_.main->count(Kind::settings_changed), writes) << "the dev build already follows dev";
  hosts_.main->refusals[Kind::updater] = "the updater is not running";
  choose_update_channel(state_, 0, "dev");
  EXPECT_EQ(stored().updates.channel, app_settings::UpdateChannel::stable);
  EXPECT_EQ(state_.save_failure, "the updater is not running");

  choose_recording_audio(state_, 1);
  EXPECT_EQ(stored().recording_audio_behavior, app_settings::RecordingAudioBehavior::pause_media);
  choose_indicator_position(state_, 2);
  EXPECT_EQ(stored().indicator_position, app_settings::IndicatorPosition::hidden);
  choose_reminder_lead(state_, 3);
  EXPECT_EQ(stored().meetings.calendar.lead_minutes, 5);
  toggle_calendar_exclusion(state_, "work");
  toggle_calendar_exclusion(state_, "home");
  toggle_calendar_exclusion(state_, "work");
  EXPECT_EQ(stored().meetings.calendar.excluded_calendars, (std::vector<std::string>{"home"}));
}

TEST_F(PageActions, TheShortcutSideMovesOneModifierOnly) {
  struct Case {
    const char* name;
    hk::HotkeyModifiers shortcut;
    std::optional<hk::HotkeyModifiers> stored;
  } cases[] = {
      {"right option alone", {.option = hk::ModifierSide::right}, hk::HotkeyModifiers{.option = hk::ModifierSide::left}},
      {"right option with left shift", {.option = hk::ModifierSide::right, .shift = hk::ModifierSide::left}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto settings = state_.saved;
    settings.dictation_hotkey = hk::Hotkey{c.shortcut, std::nullopt};
    ASSERT_TRUE(state_.save_settings(settings));
    choose_shortcut_side(state_, 0);
    EXPECT_EQ(stored().dictation_hotkey.modifiers, c.stored.value_or(c.shortcut)) << c.name;
  }
}

TEST_F(PageActions, TheTranscriptionLanguageGoesToTheAppWhenSignedIn) {
  set_transcription_language(state_, "ru", true);
  EXPECT_EQ(hosts_.main->log.back(), host::ShellRequest(Kind::change_transcription_language, 0, "ru"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json"));
  set_transcription_language(state_, "ru", false);
  EXPECT_EQ(stored().transcription.language, "ru");
  const auto sent = hosts_.main->log.size();
  choose_language(state_, 5, {"auto", "en"});
  EXPECT_EQ(hosts_.main->log.size(), sent) << "an index past the list does nothing";
  choose_language(state_, 1, {"auto", "en"});
  EXPECT_EQ(hosts_.main->log.back(), host::ShellRequest(Kind::change_transcription_language, 0, "en"));
}

TEST_F(PageActions, LabsSwitchesFollowThePolicyAndAskForBrowserControlOnce) {
  using ::tavrin::labs::LabsFeature;
  labs::toggle_feature(state_, LabsFeature::pause_browser, policy::DISABLE_LABS);
  EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json"));
  for (int i = 0; i < 3; ++i) labs::toggle_feature(state_, LabsFeature::pause_browser, {});
  EXPECT_TRUE(::tavrin::labs::feature_value(LabsFeature::pause_browser, stored()));
  EXPECT_EQ(std::ranges::count(hosts_.window->log, host::HostRequest(host::BROWSER_CONTROL)), 1);
}

}  // namespace
}  // namespace tavrin::kivra_ui::general
