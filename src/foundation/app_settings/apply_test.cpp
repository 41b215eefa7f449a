#include "app_settings/apply.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/log.hpp"
#include "durable/durable.hpp"

#include "app_settings/persistence/persistence.hpp"
#include "app_settings/policy_fields.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::app_settings {
namespace {

namespace fs = std::filesystem;

class PublishedSettings : public ::testing::Test {
 protected:
  support::UiLanguageGuard language_;  // first: put back after the settings are
  PublishedSettings() {
    char pattern[] = "/tmp/apply_settings_XXXXXX";
    folder_ = ::mkdtemp(pattern);
    path_ = folder_ / "settings.json";
  }
  ~PublishedSettings() override {
    fs::remove_all(folder_);
    apply(AppSettings{}, {});
  }
  void write(const std::string& text) { std::ofstream(path_) << text; }
  base::json::Value stored() const {
    return base::json::parse(support::read_file(path_)).value();
  }

  fs::path folder_;
  fs::path path_;
};

TEST_F(PublishedSettings, DisabledMeetingsLoadOffButStayOnInTheFile) {
  // An unsupported language is normalised, so the loader writes the file back.
  write(R"({"meetings": {"enabled": true}, "transcription": {"model": "tavrin", "language": "xx"}})");
  auto loaded = persistence::load_settings(path_, policy::DISABLE_MEETINGS);
  ASSERT_TRUE(loaded) << loaded.error().alternate();
  EXPECT_FALSE(loaded->meetings.enabled);
  EXPECT_FALSE(meetings_enabled());
  const auto file = stored();
  EXPECT_TRUE(file["meetings"]["enabled"].get<bool>());
  EXPECT_EQ(file["transcription"]["language"].get<std::string>(), "et") << "the normalised form was written back";
}

TEST_F(PublishedSettings, AgentSummariesLoadOffAndSaveAsAgent) {
  write(R"({"meetings": {"summaries": "agent"}})");
  auto loaded = persistence::load_settings(path_, policy::DISABLE_AGENT_PROCESSING);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->meetings.summaries, MeetingSummaries::off);
  EXPECT_EQ(meeting_summaries(), MeetingSummaries::off);
  loaded->sound_effects = false;
  ASSERT_TRUE(save_and_apply(*loaded, path_, policy::DISABLE_AGENT_PROCESSING));
  EXPECT_EQ(stored()["meetings"]["summaries"].get<std::string>(), "agent");
  EXPECT_FALSE(stored()["sound_effects"].get<bool>());
}

TEST_F(PublishedSettings, ReadingNeitherWritesBackNorApplies) {
  write(R"({"sound_effects": false, "release_microphone_while_idle": true})");
  apply(AppSettings{}, {});
  auto read = persistence::read_settings(path_, {});
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->release_microphone_while_idle);
  EXPECT_FALSE(release_microphone_while_idle());
  EXPECT_FALSE(stored().contains("migrations"));
}

TEST_F(PublishedSettings, CountersMoveOnlyOnChange) {
  AppSettings settings;
  apply(settings, {});
  const auto language = transcription_language();
  const auto microphone = microphone_choice();
  const auto bluetooth = bluetooth_avoidance_changes();

  apply(settings, {});
  EXPECT_EQ(transcription_language().changes, language.changes);
  EXPECT_EQ(microphone_choice().changes, microphone.changes);
  EXPECT_EQ(bluetooth_avoidance_changes(), bluetooth);

  settings.transcription.language = "auto";
  settings.microphone = "   ";  // blank is no microphone chosen: no change
  apply(settings, {});
  apply(settings, {});
  EXPECT_EQ(transcription_language().language, "auto");
  EXPECT_EQ(transcription_language().changes, language.changes + 1);
  EXPECT_EQ(microphone_choice().changes, microphone.changes);
  EXPECT_EQ(microphone_choice().name, std::nullopt);

  settings.microphone = " USB Mic ";
  settings.avoid_bluetooth_microphone = !settings.avoid_bluetooth_microphone;
  apply(settings, {});
  EXPECT_EQ(microphone_choice().name, "USB Mic");
  EXPECT_EQ(microphone_choice().changes, microphone.changes + 1);
  EXPECT_EQ(bluetooth_avoidance_changes(), bluetooth + 1);
}

TEST_F(PublishedSettings, PublishesCorrectedValues) {
  AppSettings settings;
  settings.sound_effect_volume = 1.7F;
  settings.double_tap_only = true;  // the default dictation shortcut has no key
  settings.recording_audio_behavior = RecordingAudioBehavior::pause_media;
  settings.meetings.agent_model = "  ";
  settings.meetings.agent_effort = "high";
  settings.meetings.your_name = "   ";
  settings.meetings.output_folder = "";
  apply(settings, {});
  const auto values = published_values();
  EXPECT_EQ(values.sound_effect_volume, 1.0F);
  EXPECT_FALSE(values.double_tap_only);
  EXPECT_EQ(values.recording_audio, RecordingAudioAction::lower);
  EXPECT_EQ(values.meeting_agent.model, std::nullopt);
  EXPECT_EQ(values.meeting_agent.effort, "high");
  EXPECT_EQ(values.your_name, std::nullopt);
  EXPECT_EQ(values.meetings_output_folder.filename(), "Tavrin Meetings");

  settings.meetings.your_name = "  Ada   Lovelace ";
  apply(settings, {});
  EXPECT_EQ(published_values().your_name, "Ada Lovelace");
}

TEST_F(PublishedSettings, PolicyIsImposedOnWhatIsPublished) {
  AppSettings settings;
  settings.labs.copy_only = true;
  settings.capture.enabled = true;
  apply(settings, policy::DISABLE_LABS | policy::DISABLE_ANNOTATE);
  EXPECT_FALSE(capture_enabled());
  EXPECT_FALSE(settings_snapshot()->settings->labs.copy_only);

  apply(settings, {});
  EXPECT_TRUE(capture_enabled());
  EXPECT_TRUE(settings_snapshot()->settings->labs.copy_only);
}

TEST_F(PublishedSettings, LayoutRebuildKeepsANewerSnapshot) {
  AppSettings settings;
  apply(settings, {});
  const auto before = settings_snapshot();
  rebuild_bindings();
  const auto after = settings_snapshot();
  EXPECT_NE(before, after);
  EXPECT_EQ(before->settings, after->settings) << "only the bindings are rebuilt";
  EXPECT_EQ(current_bindings().dictation, settings.dictation_hotkey);
}

TEST_F(PublishedSettings, AWriteBackThatFailsIsLoggedAndLoadingGoesOn) {
  // The unsupported language is normalised, so the loader writes the file back; the writer copies
  // a file holding such a value aside first, and a copy of that name holding other bytes stops
  // the save.
  write(R"({"release_microphone_while_idle": true, "transcription": {"model": "tavrin", "language": "xx"}})");
  const std::string digest = durable::sha256_file(path_).value();
  std::ofstream(folder_ / ("settings.json.unreadable-" + digest)) << "other bytes";
  base::log::Capture capture;
  auto loaded = persistence::load_settings(path_, {});
  ASSERT_TRUE(loaded) << loaded.error().alternate();
  EXPECT_TRUE(release_microphone_while_idle()) << "the loaded settings are applied";
  EXPECT_EQ(transcription_language().language, "et");
  const auto warnings = capture.find("could not persist normalized settings");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].target, "tavrin::app_settings::persistence");
  EXPECT_EQ(stored()["transcription"]["language"], base::json::Value("xx")) << "the file is left as it was";
}

TEST(ShortcutBindingsOf, FollowTheSwitchesModeAndConflicts) {
  AppSettings settings;
  settings.meetings.enabled = true;
  auto bindings = bindings_from_settings(settings, {}, true);
  EXPECT_EQ(bindings.dictation, settings.dictation_hotkey);
  EXPECT_EQ(bindings.paste_last, settings.paste_last_hotkey);
  EXPECT_TRUE(bindings.meetings);
  EXPECT_FALSE(bindings.cancel) << "hold mode has no cancel shortcut";
  EXPECT_FALSE(bindings.capture);
  EXPECT_FALSE(bindings_from_settings(settings, policy::DISABLE_MEETINGS, true).meetings);

  settings.shortcut_mode = ShortcutMode::toggle;
  settings.capture.enabled = true;
  settings.labs.annotate_replay = true;
  settings.capture.replay_hotkey = settings.capture.hotkey;  // taken by the capture shortcut
  settings.labs.second_dictation_shortcut = true;
  settings.second_dictation_hotkey = settings.capture.hotkey;
  bindings = bindings_from_settings(settings, {}, true);
  EXPECT_EQ(bindings.cancel, settings.cancel_hotkey);
  EXPECT_EQ(bindings.capture, settings.capture.hotkey);
  EXPECT_FALSE(bindings.capture_replay) << "another action has it";
  EXPECT_FALSE(bindings.second_dictation) << "another action has it";

  settings.capture.replay_hotkey.reset();
  settings.second_dictation_hotkey.reset();
  settings.capture.enabled = false;
  const auto free_shortcut = AppSettings{}.capture.hotkey;
  settings.capture.replay_hotkey = free_shortcut;
  settings.second_dictation_hotkey = free_shortcut;
  bindings = bindings_from_settings(settings, {}, true);
  EXPECT_FALSE(bindings.capture_replay) << "replay only beside captures";
  EXPECT_EQ(bindings.second_dictation, free_shortcut);
  settings.capture.enabled = true;
  settings.second_dictation_hotkey.reset();
  settings.capture.hotkey = settings.cancel_hotkey;  // leaves the replay shortcut free
  settings.shortcut_mode = ShortcutMode::hold;
  EXPECT_EQ(bindings_from_settings(settings, {}, true).capture_replay, free_shortcut);
  EXPECT_FALSE(bindings_from_settings(settings, {}, false).capture_replay) << "no replay on this system";
  ShortcutBindings defaults;
  defaults.dictation = AppSettings{}.dictation_hotkey;
  defaults.paste_last = AppSettings{}.paste_last_hotkey;
  EXPECT_EQ(default_bindings(), defaults);
}

TEST(DockIcon, OnlyTheMainThreadChangesIt) {
  bool shown = true;
  int sets = 0;
  bool refuse = false;
  const DockIconControl control{[&] { return shown; },
                                [&](bool show) {
                                  ++sets;
                                  if (refuse) return false;
                                  shown = show;
                                  return true;
                                }};
  base::log::Capture capture;
  std::thread([&] { apply_dock_icon(false, control); }).join();
  EXPECT_EQ(sets, 0);
  EXPECT_EQ(capture.find("Dock icon visibility must be changed on the main thread").size(), 1U);

  apply_dock_icon(true, control);
  EXPECT_EQ(sets, 0) << "already shown";
  apply_dock_icon(false, control);
  EXPECT_FALSE(shown);
  refuse = true;
  apply_dock_icon(true, control);
  EXPECT_EQ(capture.find("could not change Dock icon visibility").size(), 1U);
  apply_dock_icon(true);  // Linux: nothing to change
}

}  // namespace
}  // namespace tavrin::app_settings
