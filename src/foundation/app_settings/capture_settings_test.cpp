#include "app_settings/capture_settings.hpp"

#include <gtest/gtest.h>

#include "keyboard/fake_layout.hpp"

namespace tavrin::app_settings {
namespace {

namespace json = base::json;

constexpr const char* kDefaultCapture =
    R"({"enabled":false,"hotkey":{"keys":[{"modifier":"option","side":"any"},{"modifier":"shift","side":"any"},{"code":1,"label":"S"}]},)"
    R"("replay_hotkey":null,"folder":null,"media_days":7,"bundle_days":30,"show_overlays_in_recordings":false})";
constexpr const char* kDefaultScreenshots =
    R"({"hotkey":{"keys":[{"modifier":"shift","side":"any"},{"modifier":"command","side":"any"},{"code":21,"label":"4"}]},"folder":null})";

std::string compact(const auto& record) { return json::write_text(record, json::Style::compact).value(); }

TEST(CaptureSettings, DefaultsAndTheirJson) {
  EXPECT_EQ(compact(CaptureSettings{}), kDefaultCapture);
  EXPECT_EQ(compact(ScreenshotSettings{}), kDefaultScreenshots);
  EXPECT_EQ(compact(json::read_text<CaptureSettings>("{}").value()), kDefaultCapture);
  EXPECT_EQ(compact(json::read_text<ScreenshotSettings>("[]").value()), kDefaultScreenshots);

  // Building the defaults never asks the layout: the capture key, labelled with a letter, is
  // matched on the layout's key for it when the tap resolves it; the screenshot key never is.
  keyboard::ScopedLayout layout({{U's', 7}, {U'4', 99}});
  EXPECT_EQ(CaptureSettings{}.hotkey.key, (hotkeys::HotkeyKey{1, "S"}));
  EXPECT_EQ(json::read_text<CaptureSettings>(R"({"enabled": true})")->hotkey.key->code, 1);
  EXPECT_EQ(hotkeys::resolve_binding(CaptureSettings{}.hotkey).key_code, 7);
  EXPECT_EQ(hotkeys::resolve_binding(ScreenshotSettings{}.hotkey).key_code, 21);
}

TEST(CaptureSettings, ReadsMembersByTheirForms) {
  auto nulls = json::read_text<CaptureSettings>(
      R"({"media_days": null, "bundle_days": null, "replay_hotkey": null, "folder": "~/Captures"})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(nulls->media_days, std::nullopt);
  EXPECT_EQ(nulls->bundle_days, std::nullopt);
  EXPECT_EQ(nulls->replay_hotkey, std::nullopt);
  EXPECT_EQ(nulls->folder, "~/Captures");
  EXPECT_EQ(compact(*nulls),
            R"({"enabled":false,"hotkey":{"keys":[{"modifier":"option","side":"any"},{"modifier":"shift","side":"any"},{"code":1,"label":"S"}]},)"
            R"("replay_hotkey":null,"folder":"~/Captures","media_days":null,"bundle_days":null,"show_overlays_in_recordings":false})");

  auto zero = json::read_text<CaptureSettings>(R"({"media_days": 0, "bundle_days": 4294967295})");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->media_days, 0u);
  EXPECT_EQ(zero->bundle_days, 4294967295u);

  auto unknown = json::read_text<CaptureSettings>(R"({"enabled": true, "extra": [[{"a": 1}], {}]})");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(unknown->enabled);
  EXPECT_EQ(compact(*unknown).find("extra"), std::string::npos);

  auto legacy = json::read_text<CaptureSettings>(
      R"({"hotkey": {"modifiers": {"command": "left"}, "key": {"code": 1, "label": "S"}}, "replay_hotkey": {"keys": [{"code": 96, "label": "F5"}]}})");
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(compact(*legacy),
            R"({"enabled":false,"hotkey":{"keys":[{"modifier":"command","side":"left"},{"code":1,"label":"S"}]},)"
            R"("replay_hotkey":{"keys":[{"code":96,"label":"F5"}]},"folder":null,"media_days":7,"bundle_days":30,)"
            R"("show_overlays_in_recordings":false})");

  auto pair = json::read_text<ScreenshotSettings>(R"([{"keys": [{"code": 21, "label": "4"}]}, "/tmp/shots"])");
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->folder, "/tmp/shots");
  EXPECT_EQ(pair->hotkey, (hotkeys::Hotkey{{}, hotkeys::HotkeyKey{21, "4"}}));
}

TEST(CaptureSettings, Failures) {
  const struct {
    const char* name;
    const char* json;
    const char* error;
  } capture[] = {
      {"fractional days", R"({"media_days": 7.5})", "invalid type: floating point `7.5`, expected u32"},
      {"negative days", R"({"media_days": -1})", "invalid value: integer `-1`, expected u32"},
      {"days beyond 32 bits", R"({"bundle_days": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"null hotkey", R"({"hotkey": null})", "invalid type: null, expected struct LegacyBinding"},
      {"null enabled", R"({"enabled": null})", "invalid type: null, expected a boolean"},
      {"null overlays", R"({"show_overlays_in_recordings": null})", "invalid type: null, expected a boolean"},
      {"rejected chord", R"({"replay_hotkey": {"keys": [{"modifier": "fn"}, {"modifier": "fn"}]}})", "fn appears twice"},
      {"folder not a string", R"({"folder": 5})", "invalid type: integer `5`, expected a string"},
      {"enabled twice", R"({"enabled": true, "enabled": true})", "duplicate field `enabled`"},
      {"a string for the record", R"("capture")", "invalid type: string \"capture\", expected struct CaptureSettings"},
      {"array too long", R"([false, {"keys": []}, null, null, 7, 30, false, 1])", "trailing characters"},
  };
  for (const auto& c : capture) {
    auto got = json::read_text<CaptureSettings>(c.json);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.error) << c.name;
  }
  auto three = json::read_text<ScreenshotSettings>(R"([{"keys": []}, null, 1])");
  ASSERT_FALSE(three.has_value());
  auto number = json::read_value<ScreenshotSettings>(json::Value(3));
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error().text(), "invalid type: integer `3`, expected struct ScreenshotSettings");
}

TEST(CaptureSettings, FolderThatIsNotUtf8CannotBeWritten) {
  ScreenshotSettings settings;
  settings.folder = "/home/\xFF";
  auto written = json::write_value(settings);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace tavrin::app_settings
