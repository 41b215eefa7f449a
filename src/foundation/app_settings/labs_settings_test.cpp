#include "app_settings/labs_settings.hpp"

#include <gtest/gtest.h>


namespace tavrin::app_settings {
namespace {

using base::json::read_text;
using base::json::write_text;

constexpr const char* kSwitches[] = {
    "live_chapters", "playground", "mouse_shortcuts", "restore_shortcut_default",
    "keep_on_clipboard", "copy_only", "spoken_formatting", "filler_words", "subtitle_export",
    "second_dictation_shortcut", "smart_spacing", "spoken_symbols", "sided_modifier_chords",
    "tap_or_hold", "standalone_special_keys", "history_stats", "recent_dictations", "skip_pauses",
    "stop_when_call_ends", "section_key_alone", "keep_recordings", "settings_search",
    "hide_menu_bar_icon", "movable_meeting_capsules", "gnome_clipboard_restore",
    "meeting_notes_vocabulary", "notch_indicator", "meeting_finished_event",
    "gnome_meeting_capsules", "screenshots", "follow_live_transcript", "annotate_replay",
    "more_call_apps"};

TEST(LabsSettings, Reading) {
  const struct {
    const char* name;
    const char* json;
    const char* error;  // "" when it reads
  } cases[] = {
      {"empty object", "{}", ""},
      {"unknown member skipped", R"({"old_feature": {"x": [1]}, "screenshots": true})", ""},
      {"number for a switch", R"({"live_chapters": 1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 19"},
      {"null for a switch", R"({"live_chapters": null})",
       "invalid type: null, expected a boolean at line 1 column 22"},
      {"null legacy switch", R"({"language_detection": null})", ""},
      {"switch twice", R"({"copy_only": true, "copy_only": true})",
       "duplicate field `copy_only` at line 1 column 31"},
      {"string", R"("on")", "invalid type: string \"on\", expected struct LabsSettings at line 1 column 4"},
      {"bad group value", R"({"groups": {"dictation": "open"}})",
       "invalid type: string \"open\", expected a boolean at line 1 column 31"},
  };
  for (const auto& c : cases) {
    auto got = read_text<LabsSettings>(c.json);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
  EXPECT_EQ(read_text<LabsSettings>("{}").value(), LabsSettings{});
  EXPECT_TRUE(read_text<LabsSettings>(R"({"old": true, "screenshots": true})")->screenshots);
  EXPECT_EQ(read_text<LabsSettings>(R"({"language_detection": null})")->language_detection,
            std::nullopt);
  auto groups = read_text<LabsSettings>(R"({"groups": {"x": true, "x": false}})");
  EXPECT_EQ(groups->groups.at("x"), false);

  // An array fills the fields in order: the second element is `playground`.
  auto array = read_text<LabsSettings>("[false, true]");
  ASSERT_TRUE(array.has_value());
  EXPECT_TRUE(array->playground);
  EXPECT_FALSE(array->live_chapters);
}

TEST(LabsSettings, Writing) {
  LabsSettings labs;
  labs.language_detection = true;
  labs.more_call_apps = true;
  auto plain = base::json::write_value(labs).value();
  ASSERT_EQ(plain.size(), 33u);
  std::size_t i = 0;
  for (const auto& [key, value] : plain.items()) {
    EXPECT_EQ(key, kSwitches[i++]);
    EXPECT_TRUE(value.is_boolean());
  }
  EXPECT_TRUE(plain["more_call_apps"].get<bool>());
  EXPECT_FALSE(plain.contains("language_detection"));

  labs.groups = {{"meetings", true}, {"dictation", false}};
  std::string text = write_text(labs).value();
  EXPECT_NE(text.find("  \"more_call_apps\": true,\n  \"groups\": {\n    \"dictation\": false,\n"
                      "    \"meetings\": true\n  }\n}"),
            std::string::npos)
      << text;

  auto back = read_text<LabsSettings>(text);
  ASSERT_TRUE(back.has_value());
  labs.language_detection.reset();
  EXPECT_EQ(*back, labs);
}

TEST(LabsSettings, SectionFromSettingsText) {
  // Other sections of the wrong type are not looked at.
  auto labs = labs_from_settings_text(
      R"({"sound_effects": "loud", "meetings": [1, 2], "labs": {"copy_only": true}})");
  EXPECT_TRUE(labs.copy_only);
  EXPECT_EQ(labs_from_settings_text(R"({"labs": {"copy_only": true})"), LabsSettings{});
  EXPECT_EQ(labs_from_settings_text(R"({"labs": {"copy_only": true}} x)"), LabsSettings{});
  EXPECT_EQ(labs_from_settings_text(R"({"labs": {}, "labs": {"copy_only": true}})"), LabsSettings{});
  EXPECT_EQ(labs_from_settings_text(R"({"labs": {"copy_only": 1}})"), LabsSettings{});
  EXPECT_EQ(labs_from_settings_text("{}"), LabsSettings{});
}

}  // namespace
}  // namespace tavrin::app_settings
