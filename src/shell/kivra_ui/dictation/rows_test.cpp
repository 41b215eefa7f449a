// The Dictation page's basics and extras on the headless harness, over the running app's window
// state on a scratch folder with the scripted hosts: the Shortcut mode's four readings, the rows
// that follow the desktop, the model and the settings, the switches and choices as they save,
// and the Advanced fold.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/dictation/rows.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "kivra_ui/window/settings_pages.hpp"

namespace tavrin::kivra_ui::dictation_test {
namespace {

using app_settings::AppSettings;
using app_settings::hotkeys::Hotkey;
using app_settings::hotkeys::HotkeyKey;
using app_settings::hotkeys::ModifierSide;

kivra::el::El view(DesktopWindowState& state) {
  return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state);
}

Hotkey alone(std::optional<ModifierSide> side, bool command = false) {
  Hotkey hotkey;
  (command ? hotkey.modifiers.command : hotkey.modifiers.option) = side;
  return hotkey;
}

Hotkey option_space() {
  Hotkey hotkey = alone(ModifierSide::left);
  hotkey.key = HotkeyKey{49, "Space"};
  return hotkey;
}

class DictationPage : public ScratchWindowTest {
 protected:
  void SetUp() override { support::write_file(data_ / "settings.json", R"({"ui_language": "en"})"); }
  // The page over the settings as changed, with the Advanced fold open unless told.
  void show(const std::function<void(AppSettings&)>& change, const std::function<void(DesktopWindowState&)>& setup = {},
            bool advanced = true) {
    auto state = attached();
    auto settings = state.saved;
    change(settings);
    ASSERT_TRUE(state.save_settings(settings));
    state.section = static_cast<std::uint8_t>(Pane::dictation);
    if (advanced) state.expanded_folds.push_back(0);
    state.load_language_detector = [this] { ++detector_loads_; };
    state.language_model_state = [this] { return model_state_; };
    if (setup) setup(state);
    harness_.emplace(std::move(state), view, 980, 2400);
    frame();
  }
  void frame() { harness_->advance(1.0 / 60); }
  std::optional<std::string> text(std::string_view key, std::string_view under = "") {
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == key && e.key_path.find(under) != std::string::npos) return e.text;
    }
    return std::nullopt;
  }
  bool shows(std::string_view key) { return text(key).has_value(); }
  // The keys of the rows of a group, in order.
  std::vector<std::string> rows_of(std::string_view group) {
    std::vector<std::string> keys;
    const std::string prefix = "/" + std::string(group) + "/";
    for (const auto& e : keyed_elements(harness_->runtime())) {
      const auto at = e.key_path.find(prefix);
      if (at == std::string::npos) continue;
      const std::string rest = e.key_path.substr(at + prefix.size());
      if (rest.find('/') == std::string::npos && !e.key.starts_with("sep")) keys.push_back(e.key);
    }
    return keys;
  }
  // The texts of a choice row's select and whether it opens a list of its options.
  std::optional<std::string> choice(std::string_view id) { return text(id); }
  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
  int detector_loads_ = 0;
  transcription::language_id::ModelState model_state_;
};

TEST_F(DictationPage, TheShortcutModeRowReadsHowTheShortcutWorks) {
  struct Case {
    const char* name;
    app_settings::ShortcutMode mode;
    bool lock;
    bool only;
    Hotkey shortcut;
    const char* value;
    bool cancel_shown;
  };
  const std::vector<Case> cases = {
      {"double-tap only with a modifier alone", app_settings::ShortcutMode::hold, true, true, alone(ModifierSide::right),
       "Hold or double-tap", false},
      {"double-tap only with a key", app_settings::ShortcutMode::hold, true, true, option_space(), "Double-tap", false},
      {"toggle whatever the flags", app_settings::ShortcutMode::toggle, true, true, option_space(), "Tap", true},
      {"no lock", app_settings::ShortcutMode::hold, false, true, option_space(), "Hold", false},
      {"lock without only", app_settings::ShortcutMode::hold, true, false, option_space(), "Hold or double-tap", false},
  };
  for (const auto& c : cases) {
    show([&](AppSettings& s) {
      s.shortcut_mode = c.mode;
      s.double_tap_lock = c.lock;
      s.double_tap_only = c.only;
      s.dictation_hotkey = c.shortcut;
    });
    EXPECT_NE(text("shortcut-mode-control").value_or("").find(c.value), std::string::npos)
        << c.name << ": " << text("shortcut-mode-control").value_or("none");
    EXPECT_EQ(shows("cancel-shortcut"), c.cancel_shown) << c.name;
  }
}

TEST_F(DictationPage, TheRowsFollowTheDesktopTheModelAndTheLabs) {
  // The tap's shortcuts (X11): the shortcut rows first, the language rows after them.
  show([](AppSettings& s) { s.dictation_hotkey = option_space(); });
  EXPECT_EQ(rows_of("basics"), (std::vector<std::string>{"dictation-shortcut", "shortcut-mode", "transcription-language",
                                                         "language-detection", "replace-words", "microphone-mode"}));
  EXPECT_EQ(rows_of("advanced"), (std::vector<std::string>{"enable-on-launch", "paste-last", "while-dictating", "indicator",
                                                           "terminal-paste"}));
  EXPECT_FALSE(shows("second-dictation-shortcut"));
  EXPECT_FALSE(shows("clipboard-restore-note"));
  EXPECT_FALSE(shows("pause-browser-audio")) << "a macOS row";

  // A desktop service that owns the shortcuts: no shortcut rows.
  show([](AppSettings& s) { s.labs.second_dictation_shortcut = true; },
       [](DesktopWindowState& s) { s.dictation_capabilities.shortcut_backend = 3; });
  EXPECT_EQ(rows_of("basics").front(), "transcription-language");
  for (const auto* key : {"dictation-shortcut", "shortcut-mode", "second-dictation-shortcut", "paste-last", "dictation-side"}) {
    EXPECT_FALSE(shows(key)) << key;
  }

  // The Labs flag adds the second shortcut; a model of one language drops both language rows.
  static constexpr std::array<std::string_view, 1> kEnglish{"en"};
  show([](AppSettings& s) { s.labs.second_dictation_shortcut = true; },
       [](DesktopWindowState& s) { s.transcription_model = language::ModelLanguages{"english", kEnglish, false}; });
  EXPECT_TRUE(shows("second-dictation-shortcut"));
  EXPECT_EQ(text("description", "/second-dictation-shortcut/"), "Dictates like the shortcut above");
  EXPECT_FALSE(shows("transcription-language"));
  EXPECT_FALSE(shows("language-detection"));

  // The clipboard note shows where the desktop can't restore it, until the Labs switch is on.
  for (const bool restore : {false, true}) {
    show([&](AppSettings& s) { s.labs.gnome_clipboard_restore = restore; },
         [](DesktopWindowState& s) { s.dictation_capabilities.clipboard_not_restored = true; });
    EXPECT_EQ(shows("clipboard-restore-note"), !restore) << restore;
  }
}

// A desktop whose shortcut settings can be opened gets the Desktop shortcuts row after the
// shortcut rows; its button asks the host to open them, once a press.
// Under the detection switch, the language model's download: how far it is and why it failed,
// while the settings need the model.
TEST_F(DictationPage, TheLanguageModelsDownloadShowsUnderTheDetectionSwitch) {
  using Phase = transcription::language_id::ModelState::Phase;
  struct Case {
    const char* name;
    transcription::language_id::ModelState model;
    std::string language;
    bool detection;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"downloading", {Phase::downloading, 45'200'000, 116'895'058, ""}, "et", true,
       "Downloading the language model: 45 of 117 MB"},
      {"failed", {Phase::failed, 0, 116'895'058, "HTTP 404"}, "auto", false,
       "The language model could not be downloaded: HTTP 404"},
      {"not needed", {Phase::failed, 0, 116'895'058, "HTTP 404"}, "et", false, std::nullopt},
      {"in place", {Phase::ready, 116'895'058, 116'895'058, ""}, "auto", true, std::nullopt},
      {"never asked for", {}, "auto", true, std::nullopt},
  };
  for (const auto& c : cases) {
    model_state_ = c.model;
    show([&](AppSettings& s) {
      s.transcription.language = c.language;
      s.language_detection = c.detection;
    });
    EXPECT_EQ(text("copy", "/language-model-state/"), c.shown) << c.name;
  }
}

TEST_F(DictationPage, TheDesktopShortcutsRowAsksTheHostToOpenTheDesktopsSettings) {
  const auto openable = [](DesktopWindowState& s) { s.dictation_capabilities.shortcut_settings_openable = true; };
  show([](AppSettings& s) { s.labs.second_dictation_shortcut = true; }, openable);
  EXPECT_EQ(rows_of("basics"), (std::vector<std::string>{"dictation-shortcut", "shortcut-mode", "second-dictation-shortcut",
                                                         "configure-shortcuts", "transcription-language",
                                                         "language-detection", "replace-words", "microphone-mode"}));
  EXPECT_EQ(text("description", "/configure-shortcuts/"), "Change the keys your desktop gave Tavrin");
  harness_->click("configure-shortcuts-control");
  frame();
  EXPECT_EQ(hosts_.main->count(host::ShellRequest::Kind::open_shortcut_settings), 1U);
  EXPECT_EQ(support::read_file(data_ / "settings.json").find("configure"), std::string::npos);

  // With the desktop owning the shortcuts the whole shortcut block goes, this row with it.
  show([](AppSettings&) {}, [&](DesktopWindowState& s) {
    openable(s);
    s.dictation_capabilities.shortcut_backend = 3;
  });
  EXPECT_EQ(rows_of("basics").front(), "transcription-language");
  EXPECT_FALSE(shows("configure-shortcuts"));
}

TEST_F(DictationPage, EachSwitchSavesItsSettingAndDetectionLoadsTheDetectorOnce) {
  struct Case {
    const char* key;
    bool AppSettings::*setting;
  };
  for (const auto& c : std::vector<Case>{{"microphone-mode", &AppSettings::release_microphone_while_idle},
                                         {"enable-on-launch", &AppSettings::enable_on_launch},
                                         {"terminal-paste", &AppSettings::paste_with_shift},
                                         {"language-detection", &AppSettings::language_detection}}) {
    show([&](AppSettings& s) { s.*c.setting = false; });
    harness_->click(c.key);
    frame();
    EXPECT_TRUE(stored().*c.setting) << c.key;
    harness_->click(c.key);
    frame();
    EXPECT_FALSE(stored().*c.setting) << c.key;
    EXPECT_EQ(detector_loads_, c.setting == &AppSettings::language_detection ? 1 : 0) << c.key;
  }
  // A click on the row's title or its description is a click on the row.
  for (const char* part : {"label", "description"}) {
    show([](AppSettings& s) { s.release_microphone_while_idle = false; });
    std::optional<control::developer::response::Element> at;
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == part && e.key_path.find("/microphone-mode/") != std::string::npos) at = e;
    }
    ASSERT_TRUE(at) << part;
    harness_->press_at(at->x + at->width / 2, at->y + at->height / 2);
    harness_->release_at(at->x + at->width / 2, at->y + at->height / 2);
    frame();
    EXPECT_TRUE(stored().release_microphone_while_idle) << part;
  }
  // The microphone row says what its state means.
  show([](AppSettings& s) { s.release_microphone_while_idle = true; });
  EXPECT_EQ(text("description", "/microphone-mode/"), "The mic opens only while you dictate; the first moment can be clipped");
}

TEST_F(DictationPage, TheShortcutSideOffersOneModifierAloneAndStoresTheSide) {
  show([](AppSettings& s) { s.dictation_hotkey = alone(ModifierSide::right, true); });
  EXPECT_NE(choice("dictation-side").value_or("").find("Right"), std::string::npos) << choice("dictation-side").value_or("");
  general::choose_shortcut_side(harness_->state(), 1);
  EXPECT_EQ(stored().dictation_hotkey.modifiers.command, ModifierSide::either);

  struct Case {
    const char* name;
    Hotkey shortcut;
  };
  Hotkey both = alone(ModifierSide::both, true);
  Hotkey fn = alone(ModifierSide::left);
  fn.modifiers.function = true;
  for (const auto& c : std::vector<Case>{{"both sides", both}, {"with a key", option_space()}, {"with fn", fn}}) {
    show([&](AppSettings& s) { s.dictation_hotkey = c.shortcut; });
    EXPECT_FALSE(shows("dictation-side")) << c.name;
  }
}

TEST_F(DictationPage, WhileDictatingShowsTheBehaviourAndLowerToOnlyWhileDucking) {
  using B = app_settings::RecordingAudioBehavior;
  EXPECT_EQ(dictation::audio_behavior_labels(std::array{B::mute, B::duck, B::pause_media, B::do_nothing}),
            (std::vector<std::string>{"Mute", "Lower audio", "Pause media", "Do nothing"}));
  show([](AppSettings& s) { s.recording_audio_behavior = B::duck; });
  EXPECT_NE(choice("while-dictating").value_or("").find("Lower audio"), std::string::npos);
  EXPECT_TRUE(shows("recording-duck-volume"));
  show([](AppSettings& s) { s.recording_audio_behavior = B::mute; });
  EXPECT_NE(choice("while-dictating").value_or("").find("Mute"), std::string::npos);
  EXPECT_FALSE(shows("recording-duck-volume"));
  EXPECT_NE(choice("indicator").value_or("").find("Top"), std::string::npos);
}

TEST_F(DictationPage, TheAdvancedToggleOpensAndClosesTheExtras) {
  show([](AppSettings&) {}, {}, false);
  EXPECT_FALSE(shows("advanced"));
  harness_->click("advanced-toggle");
  frame();
  EXPECT_TRUE(shows("terminal-paste"));
  harness_->state().expanded_folds.push_back(7);
  harness_->click("advanced-toggle");
  frame();
  EXPECT_FALSE(shows("advanced"));
  EXPECT_EQ(harness_->state().expanded_folds, std::vector<std::uint8_t>{7}) << "another section's fold stays open";
}

// The paste-last row through clicks: the field records, Clear unsets, Restore default puts
// Alt+Shift+V back.
TEST_F(DictationPage, ThePasteLastRowRecordsClearsAndRestores) {
  show([](AppSettings& s) {
    s.labs.restore_shortcut_default = true;
    s.paste_last_hotkey = option_space();
  });
  harness_->click("paste-last-hotkey");
  frame();
  EXPECT_EQ(harness_->state().recorder.phase, 1);
  EXPECT_EQ(hosts_.main->count(host::ShellRequest::Kind::start_recording_shortcut), 1U);
  harness_->click("paste-last-hotkey");
  frame();
  EXPECT_EQ(harness_->state().recorder.phase, 0);
  harness_->click("clear-paste-last");
  frame();
  EXPECT_FALSE(stored().paste_last_hotkey);
  EXPECT_EQ(text("description", "/paste-last/"), "Default shortcut: Alt+Shift+V");
  EXPECT_EQ(text("paste-last-hotkey"), "Off");
  harness_->click("restore-paste-last");
  frame();
  ASSERT_TRUE(stored().paste_last_hotkey);
  EXPECT_EQ(stored().paste_last_hotkey->modifiers.option, ModifierSide::either);
  EXPECT_EQ(stored().paste_last_hotkey->modifiers.shift, ModifierSide::either);
  EXPECT_EQ(stored().paste_last_hotkey->key->label, "V");
  EXPECT_FALSE(shows("restore-paste-last"));
}

}  // namespace
}  // namespace tavrin::kivra_ui::dictation_test
