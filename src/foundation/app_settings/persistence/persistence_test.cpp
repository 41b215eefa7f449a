#include "app_settings/persistence/persistence.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "app_settings/normalize.hpp"
#include "base/log.hpp"
#include "durable/durable.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::app_settings::persistence {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

constexpr const char* kInvalid = "invalid setting; using its default in memory";

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "settings.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) { return support::read_file(path); }
  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> names() const { return names(dir_); }

  fs::path dir_;
  fs::path path_;
};

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return durable::base16_lower(digest);
}

std::vector<std::string> top_level_keys(const std::string& text) {
  std::vector<std::string> keys;
  const Value object = Value::parse(text);
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(SettingsFile, DefaultRecordRoundTrip) {
  const fs::path folder = dir_ / "new" / "data";
  const fs::path path = folder / "settings.json";
  ASSERT_TRUE(save_settings(AppSettings::default_(), path, {}).has_value());

  const std::string text = read(path);
  EXPECT_TRUE(text.starts_with("{\n  \"release_microphone_while_idle\": false,\n  \"sound_effects\": true,\n"
                               "  \"sound_effect_volume\": 0.5,\n"))
      << text;
  EXPECT_NE(text.find("\n  \"recording_duck_volume\": 0.2,\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  ]\n}")) << "migrations last, no line feed after the brace";
  EXPECT_EQ(top_level_keys(text), (std::vector<std::string>{
                                      "release_microphone_while_idle", "sound_effects",
                                      "sound_effect_volume", "sound_theme", "microphone",
                                      "avoid_bluetooth_microphone", "recording_audio_behavior",
                                      "recording_duck_volume", "pause_browser_media",
                                      "double_tap_lock", "double_tap_only", "shortcut_mode",
                                      "dictation_hotkey", "paste_last_hotkey", "cancel_hotkey",
                                      "second_dictation_hotkey", "show_dock_icon", "transcription",
                                      "language_detection", "keyboard_language", "agents",
                                      "history_retention", "meetings", "capture", "labs",
                                      "screenshots", "enable_on_launch", "paste_with_shift",
                                      "gnome_keyboard_shortcuts", "share_dictation_shortcut",
                                      "ui_language", "indicator_position", "updates", "migrations"}));
  // The first file of a data folder marks onboarding as pending.
  EXPECT_EQ(names(folder), (std::vector<std::string>{"onboarding-pending", "settings.json"}));

  auto back = read_lenient(text);
  EXPECT_FALSE(back.repaired);
  EXPECT_EQ(back.settings, AppSettings::default_());
  auto loaded = load_and_normalize(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->changed);
  ASSERT_TRUE(save_settings(loaded->settings, path, {}).has_value());
  EXPECT_EQ(read(path), text);
}

TEST_F(SettingsFile, DamagedInputFallsBackEntryByEntry) {
  using Check = std::function<void(const AppSettings&)>;
  const struct {
    const char* name;
    const char* json;
    std::vector<std::string> warned_keys;  // of "invalid setting; using its default in memory"
    bool changed;
    Check check;
  } cases[] = {
      {"empty object", "{}", {}, false,
       [](const AppSettings& s) { EXPECT_EQ(s, AppSettings::default_()); }},
      {"array", "[]", {"$"}, false,
       [](const AppSettings& s) { EXPECT_EQ(s, AppSettings::default_()); }},
      {"not JSON", "{\"sound_effects\": fal", {"$"}, false,
       [](const AppSettings& s) { EXPECT_EQ(s, AppSettings::default_()); }},
      {"one bad meetings value",
       R"({"meetings": {"enabled": "yes", "live_transcript": true, "summaries": "off"}})",
       {"meetings.enabled"}, false,
       [](const AppSettings& s) {
         EXPECT_TRUE(s.meetings.enabled);
         EXPECT_TRUE(s.meetings.live_transcript);
         EXPECT_EQ(s.meetings.summaries, MeetingSummaries::off);
       }},
      {"two bad entries",
       R"({"sound_effects": 1, "replacements": [{"matched_phrase": "a"}, {"output": 5}], "double_tap_lock": false})",
       {"sound_effects", "replacements[1].output"}, false,
       [](const AppSettings& s) {
         EXPECT_TRUE(s.sound_effects);
         EXPECT_FALSE(s.double_tap_lock);
         EXPECT_EQ(s.replacements, (std::vector<TextReplacement>{{"a", ""}, {"", ""}}));
       }},
      {"duck volume out of range", R"({"recording_duck_volume": 1.5})", {"recording_duck_volume"}, false,
       [](const AppSettings& s) { EXPECT_EQ(s.recording_duck_volume, 0.2F); }},
      {"both names of keyboard_language",
       R"({"sound_effects": false, "keyboard_language": {"enabled": true}, "keyboard_model_switching": {}})",
       {"keyboard_model_switching"}, false,
       [](const AppSettings& s) {
         EXPECT_FALSE(s.sound_effects);
         EXPECT_TRUE(s.keyboard_language.enabled);
       }},
      {"left-click dictation shortcut, even with mouse shortcuts on",
       R"({"labs": {"mouse_shortcuts": true}, "dictation_hotkey": {"keys": [{"code": 32768, "label": "Mouse 1"}]}})",
       {}, true,
       [](const AppSettings& s) {
         EXPECT_EQ(s.dictation_hotkey, default_dictation_hotkey());
         EXPECT_FALSE(s.mouse_shortcut_notice);
       }},
      {"mouse button kept while mouse shortcuts are on",
       R"({"labs": {"mouse_shortcuts": true}, "second_dictation_hotkey": {"keys": [{"modifier": "shift"}, {"code": -32768, "label": "mouse1"}]}})",
       {}, false,
       [](const AppSettings& s) { EXPECT_TRUE(s.second_dictation_hotkey.has_value()); }},
      {"mouse button reset while mouse shortcuts are off",
       R"({"second_dictation_hotkey": {"keys": [{"modifier": "shift"}, {"code": -32766, "label": "Mouse 3"}]}})",
       {}, true,
       [](const AppSettings& s) {
         EXPECT_FALSE(s.second_dictation_hotkey.has_value());
         EXPECT_TRUE(s.mouse_shortcut_notice);
       }},
      {"double tap only needs the lock", R"({"double_tap_lock": false, "double_tap_only": true})", {}, true,
       [](const AppSettings& s) { EXPECT_FALSE(s.double_tap_only); }},
      {"unsupported transcription language is persisted", R"({"transcription": {"language": "ja"}})", {"transcription"},
       true, [](const AppSettings& s) { EXPECT_EQ(s.transcription.language, "et"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(path_, c.json);
    base::log::Capture log;
    auto loaded = load_and_normalize(path_);
    ASSERT_TRUE(loaded.has_value());
    std::vector<std::string> warned;
    for (const auto& event : log.find(kInvalid)) warned.push_back(event.field("key").value_or("?"));
    EXPECT_EQ(warned, c.warned_keys);
    EXPECT_EQ(loaded->changed, c.changed);
    c.check(loaded->settings);
    EXPECT_EQ(read(path_), c.json) << "loading never rewrites the file itself";
  }
}

TEST_F(SettingsFile, LoadingLogsWhatItRepairs) {
  write(path_, R"({"dictation_hotkey": {"keys": [{"code": 32768, "label": "Mouse 1"}]}, "mouse_shortcut_notice": true})");
  base::log::Capture log;
  ASSERT_TRUE(load_and_normalize(path_).has_value());
  EXPECT_EQ(log.find("replaced a left-click dictation shortcut with the default").size(), 1U);
  // The notice stands, so the reason is logged on every load although nothing is reset now.
  EXPECT_EQ(log.find("reset mouse-button shortcuts: Labs › Mouse shortcuts is off").size(), 1U);

  fs::remove(path_);
  base::log::Capture quiet;
  auto missing = load_and_normalize(path_);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->changed);
  EXPECT_TRUE(quiet.events().empty());
}

TEST_F(SettingsFile, DamagedFileIsCopiedOnceBeforeItIsReplaced) {
  const std::string damaged = "{\"sound_effects\": tru";
  const fs::path copy = dir_ / ("settings.json.unreadable-" + sha256_hex(damaged));
  for (int round = 0; round < 2; ++round) {
    write(path_, damaged);
    base::log::Capture log;
    ASSERT_TRUE(save_settings(AppSettings::default_(), path_, {}).has_value());
    EXPECT_EQ(log.find("preserved original settings before saving repaired settings").size(), 1U);
    EXPECT_EQ(names(), (std::vector<std::string>{"settings.json", copy.filename().string()}));
    EXPECT_EQ(read(copy), damaged);
    struct stat info{};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_TRUE(AppSettings::from_json(read(path_)).has_value());
  }

  // A readable file is replaced without a copy.
  fs::remove(copy);
  ASSERT_TRUE(save_settings(AppSettings::default_(), path_, {}).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{"settings.json"}));

  // A repaired value counts as damage too: the file would lose it.
  write(path_, R"({"recording_duck_volume": 1.5})");
  ASSERT_TRUE(save_settings(AppSettings::default_(), path_, {}).has_value());
  EXPECT_EQ(names().size(), 2U);
}

TEST_F(SettingsFile, ForeignCopyOfTheSameNameStopsTheSave) {
  const std::string damaged = "[1, 2]";
  const fs::path copy = dir_ / ("settings.json.unreadable-" + sha256_hex(damaged));
  write(path_, damaged);
  write(copy, "[1, 2");
  auto saved = save_settings(AppSettings::default_(), path_, {});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "settings backup is incomplete: " + copy.string());
  EXPECT_EQ(read(path_), damaged);
  EXPECT_EQ(read(copy), "[1, 2");
}

TEST_F(SettingsFile, SaveChecksBeforeTouchingAnything) {
  AppSettings settings;
  settings.recording_duck_volume = 2;
  const fs::path folder = dir_ / "missing";
  auto saved = save_settings(settings, folder / "settings.json", {});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "recording_duck_volume must be between 0 and 1");
  EXPECT_FALSE(fs::exists(folder));

  auto no_parent = save_settings(AppSettings{}, "settings.json", {});
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(no_parent.error().message(), "settings path has no parent");
}

// An older file that needs every conversion: loading writes it back once in today's form, and
// loading again leaves it as it is.
TEST_F(SettingsFile, LegacyFileIsConvertedOnce) {
  const std::string legacy = R"({
    "history_retention": "week",
    "dictation_hotkey": {"modifiers": {"control": true, "option": "left"}, "key": null},
    "transcription": {"model": "parakeet", "language": "en", "recognition_hints": "Tavrin, Kivra; RozoDedu"},
    "transcription_recents": [{"recognition_hints": "Marvex"}],
    "ui_language": "de",
    "keyboard_model_switching": {"enabled": true, "mappings": {"com.apple.keylayout.Russian": "ru", "com.apple.keylayout.Japanese": "ja"}},
    "labs": {"language_detection": true},
    "agents": {"codex": {"added": true}, "cursor": {"added": true, "command": "agent acp"}},
    "dictation_processing": {"default_mode": {"replacements": [], "post_processing": {"enabled": false}}},
    "text_replacements": [["teh", "the"], [" ", "blank"], ["recieve", "receive"]],
    "meetings": {"summarize_with_apple_intelligence": false, "summarize_with_rozodedu": true},
    "migrations": ["tavrin-identity"]
  })";
  write(path_, legacy);
  base::log::Capture log;
  auto first = load_settings(path_, {});
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(log.find(kInvalid).empty());

  const AppSettings& s = *first;
  EXPECT_EQ(s.history_retention, HistoryRetention::forever);
  EXPECT_EQ(s.meetings.summaries, MeetingSummaries::agent);
  EXPECT_EQ(s.meetings.agent, Agent::codex);
  EXPECT_EQ(s.replacements, (std::vector<TextReplacement>{{"teh", "the"}, {"recieve", "receive"}}));
  EXPECT_TRUE(s.language_detection);
  EXPECT_EQ(s.keyboard_language.mappings, (std::map<std::string, std::string>{{"com.apple.keylayout.Russian", "ru"}}));
  EXPECT_EQ(s.ui_language, "en");
  EXPECT_EQ(log.find("the interface language is no longer offered; using English").size(), 1U);
  std::vector<std::string> terms;
  for (const SavedEntry& entry : s.vocabulary) terms.push_back(entry.term());
  EXPECT_EQ(terms, (std::vector<std::string>{"Tavrin", "Kivra", "RozoDedu", "Marvex"}));
  EXPECT_EQ(s.migrations, (std::vector<std::string>{
                              "tavrin-identity", "history-keep-forever", "meeting-summaries-choice",
                              "meetings-own-agent", "replace-words-in-general",
                              "language-detection-setting", "keyboard-language",
                              "estonian-interface-default", "interface-languages-et-en-ru",
                              "keyboard-layout-names"}));

  const std::string written = read(path_);
  ASSERT_NE(written, legacy);
  for (const char* gone : {"keyboard_model_switching", "dictation_processing", "text_replacements",
                           "transcription_recents", "recognition_hints", "summarize_with",
                           "\"added\"", "\"modifiers\"", "\"language_detection\": true,\n    \"groups\""}) {
    EXPECT_EQ(written.find(gone), std::string::npos) << gone;
  }
  EXPECT_NE(written.find("\"dictation_hotkey\": {\n    \"keys\": ["), std::string::npos);
  EXPECT_NE(written.find("\"command\": \"agent acp\""), std::string::npos);

  auto second = load_settings(path_, {});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, s);
  EXPECT_EQ(read(path_), written);
  EXPECT_EQ(names(), (std::vector<std::string>{"settings.json"}));
}

// Damage in an older file keeps the load from writing; the next save keeps a copy of the file
// and writes today's form, which the next load leaves alone.
TEST_F(SettingsFile, DamagedLegacyFileWaitsForTheNextSave) {
  const std::string legacy =
      R"({"meetings": {"recording_indicator_corner": "off", "calendar": {"lead_minutes": 256, "remind": false}},)"
      R"( "history_retention": "week", "migrations": []})";
  write(path_, legacy);
  base::log::Capture log;
  auto loaded = load_settings(path_, {});
  ASSERT_TRUE(loaded.has_value());
  std::vector<std::string> warned;
  for (const auto& event : log.find(kInvalid)) warned.push_back(event.field("key").value_or("?"));
  EXPECT_EQ(warned, (std::vector<std::string>{"meetings.recording_indicator_corner",
                                              "meetings.calendar.lead_minutes"}));
  EXPECT_EQ(loaded->meetings.recording_indicator_corner, MeetingIndicatorCorner::top_right);
  EXPECT_EQ(loaded->meetings.calendar.lead_minutes, 1);
  EXPECT_FALSE(loaded->meetings.calendar.remind);
  EXPECT_EQ(loaded->history_retention, HistoryRetention::forever);
  EXPECT_EQ(read(path_), legacy);

  ASSERT_TRUE(save_settings(*loaded, path_, {}).has_value());
  const std::string written = read(path_);
  EXPECT_EQ(names().size(), 2U) << "the damaged file is kept beside the new one";
  auto again = load_settings(path_, {});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *loaded);
  EXPECT_EQ(read(path_), written);
}

TEST_F(SettingsFile, SymlinkedFileStaysALink) {
  const fs::path real = dir_ / "elsewhere" / "real.json";
  fs::create_directories(real.parent_path());
  write(real, "{}");
  fs::create_symlink(real, path_);
  AppSettings settings;
  settings.sound_effects = false;
  ASSERT_TRUE(save_settings(settings, path_, {}).has_value());
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(AppSettings::from_json(read(real)).value(), settings);
  EXPECT_EQ(names(), (std::vector<std::string>{"elsewhere", "settings.json"}));
  EXPECT_EQ(names(real.parent_path()), (std::vector<std::string>{"real.json"}));
}

TEST_F(SettingsFile, PolicyHiddenValuesStayInTheFile) {
  const policy::PolicyFlags flags = policy::DISABLE_MEETINGS | policy::DISABLE_AGENT_PROCESSING;
  write(path_, R"({"meetings": {"enabled": true, "summaries": "agent"}, "history_retention": "week", "migrations": ["meeting-summaries-choice"]})");
  auto loaded = load_settings(path_, flags);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->meetings.enabled);
  EXPECT_EQ(loaded->meetings.summaries, MeetingSummaries::off);
  // The load wrote the migrations back, and with them the values the policy hides.
  auto stored = AppSettings::from_json(read(path_));
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->meetings.enabled);
  EXPECT_EQ(stored->history_retention, HistoryRetention::forever);
  EXPECT_EQ(stored->meetings.summaries, MeetingSummaries::agent);

  fs::remove(path_);
  AppSettings off;
  off.meetings.enabled = false;
  ASSERT_TRUE(save_settings(off, path_, policy::DISABLE_MEETINGS).has_value());
  EXPECT_TRUE(AppSettings::from_json(read(path_))->meetings.enabled) << "no stored file: the default";
  ASSERT_TRUE(save_settings(off, path_, {}).has_value());
  EXPECT_FALSE(AppSettings::from_json(read(path_))->meetings.enabled) << "no policy: as given";
}

TEST_F(SettingsFile, ConcurrentEditsKeepEveryChange) {
  ASSERT_TRUE(save_settings(AppSettings{}, path_, {}).has_value());
  constexpr int kRounds = 20;
  auto edit = [&](std::function<void(AppSettings&, int)> change) {
    for (int i = 1; i <= kRounds; ++i) {
      auto saved = update_settings(path_, [&](AppSettings& s) {
        change(s, i);
        return true;
      }, {});
      ASSERT_TRUE(saved.has_value()) << saved.error().alternate();
    }
  };
  std::thread a(edit, [](AppSettings& s, int i) { s.microphone = "mic " + std::to_string(i); });
  std::thread b(edit, [](AppSettings& s, int i) { s.replacements.push_back({std::to_string(i), "x"}); });
  a.join();
  b.join();

  auto stored = AppSettings::from_json(read(path_));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->microphone, "mic 20");
  EXPECT_EQ(stored->replacements.size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(names(), (std::vector<std::string>{"onboarding-pending", "settings.json"}));

  // A change that changes nothing saves nothing.
  const std::string before = read(path_);
  auto unchanged = update_settings(path_, [](AppSettings&) { return false; }, {});
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_FALSE(*unchanged);
  EXPECT_EQ(read(path_), before);
}

// Layouts mapped under their group's display name before layouts were known by their rules'
// name are found again: the system's keyboard data names "German" "de". Once converted, a display
// name saved later (a server that does not tell the rules' names) is left alone.
TEST_F(SettingsFile, LayoutMappingsUnderDisplayNamesMoveToLayoutNamesOnce) {
  write(path_, R"j({"keyboard_language": {"enabled": true, "mappings": {)j"
               R"j("German": "de", "English (US)": {"language": "en"}, "us": "et", "Layout of my own": "ru"}},)j"
               R"j( "migrations": ["keyboard-language"]})j");
  auto first = load_settings(path_, {});
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->keyboard_language.enabled);
  EXPECT_EQ(first->keyboard_language.mappings,
            (std::map<std::string, std::string>{{"de", "de"}, {"us", "et"}, {"Layout of my own", "ru"}}));
  EXPECT_NE(std::ranges::find(first->migrations, "keyboard-layout-names"), first->migrations.end());
  EXPECT_EQ(AppSettings::from_json(read(path_))->keyboard_language, first->keyboard_language);

  AppSettings later = *first;
  later.keyboard_language.mappings["German"] = "ru";
  ASSERT_TRUE(save_settings(later, path_, {}).has_value());
  auto second = load_settings(path_, {});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->keyboard_language.mappings.at("German"), "ru");
  EXPECT_EQ(second->keyboard_language.mappings.at("de"), "de");
}

TEST_F(SettingsFile, IdentityMigrationIsRecordedAndSaved) {
  AppSettings settings;
  settings.migrations = {"history-keep-forever"};
  ASSERT_TRUE(record_identity_migration(settings, path_).has_value());
  EXPECT_EQ(settings.migrations, (std::vector<std::string>{"history-keep-forever", "tavrin-identity"}));
  EXPECT_EQ(AppSettings::from_json(read(path_))->migrations, settings.migrations);
}

TEST(RemoveAtPath, RemovesTheDeepestEntryThatExists) {
  using base::json::Segment;
  const struct {
    const char* name;
    const char* json;
    std::vector<Segment> path;
    bool removed;
    const char* after;
  } cases[] = {
      {"empty path", R"({"a": 1})", {}, false, R"({"a":1})"},
      {"member", R"({"a": 1, "b": 2})", {Segment::of_key("a")}, true, R"({"b":2})"},
      {"missing member", R"({"a": 1})", {Segment::of_key("x")}, false, R"({"a":1})"},
      {"nested member", R"({"a": {"b": 1, "c": 2}})", {Segment::of_key("a"), Segment::of_key("b")}, true,
       R"({"a":{"c":2}})"},
      {"missing nested member drops its parent", R"({"a": {"c": 2}})",
       {Segment::of_key("a"), Segment::of_key("b")}, true, R"({})"},
      {"array element", R"({"a": [1, 2, 3]})", {Segment::of_key("a"), Segment::of_index(1)}, true,
       R"({"a":[1,3]})"},
      {"index past the end drops the array", R"({"a": [1]})", {Segment::of_key("a"), Segment::of_index(4)}, true,
       R"({})"},
      {"path past a scalar drops it", R"({"a": 1, "b": 2})", {Segment::of_key("a"), Segment::of_key("x")}, true,
       R"({"b":2})"},
      {"member of an element", R"([{"a": 1, "b": 2}])", {Segment::of_index(0), Segment::of_key("b")}, true,
       R"([{"a":1}])"},
      {"index into an object", R"({"a": 1})", {Segment::of_index(0)}, false, R"({"a":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value value = Value::parse(c.json);
    EXPECT_EQ(remove_at_path(value, c.path), c.removed);
    EXPECT_EQ(value.dump(), c.after);
  }
}

}  // namespace
}  // namespace tavrin::app_settings::persistence
