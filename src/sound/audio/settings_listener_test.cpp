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
  apply(settings, {});
  EXPECT_FALSE(audio::avoid_bluetooth_microphone());
  EXPECT_FLOAT_EQ(audio::recording_environment::duck_volume(), 0.35F);
  settings = AppSettings{};
  apply(settings, {});
  EXPECT_EQ(audio::avoid_bluetooth_microphone(), settings.avoid_bluetooth_microphone);
  EXPECT_FLOAT_EQ(audio::recording_environment::duck_volume(), settings.recording_duck_volume);
}

}  // namespace
}  // namespace tavrin::app_settings
