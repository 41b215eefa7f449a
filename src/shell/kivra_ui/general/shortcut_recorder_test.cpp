#include "kivra_ui/general/shortcut_recorder.hpp"

#include <gtest/gtest.h>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/host/stand_in.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "kivra_ui/stories/stories.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::general {
namespace {

namespace hk = app_settings::hotkeys;
using Kind = host::ShellRequest::Kind;
using Event = host::CaptureEvent;
using kivra::el::El;

RecordedShortcut key(std::int16_t code, std::string label, hk::HotkeyModifiers modifiers = {}) {
  return RecordedShortcut{modifiers, hk::HotkeyKey{code, std::move(label)}};
}
RecordedShortcut f12() { return key(0x6F, "F12"); }
const hk::HotkeyModifiers kRightOption{.option = hk::ModifierSide::right};

std::vector<std::string> keys_of(const El& e) {
  std::vector<std::string> keys;
  for (const auto& kid : e.kids) keys.push_back(kid.key_text.value_or("?"));
  return keys;
}
const El* find(const El& root, std::string_view k) {
  if (root.key_text == k) return &root;
  for (const auto& kid : root.kids) {
    if (const El* found = find(kid, k)) return found;
  }
  return nullptr;
}

class Recorder : public ScratchWindowTest {
 protected:
  DesktopWindowState state_ = attached();
  ViewContext context_{kivra_theme_rozodedu::kit(false), 1.0F};

  bool poll(double now) {
    kivra::el::tx::Tx tx;
    return poll_shortcut_recorder(state_, tx, now);
  }
  void play(Event event) { hosts_.main->events.push_back(std::move(event)); }
  El control(ShortcutSlot slot) { return shortcut_recorder(context_, recorder_view(state_, slot), true); }
};

TEST_F(Recorder, HeldKeysShowAndARecordedShortcutIsSavedAndConfirmed) {
  toggle_recording(state_, 1);
  EXPECT_EQ(hosts_.main->log.back(), host::ShellRequest(Kind::start_recording_shortcut, 1));
  EXPECT_EQ(control(1).key_text, "listening");
  ASSERT_NE(find(control(1), "prompt"), nullptr);

  play({Event::Kind::held, {{.shift = hk::ModifierSide::left}, std::nullopt}});
  play({Event::Kind::held, {kRightOption, std::nullopt}});
  EXPECT_TRUE(poll(1.0));
  const El held = control(1);
  ASSERT_NE(find(held, "keys"), nullptr);
  EXPECT_EQ(keys_of(*find(held, "keys")).size(), 1U) << "only the last held state shows";
  EXPECT_NE(find(held, "ellipsis"), nullptr);

  // Modifiers alone cannot paste the last dictation.
  const auto requests = hosts_.main->log.size();
  play({Event::Kind::recorded, {kRightOption, std::nullopt}});
  EXPECT_TRUE(poll(1.1));
  EXPECT_EQ(state_.recorder.phase, 1);
  EXPECT_EQ(state_.recorder.message, desktop::i18n::translate("Add a key"));
  EXPECT_TRUE(state_.recorder.held.empty());
  EXPECT_EQ(hosts_.main->log.size(), requests);

  play({Event::Kind::recorded, f12()});
  EXPECT_TRUE(poll(1.2));
  EXPECT_EQ(hosts_.main->log.back(), host::ShellRequest(Kind::settings_changed));
  EXPECT_EQ(hosts_.main->count(Kind::stop_recording_shortcut), 1U);
  EXPECT_EQ(stored().paste_last_hotkey, f12());
  EXPECT_TRUE(poll(1.3));
  const El saved = control(1);
  ASSERT_NE(find(saved, "saved"), nullptr);
  EXPECT_NE(find(saved, "check"), nullptr);
  EXPECT_FALSE(poll(2.2));
  EXPECT_TRUE(poll(2.3));
  EXPECT_NE(find(control(1), "change"), nullptr);
}

TEST_F(Recorder, RefusalsGiveTheirReason) {
  auto settings = state_.saved;
  settings.labs.second_dictation_shortcut = true;
  settings.second_dictation_hotkey = f12();
  ASSERT_TRUE(state_.save_settings(settings));
  struct Case {
    const char* name;
    ShortcutSlot slot;
    RecordedShortcut shortcut;
    const char* refusal;
  } cases[] = {
      {"a bare primary click", 0, key(hk::mouse_button_code(1), "mouse1"), "Add a modifier"},
      {"a bare secondary click", 0, key(hk::mouse_button_code(2), "mouse2"), nullptr},
      {"a click with option", 1, key(hk::mouse_button_code(1), "mouse1", kRightOption), nullptr},
      {"right option for dictation", 0, {kRightOption, std::nullopt}, nullptr},
      {"right option for paste last", 1, {kRightOption, std::nullopt}, "Add a key"},
      {"second dictation's key for dictation", 0, f12(), "Already in use"},
  };
  for (const auto& c : cases) {
    const auto refusal = shortcut_refusal(state_.saved, c.slot, c.shortcut);
    EXPECT_EQ(refusal, c.refusal ? std::optional<std::string>(desktop::i18n::translate(c.refusal)) : std::nullopt)
        << c.name;
  }

  // Restoring a default that another action now holds keeps the slot listening with the reason.
  apply_shortcut(state_, 0, f12());
  EXPECT_EQ(state_.recorder.phase, 1);
  EXPECT_EQ(state_.recorder.slot, 0);
  EXPECT_EQ(state_.recorder.message, desktop::i18n::translate("Already in use"));
  EXPECT_EQ(hosts_.main->log.back(), host::ShellRequest(Kind::start_recording_shortcut, 0));
  EXPECT_NE(find(control(0), "rejected"), nullptr);
}

TEST_F(Recorder, AFailedWriteShowsNoSavedAndNoHostMeansNoEvents) {
  state_.settings_path = data_ / "blocked" / "settings.json";
  support::write_file(data_ / "blocked", "");
  toggle_recording(state_, 1);
  play({Event::Kind::recorded, f12()});
  EXPECT_TRUE(poll(1.0));
  EXPECT_EQ(state_.recorder.phase, 0);
  EXPECT_TRUE(state_.error_text);

  auto unattached = DesktopWindowState::preview();
  toggle_recording(unattached, 1);
  kivra::el::tx::Tx tx;
  EXPECT_FALSE(poll_shortcut_recorder(unattached, tx, 1.0));
  EXPECT_EQ(unattached.recorder.phase, 1);
}

}  // namespace
}  // namespace tavrin::kivra_ui::general

namespace tavrin::kivra_ui::general {
namespace {

std::vector<std::string> texts_under(const El& e) {
  std::vector<std::string> out;
  if (e.text_part) out.push_back(e.text_part->text);
  for (const auto& kid : e.kids) {
    auto more = texts_under(kid);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

class ShortcutRow : public Recorder {
 protected:
  void SetUp() override { store([](auto&) {}); }
  // Saves the settings as changed, in English.
  void store(const std::function<void(app_settings::AppSettings&)>& change) {
    auto settings = state_.saved;
    settings.ui_language = "en";
    change(settings);
    ASSERT_TRUE(state_.save_settings(settings));
  }
  El row(ShortcutTarget target, std::string id = "row") {
    auto items = shortcut_row(state_, context_, std::move(id), nullptr, "Title", target, std::nullopt);
    EXPECT_FALSE(items.empty());
    return std::move(items.front());
  }
  std::string label(ShortcutTarget target) { return shortcut_field(state_, context_, target).label_text.value_or(""); }
};

TEST_F(ShortcutRow, KeycapsNameLinuxKeysOrTheMacsGlyphs) {
  hk::HotkeyModifiers both_controls{.control = hk::ModifierSide::both};
  hk::HotkeyModifiers left_option_shift{.option = hk::ModifierSide::left, .shift = hk::ModifierSide::either};
  const struct {
    RecordedShortcut shortcut;
    std::vector<std::string> linux_caps, mac_caps;
    const char *linux_line, *mac_line;
  } cases[] = {
      {{both_controls, std::nullopt}, {"Left Ctrl", "Right Ctrl"}, {"Left \u2303", "Right \u2303"}, "LCtrl+RCtrl", "L\u2303+R\u2303"},
      {default_shortcut(1), {"Alt", "Shift", "V"}, {"\u2325", "\u21e7", "V"}, "Alt+Shift+V", "\u2325+\u21e7+V"},
      {key(51, "Backspace", left_option_shift), {"Left Alt", "Shift", "Delete"}, {"Left \u2325", "\u21e7", "Delete"},
       "LAlt+Shift+Delete", "L\u2325+\u21e7+Delete"},
      {key(123, "Arrow"), {"Left"}, {"Left"}, "Left", "Left"},
      {key(124, "Arrow", {.function = true, .command = hk::ModifierSide::right}), {"fn", "Right Super", "Right"},
       {"fn", "Right \u2318", "Right"}, "fn+RSuper+Right", "fn+R\u2318+Right"},
      {key(49, "Space"), {"Space"}, {"Space"}, "Space", "Space"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortcut_keycaps(c.shortcut, 0), c.linux_caps) << c.linux_line;
    EXPECT_EQ(shortcut_keycaps(c.shortcut, 1), c.mac_caps) << c.mac_line;
    EXPECT_EQ(shortcut_compact(c.shortcut, 0), c.linux_line);
    EXPECT_EQ(shortcut_compact(c.shortcut, 1), c.mac_line);
  }
}

TEST_F(ShortcutRow, PasteLastShowsOffClearAndRestoreAsItsChordAndLabsSay) {
  store([](auto& s) {
    s.labs.restore_shortcut_default = true;
    s.paste_last_hotkey.reset();
  });
  El unset = row(1);
  const El* field = find(unset, "paste-last-hotkey");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->role, std::string_view("button"));
  EXPECT_NE(find(*field, "off"), nullptr);
  EXPECT_EQ(texts_under(*field), std::vector<std::string>{"Off"});
  EXPECT_EQ(find(unset, "clear-row"), nullptr);
  EXPECT_NE(find(unset, "restore-row"), nullptr);
  EXPECT_EQ(texts_under(*find(unset, "description")), std::vector<std::string>{"Default shortcut: Alt+Shift+V"});

  const struct {
    const char* name;
    hk::HotkeyModifiers modifiers;
    bool labs;
    bool restore;
  } cases[] = {
      {"the default", {.option = hk::ModifierSide::either, .shift = hk::ModifierSide::either}, true, false},
      {"option on the left", {.option = hk::ModifierSide::left, .shift = hk::ModifierSide::either}, true, true},
      {"with control", {.control = hk::ModifierSide::either, .option = hk::ModifierSide::either, .shift = hk::ModifierSide::either}, true, true},
      {"labs off", {.option = hk::ModifierSide::left}, false, false},
  };
  for (const auto& c : cases) {
    store([&](auto& s) {
      s.labs.restore_shortcut_default = c.labs;
      s.paste_last_hotkey = RecordedShortcut{c.modifiers, default_shortcut(1).key};
    });
    El set = row(1);
    EXPECT_NE(find(set, "clear-row"), nullptr) << c.name;
    EXPECT_EQ(find(set, "restore-row") != nullptr, c.restore) << c.name;
    EXPECT_EQ(find(set, "description"), nullptr) << c.name;
    EXPECT_NE(find(set, "keys"), nullptr) << c.name;
  }
}

TEST_F(ShortcutRow, CancelOffersRestoreUnlessItIsPlainEsc) {
  const struct {
    const char* name;
    RecordedShortcut cancel;
    bool restore;
  } cases[] = {
      {"plain Esc", key(53, "Esc"), false},
      {"Esc with fn", key(53, "Esc", {.function = true}), true},
      {"Esc with option", key(53, "Esc", kRightOption), true},
      {"another key", f12(), true},
      {"Esc under another label", key(53, "Escape"), true},
  };
  for (const auto& c : cases) {
    store([&](auto& s) { s.cancel_hotkey = c.cancel; });
    EXPECT_EQ(find(row(5), "restore-row") != nullptr, c.restore) << c.name;
    EXPECT_EQ(find(row(5), "clear-row"), nullptr) << c.name;
  }
}

// Named by its setting, the field says its chord at rest and its recorder's status while that
// runs, which its description carries too.
TEST_F(ShortcutRow, TheFieldIsNamedByItsSettingAndSaysItsChordOrWhatItsRecorderDoes) {
  store([](auto& s) {
    s.paste_last_hotkey = f12();
    s.capture.replay_hotkey.reset();
  });
  const auto named = [&](ShortcutTarget target) {
    return shortcut_field(state_, context_, target, "Paste last dictation").label_text.value_or("");
  };
  EXPECT_EQ(named(1), "Paste last dictation: F12");
  EXPECT_EQ(named(3), "Paste last dictation: Off") << "no chord is set";
  El field = shortcut_field(state_, context_, 1, "Paste last dictation");
  EXPECT_EQ(field.a11y.more().description, "Change shortcut");
  const struct {
    ShortcutRecorder recorder;
    const char* name;
  } cases[] = {
      {ShortcutRecorder{1, 1}, "Paste last dictation: Press shortcut"},
      {ShortcutRecorder{2, 1}, "Paste last dictation: Saving…"},
      {ShortcutRecorder{3, 1}, "Paste last dictation: Saved"},
      {ShortcutRecorder{1, 1, {}, "Already in use"}, "Paste last dictation: Already in use"},
      {ShortcutRecorder{1, 4}, "Paste last dictation: F12"},
  };
  for (const auto& c : cases) {
    state_.recorder = c.recorder;
    EXPECT_EQ(named(1), c.name);
  }
}

TEST_F(ShortcutRow, TheFieldFollowsTheRecorder) {
  EXPECT_EQ(label(1), "Change shortcut");
  press_shortcut_field(state_, 1);
  EXPECT_EQ(hosts_.main->log.back(), host::ShellRequest(Kind::start_recording_shortcut, 1));
  EXPECT_EQ(label(1), "Press shortcut");
  const El recording = shortcut_field(state_, context_, 1);
  EXPECT_NE(find(recording, "face"), nullptr);
  EXPECT_NE(find(recording, "prompt"), nullptr) << "the recorder's face";
  EXPECT_EQ(label(2), "Change shortcut");
  // Both faces sit in the recorder's 28-point control row, so turning one into the other keeps
  // the row's height.
  const El idle = general::shortcut_recorder(context_, general::RecorderView{}, false);
  for (const El* face : {find(recording, "face"), &idle}) {
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->style.to_style().height.value, 28);
  }
  // Another field ends the first capture, then starts its own.
  press_shortcut_field(state_, 2);
  ASSERT_GE(hosts_.main->log.size(), 2U);
  EXPECT_EQ(hosts_.main->log[hosts_.main->log.size() - 2], host::ShellRequest(Kind::stop_recording_shortcut));
  EXPECT_EQ(hosts_.main->log.back(), host::ShellRequest(Kind::start_recording_shortcut, 2));
  // The recording field again: the capture ends and the recorder idles.
  press_shortcut_field(state_, 2);
  EXPECT_EQ(hosts_.main->log.back(), host::ShellRequest(Kind::stop_recording_shortcut));
  EXPECT_EQ(state_.recorder.phase, 0);

  state_.recorder = ShortcutRecorder{3, 2};
  EXPECT_EQ(label(2), "Saved");
  EXPECT_NE(find(shortcut_field(state_, context_, 2), "saved"), nullptr);
  for (ShortcutTarget other : {0, 1, 3, 4, 5, 6}) {
    EXPECT_EQ(label(other), "Change shortcut") << int(other);
    EXPECT_EQ(find(shortcut_field(state_, context_, other), "saved"), nullptr) << int(other);
  }

  // A refusal is the field's label and its recorder face.
  state_.recorder = ShortcutRecorder{1, 1, {}, "Already in use"};
  EXPECT_EQ(label(1), "Already in use");
  EXPECT_NE(find(shortcut_field(state_, context_, 1), "rejected"), nullptr);

  // A host that cannot watch the keys: the visible error says why, and the field still records.
  state_.recorder = {};
  hosts_.main->refusals[Kind::start_recording_shortcut] = "no keyboard tap";
  press_shortcut_field(state_, 0);
  EXPECT_EQ(state_.recorder.phase, 1);
  EXPECT_EQ(label(0), "Press shortcut");
  ASSERT_TRUE(state_.error_text);
  EXPECT_NE(state_.error_text->find("Couldn't watch the keyboard to record a shortcut: no keyboard tap"), std::string::npos)
      << *state_.error_text;
}

TEST_F(ShortcutRow, TheNeedsAModifierStoryShowsTheRefusalOnTheDictationField) {
  stories::shortcut_recorder_needs_modifier(state_);
  EXPECT_EQ(state_.saved.dictation_hotkey, (RecordedShortcut{{.option = hk::ModifierSide::left}, std::nullopt}));
  EXPECT_EQ(label(0), "Add a modifier");
  const El field = shortcut_field(state_, context_, 0);
  ASSERT_NE(find(field, "rejected"), nullptr);
  EXPECT_EQ(texts_under(*find(field, "rejected")), std::vector<std::string>{"Add a modifier"});
}

}  // namespace
}  // namespace tavrin::kivra_ui::general
