#include "app_settings/follow.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::app_settings {
namespace {

RecordingAudioBehavior applied_behaviour() { return settings_snapshot()->settings->recording_audio_behavior; }

// What the follower does with each file it is told about: a changed file is applied, the same
// values again are not, and a file that cannot be read leaves the applied settings alone.
TEST(SettingsFollower, AppliesOnlyReadableChanges) {
  support::TempDir dir;
  const auto path = dir.path() / "settings.json";
  AppSettings settings;
  settings.recording_audio_behavior = RecordingAudioBehavior::do_nothing;
  ASSERT_TRUE(persistence::save_settings(settings, path).has_value());
  apply(*persistence::read_settings(path, {}), {});

  EXPECT_FALSE(apply_if_changed(path, {})) << "nothing changed";

  settings.recording_audio_behavior = RecordingAudioBehavior::duck;
  ASSERT_TRUE(persistence::save_settings(settings, path).has_value());
  EXPECT_TRUE(apply_if_changed(path, {}));
  EXPECT_EQ(applied_behaviour(), RecordingAudioBehavior::duck);

  std::ofstream(path, std::ios::trunc) << "{not json";
  EXPECT_FALSE(apply_if_changed(path, {}));
  EXPECT_EQ(applied_behaviour(), RecordingAudioBehavior::duck);
}

}  // namespace
}  // namespace tavrin::app_settings
