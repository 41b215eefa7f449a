#include "kivra_ui/shortcut_recorder.hpp"

#include <gtest/gtest.h>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/host/stand_in.hpp"
#include "kivra_ui/scratch_window_test.hpp"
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
  EXPECT_TRUE(state_.save_failure);

  auto unattached = DesktopWindowState::preview();
  toggle_recording(unattached, 1);
  kivra::el::tx::Tx tx;
  EXPECT_FALSE(poll_shortcut_recorder(unattached, tx, 1.0));
  EXPECT_EQ(unattached.recorder.phase, 1);
}

}  // namespace
}  // namespace tavrin::kivra_ui::general
