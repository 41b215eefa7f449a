#include "control/settings/commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "desktop/i18n.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::control::settings {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

// A scratch "settings.json" and the settings commands over it.
class SettingsCommands : public ::testing::Test {
 protected:
  support::UiLanguageGuard language_;  // first: put back after the settings are
  SettingsCommands() {
    char pattern[] = "/tmp/settings_commands_XXXXXX";
    folder_ = ::mkdtemp(pattern);
    place_.path = folder_ / "settings.json";
    place_.offering = {.macos = false, .development = false, .replay = false};
    place_.on_effect = [this](SettingEffect effect, const app_settings::AppSettings&) { effects_.push_back(effect); };
  }
  ~SettingsCommands() override {
    fs::remove_all(folder_);
    app_settings::apply(app_settings::AppSettings{}, {});
  }

  void save(const app_settings::AppSettings& settings) {
    ASSERT_TRUE(app_settings::persistence::save_settings(settings, place_.path, {}));
  }
  std::string file() const { return support::read_file(place_.path); }
  struct timespec modified() const {
    struct stat info {};
    ::stat(place_.path.c_str(), &info);
    return info.st_mtim;
  }
  app_settings::AppSettings stored() const {
    return app_settings::persistence::read_settings(place_.path, {}).value();
  }

  fs::path folder_;
  SettingsPlace place_;
  std::vector<SettingEffect> effects_;
};

const payload::Done& done_of(const ControlResponse& reply) {
  static const payload::Done none{"not done", false};
  const auto* done = std::get_if<payload::Done>(&reply.payload);
  return done ? *done : none;
}

payload::Error error_of(const ControlResponse& reply) {
  const auto* error = std::get_if<payload::Error>(&reply.payload);
  return error ? *error : payload::Error{"none", "the reply is no error"};
}

std::vector<std::string> keys_of(const ControlResponse& reply) {
  std::vector<std::string> out;
  if (const auto* settings = std::get_if<payload::Settings>(&reply.payload)) {
    for (const auto& value : settings->settings) out.push_back(value.key);
  }
  return out;
}

TEST_F(SettingsCommands, GetSelectsKeysAndSections) {
  save({});
  const auto all = keys_of(settings_get(place_, std::nullopt));
  ASSERT_EQ(all.size(), 98U);
  EXPECT_EQ(all.front(), "keyboard_language.enabled");
  EXPECT_EQ(all.back(), "capture.show_overlays_in_recordings");
  EXPECT_EQ(keys_of(settings_get(place_, "meetings")).size(), 20U);
  EXPECT_EQ(keys_of(settings_get(place_, "labs")).size(), 33U);
  EXPECT_EQ(keys_of(settings_get(place_, "sound_effects")), std::vector<std::string>{"sound_effects"});
  EXPECT_EQ(error_of(settings_get(place_, "meetings.")).code, "unknown-setting");

  app_settings::AppSettings settings;
  settings.vocabulary = {std::string("Tavrin"), std::string("Kivra")};
  save(settings);
  const auto hints = settings_get(place_, "transcription.recognition_hints");
  const auto& record = std::get<payload::Settings>(hints.payload).settings.at(0);
  EXPECT_EQ(record.value, Value("Tavrin, Kivra"));
  EXPECT_EQ(record.about.size(), 117U);
  EXPECT_TRUE(record.writable);
}

TEST_F(SettingsCommands, SetChangesTheFileOnlyWhenTheValueDiffers) {
  app_settings::AppSettings settings;
  settings.sound_effects = false;
  save(settings);

  const auto first = settings_set(place_, "sound_effects", "ON");
  EXPECT_EQ(done_of(first).message, "Set sound_effects");
  EXPECT_TRUE(done_of(first).changed);
  EXPECT_TRUE(stored().sound_effects);

  const std::string bytes = file();
  const auto time = modified();
  const auto again = settings_set(place_, "sound_effects", "ON");
  EXPECT_EQ(done_of(again).message, "sound_effects is already ON");
  EXPECT_FALSE(done_of(again).changed);
  EXPECT_EQ(file(), bytes);
  EXPECT_EQ(modified().tv_sec, time.tv_sec);
  EXPECT_EQ(modified().tv_nsec, time.tv_nsec);
}

TEST_F(SettingsCommands, RefusalsLeaveTheFileAlone) {
  save({});
  const std::string bytes = file();
  struct Row {
    const char* key;
    const char* value;
    const char* code;
    const char* message;
  };
  const Row rows[] = {
      {"sound_effect_volume", "1.5", "invalid-value",
       "invalid value for `sound_effect_volume`: expected a number from 0 to 1"},
      {"transcription.model", "tavrin", "read-only",
       "`transcription.model` can't be set here: change the transcription model with `tavrin model use`"},
      {"sound-effects", "on", "unknown-setting",
       "unknown setting `sound-effects`. Did you mean `sound_effects`? Run `tavrin settings list` for every key."},
      {"paste_last_hotkey", "option", "invalid-value", "invalid value for `paste_last_hotkey`: Add a key"},
      {"dictation_hotkey", "mouse4", "invalid-value",
       "invalid value for `dictation_hotkey`: mouse buttons need Labs › Mouse shortcuts: tavrin labs on "
       "mouse-shortcuts"},
      {"dictation_hotkey", "option+shift+v", "shortcut-in-use",
       "option+shift+v is already in use by another Tavrin shortcut"},
      {"double_tap_only", "on", "invalid-value",
       "invalid value for `double_tap_only`: a double-tap-only start needs double_tap_lock on and a dictation "
       "shortcut with a key, such as option+space"},
      {"labs.playground", "on", "unsupported", "`labs.playground` belongs to a Labs feature that only dev builds have"},
      {"share_dictation_shortcut", "on", "unsupported",
       "`share_dictation_shortcut` does nothing on this OS: it needs share_shortcut, which Tavrin has only "
       "elsewhere"},
  };
  for (const auto& row : rows) {
    const auto error = error_of(settings_set(place_, row.key, row.value));
    EXPECT_EQ(error.code, row.code) << row.key;
    // The shortcut's refusal is the recorder's sentence, in the interface language.
    std::string expected = row.message;
    if (const auto at = expected.find("Add a key"); at != std::string::npos) {
      expected.replace(at, std::string_view("Add a key").size(), desktop::i18n::translate("Add a key"));
    }
    EXPECT_EQ(error.message, expected) << row.key;
  }
  EXPECT_EQ(file(), bytes);
}

TEST_F(SettingsCommands, RulesAcrossKeys) {
  save({});
  EXPECT_TRUE(done_of(settings_set(place_, "sound_effect_volume", "0.8")).changed);
  EXPECT_EQ(done_of(settings_set(place_, "sound_effect_volume", "0")).message, "Set sound_effect_volume");
  EXPECT_FALSE(stored().sound_effects);
  EXPECT_FLOAT_EQ(stored().sound_effect_volume, 0.8F) << "the last audible volume survives";

  ASSERT_TRUE(done_of(settings_set(place_, "meetings.agent", "claude")).changed);
  ASSERT_TRUE(done_of(settings_set(place_, "meetings.agent_model", "opus")).changed);
  EXPECT_FALSE(done_of(settings_set(place_, "meetings.agent", "claude")).changed);
  EXPECT_EQ(stored().meetings.agent_model, "opus");
  ASSERT_TRUE(done_of(settings_set(place_, "meetings.agent", "codex")).changed);
  EXPECT_EQ(stored().meetings.agent_model, std::nullopt);

  ASSERT_TRUE(done_of(settings_set(place_, "dictation_hotkey", "option+space")).changed);
  ASSERT_TRUE(done_of(settings_set(place_, "double_tap_only", "on")).changed);
  ASSERT_TRUE(done_of(settings_set(place_, "double_tap_lock", "off")).changed);
  EXPECT_FALSE(stored().double_tap_only);

  // The calendar keys drive the reminders from the calendar files, so the command takes them.
  EXPECT_TRUE(done_of(settings_set(place_, "meetings.calendar.lead_minutes", "5")).changed);
  auto five = set_setting(stored(), "meetings.calendar.lead_minutes", "5", parse_shortcut_key, require_shortcut_key, {});
  ASSERT_TRUE(five);
  EXPECT_EQ(five->settings.meetings.calendar.lead_minutes, 5);
  save(five->settings);
  const auto lead = settings_get(place_, "meetings.calendar.lead_minutes");
  EXPECT_EQ(std::get<payload::Settings>(lead.payload).settings.at(0).value, Value("5"));

  ASSERT_TRUE(done_of(settings_set(place_, "history_retention", "week")).changed);
  EXPECT_EQ(effects_, std::vector<SettingEffect>{SettingEffect::retention_week});
  ASSERT_TRUE(done_of(settings_set(place_, "paste_last_hotkey", "none")).changed);
  EXPECT_EQ(stored().paste_last_hotkey, std::nullopt);
}

TEST_F(SettingsCommands, AgentSummariesUnderPolicy) {
  save({});
  place_.flags = policy::DISABLE_AGENT_PROCESSING;
  EXPECT_EQ(error_of(settings_set(place_, "meetings.summaries", "agent")).code, "managed");
  EXPECT_TRUE(done_of(settings_set(place_, "meetings.summaries", "mac")).changed);
}

TEST_F(SettingsCommands, ApplyInPassesAllOrNothing) {
  app_settings::AppSettings settings;
  // The capture shortcut collides with the dictation shortcut until it is changed.
  settings.dictation_hotkey = settings.capture.hotkey;
  save(settings);
  const std::string bytes = file();

  const auto without_hotkey = settings_apply(place_, {{"capture.enabled", Value(true)}});
  EXPECT_EQ(error_of(without_hotkey).code, "shortcut-in-use");
  EXPECT_EQ(error_of(without_hotkey).message,
            "The capture shortcut is already in use; set capture.hotkey to another shortcut first");
  EXPECT_EQ(file(), bytes);

  const auto unknown =
      settings_apply(place_, {{"sound_effects", Value(false)}, {"soundtheme", Value("soft")}});
  EXPECT_EQ(error_of(unknown).code, "unknown-setting");
  EXPECT_EQ(file(), bytes);

  const auto both = settings_apply(place_, {{"capture.enabled", Value(true)}, {"capture.hotkey", Value("option+k")},
                                            {"double_tap_only", Value(true)}, {"double_tap_lock", Value(true)}});
  EXPECT_EQ(done_of(both).message, "Applied 4 settings") << error_of(both).message;
  EXPECT_TRUE(stored().capture.enabled);

  EXPECT_EQ(done_of(settings_apply(place_, {})).message, "Every setting already has its value");
  const auto model = settings_apply(place_, {{"transcription.language", Value("auto")}});
  EXPECT_EQ(done_of(model).message, "Applied 1 settings") << error_of(model).message;
  EXPECT_EQ(stored().transcription.language, "auto");
}

TEST_F(SettingsCommands, ApplyTurnsJsonValuesIntoTextByKind) {
  save({});  // with the default paste-last shortcut, which null clears
  struct Row {
    const char* name;
    std::map<std::string, Value> values;
    const char* code;  // nullptr: applied
    const char* message;
  };
  const Row rows[] = {
      {"the model must be text", {{"transcription.model", Value(5)}}, "invalid-value",
       "invalid value for `transcription.model`: expected text"},
      {"the language must be text", {{"transcription.language", Value(true)}}, "invalid-value",
       "invalid value for `transcription.language`: expected text"},
      {"a JSON key takes its compact form",
       {{"meetings.providers", base::json::parse(R"([ {"key": "zoom", "label": "Zoom", "policy": "ask"} ])").value()}},
       nullptr, "Applied 1 settings"},
      {"a text for a JSON key arrives quoted", {{"meetings.providers", Value("[]")}}, "invalid-value", nullptr},
      {"null is none", {{"paste_last_hotkey", Value(nullptr)}}, nullptr, "Applied 1 settings"},
  };
  for (const auto& row : rows) {
    const auto reply = settings_apply(place_, row.values);
    if (row.code == nullptr) {
      EXPECT_EQ(done_of(reply).message, row.message) << row.name << ": " << error_of(reply).message;
    } else {
      EXPECT_EQ(error_of(reply).code, row.code) << row.name;
      if (row.message) {
        EXPECT_EQ(error_of(reply).message, row.message) << row.name;
      }
    }
  }
  EXPECT_EQ(stored().paste_last_hotkey, std::nullopt);
  EXPECT_EQ(stored().meetings.providers.size(), 1U);
}

}  // namespace
}  // namespace tavrin::control::settings
