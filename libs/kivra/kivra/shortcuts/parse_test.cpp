#include "kivra/shortcuts/parse.hpp"

#include <gtest/gtest.h>

#include "kivra/edit/keys.hpp"
#include "kivra/shortcuts/error_format.hpp"

namespace kivra::shortcuts::parse {
namespace {

namespace pi = input::physical_input;

std::string parsed(std::string_view text) {
  const auto s = Shortcut::from_str(text);
  return s ? s->to_string() : fmt::format("{}", s.error());
}

TEST(ShortcutNotation, TextsParseToTheirCanonicalFormOrFailWhole) {
  const std::pair<const char*, const char*> cases[] = {
      {"Cmd+Shift+K", "shift+super+k"},
      {"cmd+shift+k", "shift+super+k"},
      {"super+shift+keyk", "shift+super+k"},
      {"Shift+Cmd+D", "shift+super+d"},
      {"control+option+command+digit7", "ctrl+alt+super+7"},
      {"cmd+=", "super+equal"},
      {"cmd+spacebar", "super+space"},
      {"numpadenter", "enter"},
      {"return", "enter"},
      {"k", "k"},
      {"f5", "f5"},
      {"esc", "escape"},
      {"alt+pgdn", "alt+pagedown"},
      {"ctrl+arrowleft", "ctrl+left"},
      {"logo+`", "super+backquote"},
      {"k+cmd", "invalid accelerator: k+cmd"},
      {"cmd+k+j", "invalid accelerator: cmd+k+j"},
      {"cmd", "invalid accelerator: cmd"},
      {"ctrl+control+k", "invalid accelerator: ctrl+control+k"},
      {"meta+logo+k", "invalid accelerator: meta+logo+k"},
      {"cmd+super+k", "invalid accelerator: cmd+super+k"},
      {"", "invalid accelerator: "},
      {"+", "invalid accelerator: +"},
      {"cmd+", "invalid accelerator: cmd+"},
      {"cmd + k", "invalid accelerator: cmd + k"},
      {"key1", "invalid accelerator: key1"},
      {"digitx", "invalid accelerator: digitx"},
      {"fn+k", "invalid accelerator: fn+k"},
      {"Cmd+Plus", "invalid accelerator: Cmd+Plus"},
      {"f25", "invalid accelerator: f25"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parsed(text), want) << text;
  EXPECT_EQ(Shortcut::from_str("numpadenter"), Shortcut::from_str("enter"));
}

TEST(ShortcutNotation, EveryKeyWithEveryModifierSetSurvivesDisplayThenParse) {
  ASSERT_EQ(key_table().size(), 86U);
  for (const KeyRow& row : key_table()) {
    for (std::uint8_t m = 0; m < 16; ++m) {
      const auto s = Shortcut::make(row.code, m);
      ASSERT_TRUE(s) << row.name;
      EXPECT_EQ(Shortcut::from_str(s->to_string()), s) << s->to_string();
    }
  }
  EXPECT_FALSE(Shortcut::make(pi::code::num_lock, 0));
  EXPECT_FALSE(Shortcut::make(pi::code::a, 16));
}

TEST(ShortcutNotation, TheModifierRuleKeycapsAndPhysicalKeys) {
  const std::pair<const char*, const char*> rule[] = {
      {"shift+k", "invalid accelerator: shift+k needs ⌘, ⌃ or ⌥"},
      {"alt+k", ""},
      {"f13", ""},
      {"escape", "invalid accelerator: escape needs ⌘, ⌃ or ⌥"},
  };
  for (const auto& [text, want] : rule) {
    const auto ok = Shortcut::from_str(text)->require_modifier();
    EXPECT_EQ(ok ? std::string() : ok.error().text(), want) << text;
  }
  EXPECT_EQ(Shortcut::from_str("ctrl+alt+shift+super+left")->menu_keycaps(),
            (std::vector<std::string>{"⌃", "⌥", "⇧", "⌘", "←"}));
  EXPECT_EQ(Shortcut::from_str("cmd+shift+pageup")->menu_keycaps(), (std::vector<std::string>{"⇧", "⌘", "⇞"}));
  EXPECT_EQ(Shortcut::from_str("ctrl+alt+k")->menu_keycaps(), (std::vector<std::string>{"⌃", "⌥", "K"}));
  EXPECT_EQ(Shortcut::from_str("f12")->menu_keycaps(), (std::vector<std::string>{"F12"}));
  EXPECT_EQ(Shortcut::from_str("7")->menu_keycaps(), (std::vector<std::string>{"7"}));

  EXPECT_EQ(Shortcut::from_physical_key(pi::code::num_lock, {}).error().text(), "invalid accelerator: NumLock");
  EXPECT_EQ(Shortcut::from_physical_key(0x64, {}).error().text(), "invalid accelerator: IntlBackslash");
  EXPECT_EQ(Shortcut::from_physical_key(pi::code::a + 10, {.shift = true, .primary = true})->to_string(), "shift+super+k");
  EXPECT_EQ(Shortcut::from_physical_key(pi::code::escape, {.option = true, .control = true})->to_string(), "ctrl+alt+escape");
}

TEST(ShortcutNotation, MatchingAKeyEventNeedsTheSameModifiersAndCharacter) {
  using K = edit::keys::Key::Kind;
  const auto command_key = [](char32_t c, bool shift) {
    edit::keys::KeyEvent e;
    e.value.kind = K::command;
    e.value.character = c;
    e.command = e.primary = true;
    e.shift = shift;
    return e;
  };
  const Shortcut cmd_k = *Shortcut::from_str("cmd+k");
  EXPECT_TRUE(cmd_k.matches_key(command_key(U'K', false)));
  EXPECT_TRUE(cmd_k.matches_key(command_key(U'k', false)));
  EXPECT_FALSE(cmd_k.matches_key(command_key(U'k', true))) << "an extra Shift";
  EXPECT_FALSE(cmd_k.matches_key(command_key(U'j', false)));
  EXPECT_FALSE(cmd_k.matches_key(command_key(U'\u212A', false))) << "the Kelvin sign is no k";

  edit::keys::KeyEvent typed;
  typed.key = "K";
  EXPECT_TRUE(Shortcut::from_str("k")->matches_key(typed));
  typed.key = "kk";
  EXPECT_FALSE(Shortcut::from_str("k")->matches_key(typed));

  edit::keys::KeyEvent enter;
  enter.key = "Enter";
  enter.named = true;
  enter.value.kind = K::enter;
  enter.command = true;
  EXPECT_FALSE(Shortcut::from_str("cmd+enter")->matches_key(enter)) << "named keys never match";
}

}  // namespace
}  // namespace kivra::shortcuts::parse
