#include "control/settings/reports.hpp"

#include <gtest/gtest.h>

#include "app_settings/setting_key_index.hpp"

namespace tavrin::control::settings {
namespace {

using base::json::Value;

Value settings_json(const app_settings::AppSettings& settings = {}) { return settings.to_json_value().value(); }

SettingValue report(std::string_view key, const Value& json, policy::PolicyFlags flags = {}) {
  return setting_value(*find_setting(key), json, flags);
}

TEST(SettingReports, LabsIndex) {
  EXPECT_EQ(app_settings::setting_key_index("capture.replay_hotkey"), 36);
  EXPECT_EQ(app_settings::setting_key_index("labs.annotate_replay"), 36);
  EXPECT_EQ(app_settings::setting_key_index("labs.playground"), 0);
  EXPECT_EQ(app_settings::setting_key_index("paste_with_shift"), 2);
  EXPECT_EQ(app_settings::setting_key_index("labs"), 255);
  EXPECT_EQ(app_settings::setting_key_index("capture.hotkey"), 255);
}

TEST(SettingReports, ValuesByKind) {
  app_settings::AppSettings settings;
  settings.meetings.calendar.lead_minutes = 2;
  settings.paste_last_hotkey.reset();
  const Value json = settings_json(settings);

  const auto lead = report("meetings.calendar.lead_minutes", json);
  EXPECT_EQ(lead.value, Value("2"));
  EXPECT_EQ(lead.kind, "choice");
  EXPECT_EQ(lead.choices, (std::vector<std::string>{"0", "1", "2", "5"}));

  const auto enabled = report("meetings.enabled", json);
  EXPECT_EQ(enabled.value, Value(true));
  EXPECT_TRUE(enabled.choices.empty());
  const auto written = base::json::write_value(enabled).value();
  EXPECT_FALSE(written.contains("choices"));

  EXPECT_EQ(report("dictation_hotkey", json).value, Value("option"));
  EXPECT_EQ(report("cancel_hotkey", json).value, Value("esc"));
  EXPECT_EQ(report("paste_last_hotkey", json).value, Value(nullptr));

  Value damaged = json;
  damaged["dictation_hotkey"] = Value{{"keys", "not a list"}};
  const auto unreadable = report("dictation_hotkey", damaged);
  EXPECT_EQ(unreadable.value, Value(nullptr));
  EXPECT_EQ(unreadable.kind, "shortcut");

  Value missing = json;
  missing.erase("labs");
  EXPECT_EQ(report("labs.live_chapters", missing).value, Value(nullptr));
}

TEST(SettingReports, WritabilityUnderPolicy) {
  const Value json = settings_json();
  EXPECT_FALSE(report("transcription.model", json).writable);
  EXPECT_FALSE(report("meetings.calendar.connected", json).writable);

  const auto annotate = policy::DISABLE_ANNOTATE;
  EXPECT_FALSE(report("capture.enabled", json, annotate).writable);
  EXPECT_FALSE(report("capture.replay_hotkey", json, annotate).writable);
  EXPECT_FALSE(report("labs.annotate_replay", json, annotate).writable);
  EXPECT_TRUE(report("capture.hotkey", json, annotate).writable);
  EXPECT_TRUE(report("labs.copy_only", json, annotate).writable);

  std::size_t locked = 0;
  for (const auto* spec : all_settings()) {
    const auto value = setting_value(*spec, json, policy::DISABLE_LABS);
    if (app_settings::setting_key_index(spec->key) != 255) {
      EXPECT_FALSE(value.writable) << spec->key;
      ++locked;
    }
  }
  EXPECT_EQ(locked, 38U) << "the 37 feature keys and the replay shortcut";
  EXPECT_TRUE(report("capture.enabled", json, policy::DISABLE_LABS).writable);
  EXPECT_FALSE(report("meetings.enabled", json, policy::DISABLE_MEETINGS).writable);
}

TEST(SettingReports, AvailabilityOnThisSystem) {
  const Value json = settings_json();
  EXPECT_TRUE(report("enable_on_launch", json).available);
  EXPECT_TRUE(report("paste_with_shift", json).available);
  EXPECT_TRUE(report("gnome_keyboard_shortcuts", json).available);
  EXPECT_TRUE(report("meetings.enabled", json).available);
  EXPECT_FALSE(report("share_dictation_shortcut", json).available);
  EXPECT_FALSE(report("show_dock_icon", json).available);
  EXPECT_TRUE(report("meetings.calendar.remind", json).available);
  EXPECT_EQ(requirement_of("meetings.calendar.remind"), "calendar");
  EXPECT_EQ(requirement_of("meetings.enabled"), "meetings");
  EXPECT_EQ(requirement_of("sound_theme"), std::nullopt);

  const auto all = capabilities();
  ASSERT_EQ(all.size(), 12U);
  EXPECT_EQ(all.begin()->first, "browser_call_sites");
  EXPECT_EQ(all.rbegin()->first, "terminal_paste");
  EXPECT_FALSE(platform_has("Meetings"));
}

TEST(SettingReports, ChangeabilityChecksInOrder) {
  const labs::Offering linux_{.macos = false, .development = false, .replay = false};
  struct Row {
    const char* key;
    policy::PolicyFlags flags;
    const char* code;  // nullptr: may be changed
    const char* message;
  };
  const Row rows[] = {
      {"labs.annotate_replay", policy::DISABLE_ANNOTATE | policy::DISABLE_LABS, "managed",
       "`labs.annotate_replay` can't be changed: Annotate is managed by your organization"},
      {"paste_with_shift", policy::DISABLE_LABS, "managed",
       "`paste_with_shift` can't be changed: Labs features are managed by your organization"},
      {"labs.playground", {}, "unsupported", "`labs.playground` belongs to a Labs feature that only dev builds have"},
      {"capture.replay_hotkey", {}, "unsupported",
       "`capture.replay_hotkey` belongs to a Labs feature this OS doesn't have"},
      {"capture.enabled", policy::DISABLE_ANNOTATE, "managed",
       "`capture.enabled` can't be changed: Annotate is managed by your organization"},
      {"meetings.enabled", policy::DISABLE_MEETINGS, "managed",
       "`meetings.enabled` can't be changed: Meetings are managed by your organization"},
      {"share_dictation_shortcut", {}, "unsupported",
       "`share_dictation_shortcut` does nothing on this OS: it needs share_shortcut, which Tavrin has only "
       "elsewhere"},
      {"labs.hide_menu_bar_icon", {}, "unsupported",
       "`labs.hide_menu_bar_icon` does nothing on this OS: it needs dock_icon, which Tavrin has only elsewhere"},
      {"labs.skip_pauses", {}, nullptr, nullptr},
      {"enable_on_launch", {}, nullptr, nullptr},
      {"not.a.key", {}, nullptr, nullptr},
  };
  for (const auto& row : rows) {
    auto got = check_changeable(row.key, row.flags, linux_);
    if (row.code == nullptr) {
      EXPECT_TRUE(got) << row.key << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got) << row.key;
      EXPECT_EQ(got.error().code, std::string_view(row.code)) << row.key;
      EXPECT_EQ(got.error().message, row.message);
    }
  }
  const labs::Offering mac{.macos = true, .development = true, .replay = false};
  EXPECT_EQ(check_changeable("labs.skip_pauses", {}, mac).error().message,
            "`labs.skip_pauses` belongs to a Labs feature this OS doesn't have");
}

TEST(SettingReports, SwitchedOnLabsLeaveOutThePlaygroundAndUnofferedFeatures) {
  app_settings::AppSettings settings;
  settings.labs.playground = true;
  settings.labs.copy_only = true;
  settings.labs.annotate_replay = true;
  settings.paste_with_shift = true;
  const labs::Offering dev{.macos = false, .development = true, .replay = false};
  EXPECT_EQ(switched_on_labs(settings, dev), (std::vector<std::string>{"terminal-paste", "copy-only"}));
  const labs::Offering replay{.macos = false, .development = true, .replay = true};
  EXPECT_EQ(switched_on_labs(settings, replay).back(), "annotate-replay");
}

}  // namespace
}  // namespace tavrin::control::settings
