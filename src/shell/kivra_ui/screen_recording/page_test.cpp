#include "kivra_ui/screen_recording/page.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "durable/durable.hpp"
#include "desktop/i18n.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "kivra_ui/screen_recording/retention.hpp"
#include "policy/policy.hpp"
#include "support/nlohmann_json.hpp"
#include "support/scoped_env.hpp"

namespace tavrin::kivra_ui {
namespace {

namespace fs = std::filesystem;
using Element = control::developer::response::Element;

class ScreenRecordingPage : public ScratchWindowTest {
 protected:
  // Settings with the given capture members (a JSON object's inside, may be empty).
  void prepare(const std::string& capture) {
    support::write_file(data_ / "settings.json", R"({"ui_language": "en", "capture": {)" + capture + "}}");
  }
  // The window on the Screen recording pane, the host's capture status reported when asked.
  kivra::testing::Harness<DesktopWindowState>& show(bool status = true, bool replay = false) {
    auto state = attached();
    state.section = static_cast<std::uint8_t>(Pane::annotate);
    state.host_record.captures_folder_read = status;
    state.replay_supported = replay;
    harness_.emplace(std::move(state), [](DesktopWindowState& s) {
      return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, s);
    }, 1000, 2400);
    frame();
    return *harness_;
  }
  void frame() {
    harness_->runtime().request_rebuild();
    harness_->advance(1.0 / 60);
  }
  void press(std::string_view key) {
    harness_->click(key);
    frame();
  }
  DesktopWindowState& window() { return harness_->state(); }
  std::optional<Element> element(std::string_view key, std::string_view within = {}) {
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == key && (within.empty() || e.key_path.find(std::string(within) + "/") != std::string::npos)) return e;
    }
    return std::nullopt;
  }
  std::string text(std::string_view key, std::string_view within = {}) {
    const auto e = element(key, within);
    return e ? e->text : "(not shown)";
  }
  nlohmann::json file() { return nlohmann::json::parse(support::read_file(data_ / "settings.json")); }
  std::string digest() { return durable::sha256_text(support::read_file(data_ / "settings.json")); }

  support::ScopedEnv home_{"HOME", "/home/u"};
  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
};

// Off, the page holds the switch and the shortcut; on, it adds the permission, the overlays
// switch, the five steps with the shortcut's keys, and the storage rows.
TEST_F(ScreenRecordingPage, TurningCapturesOnSavesAndShowsHowItWorksAndStorage) {
  prepare(R"("enabled": false)");
  show();
  EXPECT_TRUE(element("enable"));
  EXPECT_TRUE(element("capture"));
  EXPECT_FALSE(element("how"));
  EXPECT_FALSE(element("storage"));
  EXPECT_FALSE(element("screen-recording"));
  EXPECT_NE(text("capture-shortcut").find("Saved for when Screen recording is on"), std::string::npos);
  EXPECT_NE(text("capture-enabled").find("Off. Tavrin records nothing and keeps no shortcut until you turn this on."),
            std::string::npos);

  press("capture-enabled");
  EXPECT_EQ(file()["capture"]["enabled"], true);
  EXPECT_TRUE(element("how"));
  EXPECT_TRUE(element("storage"));
  EXPECT_TRUE(element("capture-show-in-recordings"));
  for (const char* step : {"how-start", "how-draw", "how-pen", "how-stop", "how-paste"}) EXPECT_TRUE(element(step)) << step;
  // The default capture shortcut: Alt, Shift and S.
  EXPECT_EQ(text("how-start-keys"), "Alt Shift S");
  EXPECT_EQ(text("how-stop-keys"), text("how-start-keys"));
  EXPECT_EQ(text("how-pen-keys"), "Esc");
  EXPECT_FALSE(element("how-paste-keys"));
  EXPECT_NE(text("capture-shortcut").find("Tap to start and stop; hold while recording to draw"), std::string::npos);

  press("capture-enabled");
  EXPECT_EQ(file()["capture"]["enabled"], false);
  EXPECT_FALSE(element("how"));
}

// A press while a shortcut is being recorded ends the recording first.
TEST_F(ScreenRecordingPage, APressWhileAShortcutIsRecordedEndsTheRecordingFirst) {
  prepare("");
  show();
  window().recorder.phase = 1;
  window().recorder.slot = 2;
  press("capture-enabled");
  EXPECT_EQ(hosts_.main->count(host::ShellRequest::Kind::stop_recording_shortcut), 1U);
  EXPECT_EQ(window().recorder.phase, 0);
  EXPECT_EQ(file()["capture"]["enabled"], true);
}

// The capture shortcut taken by dictation: nothing is written, and the refusal shows under the
// switch, or as the window's error while the host has not reported the capture status.
TEST_F(ScreenRecordingPage, ATakenShortcutKeepsCapturesOffAndSaysWhy) {
  const std::string sentence =
      "Could not update Screen recording: The capture shortcut is already in use. Change it below before turning captures on.";
  for (const bool status : {true, false}) {
    SCOPED_TRACE(status ? "with the capture status" : "without it");
    prepare("");
    auto state = attached();
    auto settings = state.collect_settings();
    settings.capture.hotkey = settings.dictation_hotkey;
    ASSERT_TRUE(state.save_settings(settings));
    const auto before = digest();
    harness_.reset();
    show(status);
    press("capture-enabled");
    EXPECT_EQ(digest(), before);
    EXPECT_FALSE(window().saved.capture.enabled);
    if (status) {
      EXPECT_EQ(text("capture-error"), sentence);
      EXPECT_FALSE(window().error_text);
    } else {
      EXPECT_FALSE(element("capture-error"));
      EXPECT_EQ(window().error_text, sentence);
    }
  }
}

// A save that fails shows its error under the switch and keeps the window's copy.
TEST_F(ScreenRecordingPage, AFailedSaveShowsTheErrorAndKeepsTheCopy) {
  prepare("");
  show();
  fs::remove(data_ / "settings.json");
  fs::create_directories(data_ / "settings.json" / "inside");
  press("capture-enabled");
  EXPECT_FALSE(window().saved.capture.enabled);
  ASSERT_TRUE(window().error_text);
  EXPECT_EQ(text("capture-error"), "Could not update Screen recording: " + *window().error_text);
}

// The "Keep" choice: a stored pair that is no preset is appended and selected, and the
// description follows the stored days.
TEST_F(ScreenRecordingPage, TheKeepChoiceShowsAStoredPairThatIsNoPreset) {
  const struct {
    const char* name;
    const char* capture;
    const char* trigger;
    std::size_t options;
    const char* description;
  } cases[] = {
      {"a preset", R"("enabled": true, "media_days": 7, "bundle_days": 30)", "Video for 7 days", 3,
       "Video and audio go first; annotations are removed after 30 days"},
      {"14 and 60", R"("enabled": true, "media_days": 14, "bundle_days": 60)", "Video for 14 days", 4,
       "Video and audio go first; annotations are removed after 60 days"},
      {"none and 30", R"("enabled": true, "media_days": null, "bundle_days": 30)", "Forever", 4,
       "Video and audio go first; annotations are removed after 30 days"},
      {"14 and none", R"("enabled": true, "media_days": 14, "bundle_days": null)", "Video for 14 days", 4,
       "Video and audio go first; annotations stay until you remove them"},
      {"forever", R"("enabled": true, "media_days": null, "bundle_days": null)", "Forever", 3,
       "Annotations stay until you remove them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.capture);
    harness_.reset();
    show();
    EXPECT_EQ(text("capture-retention-menu-trigger"), c.trigger);
    EXPECT_NE(text("capture-retention").find(c.description), std::string::npos) << text("capture-retention");
    press("capture-retention-menu-trigger");
    ASSERT_TRUE(element("option0")) << "the choice opens";
    // The presets end with "Forever"; a pair that is none of them is appended after them.
    EXPECT_EQ(text("option" + std::to_string(c.options - 1)), c.options == 4 ? c.trigger : "Forever");
    EXPECT_FALSE(element("option" + std::to_string(c.options)));
    if (c.options == 4) {
      // The appended option only closes the choice.
      const auto before = digest();
      press("option3");
      EXPECT_FALSE(window().open_popup);
      EXPECT_EQ(digest(), before);
    }
  }
  // "Forever" keeps both fields none.
  press("capture-retention-menu-trigger");
  press("option2");
  EXPECT_FALSE(window().open_popup);
  EXPECT_TRUE(file()["capture"]["media_days"].is_null());
  EXPECT_TRUE(file()["capture"]["bundle_days"].is_null());
  press("capture-retention-menu-trigger");
  press("option1");
  EXPECT_EQ(file()["capture"]["media_days"], 30);
  EXPECT_EQ(file()["capture"]["bundle_days"], 90);
}

TEST(RetentionLabel, NamesThePresetsAndTheStoredVideoDays) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  using screen_recording::retention_label;
  EXPECT_EQ(retention_label(std::nullopt, std::nullopt), "Forever");
  EXPECT_EQ(retention_label(7U, 30U), "Video for 7 days");
  EXPECT_EQ(retention_label(30U, 90U), "Video for 30 days");
  EXPECT_EQ(retention_label(7U, 90U), "Video for 7 days");
  EXPECT_EQ(retention_label(14U, std::nullopt), "Video for 14 days");
  EXPECT_EQ(retention_label(std::nullopt, 30U), "Forever");
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::estonian);
  EXPECT_EQ(retention_label(14U, 60U), "Video 14 päeva");
}

// The replay row shows only where replay clips can be buffered and Labs turns it on; its Clear
// button shows while a replay shortcut is set and clears only that.
TEST_F(ScreenRecordingPage, TheReplayRowNeedsTheBufferAndItsClearButtonClearsOnlyIt) {
  prepare(R"("enabled": true, "replay_hotkey": {"modifiers": [{"modifier": "control", "side": "any"}], "keys": [{"code": 15, "label": "R"}]})");
  auto prepared = nlohmann::json::parse(support::read_file(data_ / "settings.json"));
  prepared["labs"] = {{"annotate_replay", true}};
  support::write_file(data_ / "settings.json", prepared.dump());
  show(true, false);
  EXPECT_FALSE(element("capture-replay-shortcut")) << "Linux buffers no replay clips";
  harness_.reset();
  show(true, true);
  ASSERT_TRUE(element("capture-replay-shortcut"));
  ASSERT_TRUE(element("clear-capture-replay-shortcut")) << support::read_file(data_ / "settings.json");
  const auto hotkey = window().saved.capture.hotkey;
  press("clear-capture-replay-shortcut");
  EXPECT_FALSE(file()["capture"].contains("replay_hotkey") && !file()["capture"]["replay_hotkey"].is_null());
  EXPECT_EQ(window().saved.capture.hotkey, hotkey);
  EXPECT_FALSE(window().saved.capture.replay_hotkey);
  EXPECT_TRUE(element("capture-replay-shortcut"));
  EXPECT_FALSE(element("clear-capture-replay-shortcut"));
}

// The permission row: "Restart Tavrin" while a restart is needed, even when allowed; else the
// control in the host's state, with its press asking for permission 3.
TEST_F(ScreenRecordingPage, ThePermissionRowFollowsTheCaptureStatus) {
  prepare(R"("enabled": true)");
  show();
  window().host_record.screen_recording_granted = true;
  window().host_record.screen_granted = std::pair(true, false);
  frame();
  EXPECT_TRUE(element("screen-recording-restart"));
  EXPECT_FALSE(element("screen-recording-allow"));
  EXPECT_NE(text("screen-recording").find("Turns on when Tavrin restarts"), std::string::npos);

  window().host_record.screen_recording_granted = false;
  window().host_record.screen_granted.reset();
  window().host_record.pending_lists = {3};
  frame();
  EXPECT_NE(text("screen-recording").find("An older Tavrin entry can keep this off"), std::string::npos);
  press("screen-recording-allow");
  ASSERT_FALSE(hosts_.window->log.empty());
  EXPECT_EQ(hosts_.window->log.back().kind, host::PERMISSION);
  EXPECT_EQ(hosts_.window->log.back().sub_kind, 2);
  EXPECT_EQ(hosts_.window->log.back().value, 3);
}

// Folder labels start from "~/" inside the home folder, by whole components.
TEST_F(ScreenRecordingPage, TheFolderButtonShowsTheFolderFromTheHome) {
  support::ScopedEnv no_data_home{"XDG_DATA_HOME", std::nullopt};
  const struct {
    const char* folder;
    const char* label;
  } cases[] = {{"/home/u/Caps", "~/Caps"}, {"/home/uu/x", "/home/uu/x"}, {nullptr, "~/.local/share/marvex/captures"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    prepare(std::string(R"("enabled": true)") + (c.folder ? std::string(R"(, "folder": ")") + c.folder + "\"" : ""));
    harness_.reset();
    show();
    EXPECT_EQ(text("choose-capture-folder"), c.label);
  }
  press("reveal-capture-folder");
  EXPECT_EQ(hosts_.window->log.back().kind, host::FOLDER_REQUEST);
  EXPECT_EQ(hosts_.window->log.back().sub_kind, 1);
  press("choose-capture-folder");
  EXPECT_EQ(hosts_.window->log.back().sub_kind, 2);
}

// Under DisableAnnotate (the test policy file, read once by a fresh process) the switch is
// managed and a press writes nothing.
TEST_F(ScreenRecordingPage, UnderDisableAnnotateTheSwitchIsManagedAndWritesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  support::write_file(data_ / "policy.json", R"({"DisableAnnotate": true})");
  prepare("");
  EXPECT_EXIT(
      {
        setenv(policy::TEST_POLICY_VARIABLE, (data_ / "policy.json").c_str(), 1);
        const auto before = digest();
        show();
        const bool managed = text("capture-enabled").find("Managed by your organization") != std::string::npos;
        screen_recording::toggle_captures(window());
        press("capture-enabled");
        const bool unchanged = digest() == before && !window().saved.capture.enabled;
        std::fprintf(stderr, "managed %d unchanged %d\n", managed, unchanged);
        std::_Exit(managed && unchanged ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "managed 1 unchanged 1");
}

}  // namespace
}  // namespace tavrin::kivra_ui
