#include "audio/settings_listener.hpp"

#include <gtest/gtest.h>

#include "app_settings/apply.hpp"
#include "audio/recording_environment.hpp"
#include "audio/watch.hpp"
#include "support/ui_language.hpp"

namespace tavrin::app_settings {
namespace {

// The audio layer follows every apply here, as it does in every run mode.
const bool follows_settings = (audio::follow_settings(), true);

class PublishedSettings : public ::testing::Test {
 protected:
  support::UiLanguageGuard language_;  // first: put back after the settings are
  ~PublishedSettings() override { apply(AppSettings{}, {}); }
};

TEST_F(PublishedSettings, TheAudioLayerReadsTheRecordingSettings) {
  AppSettings settings;
  settings.avoid_bluetooth_microphone = false;
  settings.recording_duck_volume = 0.35F;
  settings.pause_browser_media = true;
  settings.recording_audio_behavior = RecordingAudioBehavior::mute;
  apply(settings, {});
  EXPECT_FALSE(audio::avoid_bluetooth_microphone());
  auto environment = audio::recording_environment::applied_settings();
  EXPECT_FLOAT_EQ(environment.duck_volume, 0.35F);
  EXPECT_TRUE(environment.pause_browser_media);
  EXPECT_EQ(environment.behaviour, RecordingAudioBehavior::mute);
  settings = AppSettings{};
  settings.recording_duck_volume = 7.0F;  // read clamped
  apply(settings, {});
  EXPECT_EQ(audio::avoid_bluetooth_microphone(), settings.avoid_bluetooth_microphone);
  environment = audio::recording_environment::applied_settings();
  EXPECT_FLOAT_EQ(environment.duck_volume, 1.0F);
  EXPECT_EQ(environment.pause_browser_media, settings.pause_browser_media);
  EXPECT_EQ(environment.behaviour, settings.recording_audio_behavior);
}

}  // namespace
}  // namespace tavrin::app_settings
