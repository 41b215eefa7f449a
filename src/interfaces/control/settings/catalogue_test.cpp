#include "control/settings/catalogue.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "app_settings/settings.hpp"
#include "control/settings/reports.hpp"
#include "labs/labs.hpp"

namespace tavrin::control::settings {
namespace {

using base::json::Value;

std::vector<std::string_view> keys_of(const std::vector<const SettingSpec*>& specs) {
  std::vector<std::string_view> out;
  for (const auto* spec : specs) out.push_back(spec->key);
  return out;
}

TEST(SettingsCatalogue, HoldsNinetyEightKeysInTheirOrder) {
  const auto all = all_settings();
  ASSERT_EQ(all.size(), SETTING_COUNT);
  EXPECT_EQ(all.front()->key, "keyboard_language.enabled");
  EXPECT_EQ(all[90]->key, "updates.channel");
  EXPECT_EQ(all[91]->key, "capture.enabled");
  EXPECT_EQ(all.back()->key, "capture.show_overlays_in_recordings");
  std::set<std::string_view> unique;
  for (const auto* spec : all) {
    EXPECT_TRUE(unique.insert(spec->key).second) << spec->key;
    EXPECT_FALSE(spec->about.empty()) << spec->key;
    EXPECT_EQ(spec->key.starts_with("capture."), spec >= &CAPTURE_SETTINGS[0]) << spec->key;
  }
}

TEST(SettingsCatalogue, EveryKeyAddressesTheSettingsJson) {
  const Value json = app_settings::AppSettings{}.to_json_value().value();
  for (const auto* spec : all_settings()) {
    // Optional values that are written as null or left out still have their parent object.
    const std::string pointer = setting_pointer(spec->key);
    const std::string parent = pointer.substr(0, pointer.rfind('/'));
    EXPECT_TRUE(json.contains(Value::json_pointer(parent.empty() ? "" : parent))) << spec->key;
  }
  EXPECT_EQ(setting_pointer("labs.live_chapters"), "/labs/live_chapters");
  EXPECT_EQ(setting_pointer("meetings.calendar.lead_minutes"), "/meetings/calendar/lead_minutes");
}

TEST(SettingsCatalogue, LabsKeysMatchTheFeatureTable) {
  for (std::size_t i = 0; i < labs::FEATURE_COUNT; ++i) {
    EXPECT_NE(find_setting(labs::LABS_SETTING_KEYS[i]), nullptr) << labs::LABS_SETTING_KEYS[i];
  }
}

// `tavrin settings list` reads these on Linux: a Mac key, place or facility in them is a wrong
// instruction there.
TEST(SettingsCatalogue, DescriptionsNameNoMacKeyPlaceOrFacility) {
  const std::string_view mac_words[] = {"macOS", "command+", "the Dock", "menu bar", "Finder", "Spotlight"};
  std::vector<const SettingSpec*> all;
  for (const auto& spec : SETTINGS) all.push_back(&spec);
  for (const auto& spec : CAPTURE_SETTINGS) all.push_back(&spec);
  for (const auto* spec : all) {
    for (const auto word : mac_words) {
      EXPECT_EQ(spec->about.find(word), std::string_view::npos) << spec->key << ": " << spec->about;
      if (spec->read_only) {
        EXPECT_EQ(spec->read_only->find(word), std::string_view::npos) << spec->key;
      }
    }
  }
}

TEST(SettingsCatalogue, SelectsWholeKeysAndSections) {
  EXPECT_EQ(select_settings("capture").size(), 7U);
  EXPECT_EQ(select_settings("capture").front(), &CAPTURE_SETTINGS[0]);
  const auto labs = select_settings("labs");
  ASSERT_EQ(labs.size(), 33U);
  EXPECT_EQ(labs.front()->key, "labs.settings_search");
  EXPECT_EQ(labs.back()->key, "labs.follow_live_transcript");
  const auto meetings = select_settings("meetings");
  ASSERT_EQ(meetings.size(), 20U);
  EXPECT_EQ(meetings.front()->key, "meetings.enabled");
  EXPECT_EQ(meetings.back()->key, "meetings.calendar.lead_minutes");
  EXPECT_EQ(select_settings("meetings.calendar").size(), 4U);
  EXPECT_EQ(keys_of(select_settings("capture.folder")), std::vector<std::string_view>{"capture.folder"});
  EXPECT_EQ(keys_of(select_settings("sound_effects")), std::vector<std::string_view>{"sound_effects"});
  EXPECT_TRUE(select_settings("meetings.calendar.lead").empty());
  EXPECT_TRUE(select_settings("meetings.").empty());
  EXPECT_EQ(find_setting("Meetings.enabled"), nullptr);
}

struct ValueCase {
  const char* name;
  const char* key;
  const char* text;
  std::optional<Value> stored;       // the value, or
  const char* message = nullptr;     // the refusal
  const char* code = "invalid-value";
};

class ValueForms : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueForms, ReadByKind) {
  const auto& row = GetParam();
  ::setenv("HOME", "/home/ada", 1);
  const SettingSpec* spec = find_setting(row.key);
  ASSERT_NE(spec, nullptr);
  auto got = parse_value(*spec, row.text, nullptr);
  if (row.stored) {
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, *row.stored);
  } else {
    ASSERT_FALSE(got) << got->dump();
    EXPECT_EQ(got.error().message, row.message);
    EXPECT_EQ(got.error().code, std::string_view(row.code));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, ValueForms,
    ::testing::Values(
        ValueCase{"BoolInCapitals", "meetings.enabled", "ON", Value(true)},
        ValueCase{"InstallAddressHttps", "agents.cursor.install_address", " https://example.test/i ",
                  Value("https://example.test/i")},
        ValueCase{"InstallAddressHttp", "agents.cursor.install_address", "http://example.test/i", std::nullopt,
                  "invalid value for `agents.cursor.install_address`: expected an https:// address without spaces or shell characters"},
        ValueCase{"InstallAddressShell", "agents.cursor.install_address", "https://example.test/i;rm", std::nullopt,
                  "invalid value for `agents.cursor.install_address`: expected an https:// address without spaces or shell characters"},
        ValueCase{"InstallAddressNone", "agents.cursor.install_address", "none", Value(nullptr)},
        ValueCase{"BoolYes", "sound_effects", " Yes ", Value(true)},
        ValueCase{"BoolZero", "sound_effects", "0", Value(false)},
        ValueCase{"BoolWord", "sound_effects", "enabled", std::nullopt,
                  "invalid value for `sound_effects`: expected on or off"},
        ValueCase{"ChoiceDashes", "meetings.recording_indicator_corner", "Bottom-Right", Value("bottom_right")},
        ValueCase{"ChoiceCase", "sound_theme", "Soft", Value("soft")},
        ValueCase{"ChoiceNoneIsNotAChoice", "sound_theme", "none", std::nullopt,
                  "invalid value for `sound_theme`: expected one of signature, classic, click, soft, wood, analog, "
                  "thock"},
        ValueCase{"LeadMinutesAsNumber", "meetings.calendar.lead_minutes", "5", Value(5)},
        ValueCase{"NumberAboveRange", "sound_effect_volume", "1.5", std::nullopt,
                  "invalid value for `sound_effect_volume`: expected a number from 0 to 1"},
        ValueCase{"NumberNaN", "sound_effect_volume", "nan", std::nullopt,
                  "invalid value for `sound_effect_volume`: expected a number from 0 to 1"},
        ValueCase{"NumberInf", "sound_effect_volume", "inf", std::nullopt,
                  "invalid value for `sound_effect_volume`: expected a number from 0 to 1"},
        ValueCase{"Number", "recording_duck_volume", "0.25", Value(0.25)},
        ValueCase{"IntegerZero", "capture.media_days", "0", std::nullopt,
                  "invalid value for `capture.media_days`: expected a whole number from 1 to 3650"},
        ValueCase{"IntegerPlus", "capture.media_days", "+30", Value(30U)},
        ValueCase{"IntegerNegative", "capture.media_days", "-1", std::nullopt,
                  "invalid value for `capture.media_days`: expected a whole number from 1 to 3650"},
        ValueCase{"IntegerOverflow", "capture.bundle_days", "99999999999999999999999", std::nullopt,
                  "invalid value for `capture.bundle_days`: expected a whole number from 1 to 3650"},
        ValueCase{"IntegerNone", "capture.media_days", "none", Value(nullptr)},
        ValueCase{"NullableWords", "ui_language", " NULL ", Value(nullptr)},
        ValueCase{"NullableBlank", "ui_language", "   ", Value(nullptr)},
        ValueCase{"NullableEmpty", "ui_language", "", Value(nullptr)},
        ValueCase{"SystemDefaultMicrophone", "microphone", "System-Default", Value(nullptr)},
        ValueCase{"TextKeepsSpaces", "meetings.your_name", " Ada ", Value(" Ada ")},
        ValueCase{"PathRelative", "meetings.output_folder", "notes", std::nullopt,
                  "invalid value for `meetings.output_folder`: expected an absolute path"},
        ValueCase{"PathLoneTilde", "capture.folder", "~", std::nullopt,
                  "invalid value for `capture.folder`: expected an absolute path"},
        ValueCase{"PathHome", "meetings.output_folder", "~/x", Value("/home/ada/x")},
        ValueCase{"Json", "meetings.providers", R"([{"key": "zoom"}])", base::json::parse(R"([{"key":"zoom"}])").value()},
        ValueCase{"ReadOnly", "transcription.model", "tavrin", std::nullopt,
                  "`transcription.model` can't be set here: change the transcription model with `tavrin model use`",
                  "read-only"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsCatalogue, BadJsonGivesTheReadersMessage) {
  auto got = parse_value(*find_setting("keyboard_language.mappings"), "{\"a\":", nullptr);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("invalid value for `keyboard_language.mappings`: ")) << got.error().message;
}

TEST(SettingsCatalogue, PathWithoutAHome) {
  const char* home = std::getenv("HOME");
  const std::string saved = home ? home : "";
  ::unsetenv("HOME");
  auto got = parse_value(*find_setting("capture.folder"), "~/caps", nullptr);
  if (home) ::setenv("HOME", saved.c_str(), 1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "invalid value for `capture.folder`: no home folder to expand ~ in");
}

TEST(SettingsCatalogue, UnknownKeysSuggestOrPointToTheirReplacement) {
  struct Row {
    const char* key;
    const char* message;
  };
  const Row rows[] = {
      {"soundtheme",
       "unknown setting `soundtheme`. Did you mean `sound_theme`? Run `tavrin settings list` for every key."},
      {"sound-theme",
       "unknown setting `sound-theme`. Did you mean `sound_theme`? Run `tavrin settings list` for every key."},
      {"sound-effects",
       "unknown setting `sound-effects`. Did you mean `sound_effects`? Run `tavrin settings list` for every key."},
      {"enabled",
       "unknown setting `enabled`. Did you mean `keyboard_language.enabled`? Run `tavrin settings list` for every "
       "key."},
      {"zzz", "unknown setting `zzz`. Run `tavrin settings list` for every key."},
      {"meetings.summarize_with_apple_intelligence",
       "`meetings.summarize_with_apple_intelligence` was replaced: use `tavrin settings set meetings.summaries mac`"},
      {"meetings.summarize_with_rozodedu",
       "`meetings.summarize_with_rozodedu` was replaced: use `tavrin settings set meetings.summaries agent`"},
  };
  for (const auto& row : rows) {
    const auto failure = unknown_setting(row.key);
    EXPECT_EQ(failure.message, row.message);
    EXPECT_EQ(failure.code, "unknown-setting");
  }
}

}  // namespace
}  // namespace tavrin::control::settings
