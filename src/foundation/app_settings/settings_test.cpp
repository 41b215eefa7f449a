#include "app_settings/settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tavrin::app_settings {
namespace {

using base::json::Value;

std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(AppSettings, DefaultRecord) {
  const AppSettings d = AppSettings::default_();
  // No keyboard layout can be asked on this platform: the fixed codes stand in.
  ASSERT_TRUE(d.paste_last_hotkey.has_value());
  EXPECT_EQ(d.paste_last_hotkey->key, (hotkeys::HotkeyKey{9, "V"}));
  EXPECT_TRUE(d.paste_last_hotkey->modifiers.option && d.paste_last_hotkey->modifiers.shift);
  EXPECT_EQ(d.capture.hotkey.key, (hotkeys::HotkeyKey{1, "S"}));
  EXPECT_EQ(d.cancel_hotkey.key, (hotkeys::HotkeyKey{53, "Esc"}));
  EXPECT_TRUE(d.cancel_hotkey.modifiers.empty());
  EXPECT_FALSE(d.dictation_hotkey.key.has_value());
  EXPECT_EQ(d.dictation_hotkey.modifiers.option, hotkeys::ModifierSide::either);
  EXPECT_EQ(d.transcription.language, "et");
  EXPECT_EQ(d.ui_language, "et");
  EXPECT_EQ(d.migrations,
            (std::vector<std::string>{"replace-words-in-general", "meetings-own-agent",
                                      "language-detection-setting", "keyboard-language",
                                      "tavrin-identity", "meeting-summaries-choice",
                                      "estonian-interface-default", "history-keep-forever",
                                      "interface-languages-et-en-ru", "keyboard-layout-names"}));

  // Everything that can be absent is absent, so the written object holds the 34 keys that are
  // always written, in declaration order.
  EXPECT_EQ(keys_of(d.to_json_value().value()),
            (std::vector<std::string>{
                "release_microphone_while_idle", "sound_effects", "sound_effect_volume",
                "sound_theme", "microphone", "avoid_bluetooth_microphone",
                "recording_audio_behavior", "recording_duck_volume", "pause_browser_media",
                "double_tap_lock", "double_tap_only", "shortcut_mode", "dictation_hotkey",
                "paste_last_hotkey", "cancel_hotkey", "second_dictation_hotkey", "show_dock_icon",
                "transcription", "language_detection", "keyboard_language", "agents",
                "history_retention", "meetings", "capture", "labs", "screenshots",
                "enable_on_launch", "paste_with_shift", "gnome_keyboard_shortcuts",
                "share_dictation_shortcut", "ui_language", "indicator_position", "updates",
                "migrations"}));
}

TEST(AppSettings, ReadingAndWritingBack) {
  using Check = std::function<void(const AppSettings&, const Value& written)>;
  const struct {
    const char* name;
    const char* json;
    Check check;
  } cases[] = {
      {"empty object is the default record", "{}",
       [](const AppSettings& s, const Value&) { EXPECT_EQ(s, AppSettings::default_()); }},
      {"unknown member skipped and not written back",
       R"({"old_section": {"a": [1, {"b": [2, 3]}]}, "sound_effects": false})",
       [](const AppSettings& s, const Value& w) {
         EXPECT_FALSE(s.sound_effects);
         EXPECT_FALSE(w.contains("old_section"));
       }},
      {"older keyboard key fills keyboard_language",
       R"({"keyboard_model_switching": {"enabled": true}})",
       [](const AppSettings& s, const Value& w) {
         EXPECT_TRUE(s.keyboard_language.enabled);
         EXPECT_FALSE(w.contains("keyboard_model_switching"));
         EXPECT_EQ(w["keyboard_language"]["enabled"], true);
       }},
      {"raw keys kept as read, null included",
       R"({"commands_enabled": null, "edit_hotkey": {"x": [1]}, "voice_action": 3})",
       [](const AppSettings& s, const Value& w) {
         EXPECT_EQ(s.commands_enabled, Value(nullptr));
         EXPECT_EQ(w["commands_enabled"], Value(nullptr));
         EXPECT_EQ(w["edit_hotkey"], Value::parse(R"({"x": [1]})"));
         EXPECT_EQ(w["voice_action"], 3);
       }},
      {"absent raw keys stay absent", "{}",
       [](const AppSettings&, const Value& w) {
         EXPECT_FALSE(w.contains("commands_enabled"));
         EXPECT_FALSE(w.contains("edit_hotkey"));
         EXPECT_FALSE(w.contains("voice_action"));
       }},
      {"notice written only when true", R"({"mouse_shortcut_notice": true})",
       [](const AppSettings&, const Value& w) { EXPECT_EQ(w["mouse_shortcut_notice"], true); }},
      {"retired keys read but never written",
       R"({"text_replacements": [["a", "b"]], "dictation_processing": {"modes": [{}]}})",
       [](const AppSettings& s, const Value& w) {
         EXPECT_EQ(s.text_replacements, (std::vector<TextReplacement>{{"a", "b"}}));
         EXPECT_EQ(s.dictation_processing.modes.size(), 1U);
         EXPECT_FALSE(w.contains("text_replacements"));
         EXPECT_FALSE(w.contains("dictation_processing"));
       }},
      {"null paste-last shortcut is none and written as null", R"({"paste_last_hotkey": null})",
       [](const AppSettings& s, const Value& w) {
         EXPECT_FALSE(s.paste_last_hotkey.has_value());
         EXPECT_EQ(w["paste_last_hotkey"], Value(nullptr));
       }},
      {"integer volumes read as floats", R"({"sound_effect_volume": 7, "recording_duck_volume": 1})",
       [](const AppSettings& s, const Value&) {
         EXPECT_EQ(s.sound_effect_volume, 7.0F);
         EXPECT_EQ(s.recording_duck_volume, 1.0F);
       }},
      {"empty microphone name is a name", R"({"microphone": ""})",
       [](const AppSettings& s, const Value&) { EXPECT_EQ(s.microphone, ""); }},
      {"present migrations used exactly", R"({"migrations": []})",
       [](const AppSettings& s, const Value& w) {
         EXPECT_TRUE(s.migrations.empty());
         EXPECT_EQ(w["migrations"], Value::array());
       }},
      {"empty lists not written", R"({"vocabulary": [], "replacements": []})",
       [](const AppSettings&, const Value& w) {
         EXPECT_FALSE(w.contains("vocabulary"));
         EXPECT_FALSE(w.contains("replacements"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_text = AppSettings::from_json(std::string_view(c.json));
    ASSERT_TRUE(from_text.has_value()) << from_text.error().text();
    auto from_value = AppSettings::from_json(Value::parse(c.json));
    ASSERT_TRUE(from_value.has_value()) << from_value.error().text();
    EXPECT_EQ(*from_text, *from_value);
    auto written = from_text->to_json_value();
    ASSERT_TRUE(written.has_value());
    c.check(*from_text, *written);
    // What the writer gives reads back as the same record.
    auto again = AppSettings::from_json(*written);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(again->to_json_value().value(), *written);
  }
}

TEST(AppSettings, ReadingFailures) {
  const struct {
    const char* name;
    const char* json;
    const char* message;
    const char* path;
  } cases[] = {
      {"both names of keyboard_language",
       R"({"keyboard_language": {}, "keyboard_model_switching": {}})",
       "duplicate field `keyboard_language`", "."},
      {"a field twice in the text", R"({"sound_effects": true, "sound_effects": true})",
       "duplicate field `sound_effects`", "."},
      {"null dictation shortcut", R"({"dictation_hotkey": null})", nullptr, "dictation_hotkey"},
      {"null cancel shortcut", R"({"cancel_hotkey": null})", nullptr, "cancel_hotkey"},
      {"null for a bool", R"({"double_tap_lock": null})",
       "invalid type: null, expected a boolean", "double_tap_lock"},
      {"word outside its set", R"({"sound_theme": "loud"})", nullptr, "sound_theme"},
      {"nested failure names its path", R"({"meetings": {"calendar": {"lead_minutes": 256}}})",
       nullptr, "meetings.calendar.lead_minutes"},
      {"not an object", R"("settings")",
       "invalid type: string \"settings\", expected struct AppSettings", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = AppSettings::from_json(std::string_view(c.json));
    ASSERT_FALSE(got.has_value());
    if (c.message) {
      EXPECT_EQ(got.error().message(), c.message);
    }
    // The parsed-value route names the path the lenient reader removes; a value holds a key
    // once, so only the two names of one field can still collide there.
    if (std::string_view(c.name) != "a field twice in the text") {
      auto from_value = AppSettings::from_json(Value::parse(c.json));
      ASSERT_FALSE(from_value.has_value());
      EXPECT_EQ(from_value.error().path_text(), c.path);
    }
  }
}

}  // namespace
}  // namespace tavrin::app_settings
