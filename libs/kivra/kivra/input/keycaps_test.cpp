// The keycaps overlay's model: typing merges, repeats count, caps age out, and a password never
// shows.

#include "kivra/input/keycaps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivra/edit/keys.hpp"
#include "kivra/shortcuts/parse.hpp"

namespace kivra::input::keycaps {
namespace {

using edit::keys::KeyEvent;
using Kind = edit::keys::Key::Kind;

KeyEvent typed(std::string text) {
  KeyEvent e;
  e.value.text = std::move(text);
  return e;
}
KeyEvent command(char32_t c) {
  KeyEvent e;
  e.value.kind = Kind::command;
  e.value.character = c;
  e.command = e.primary = true;
  return e;
}
KeyEvent shift_key(bool pressed) {
  KeyEvent e;
  e.value.kind = Kind::modifier;
  e.value.modifier = edit::keys::Key::Modifier::shift_left;
  e.value.pressed = pressed;
  e.shift = pressed;
  return e;
}

std::vector<std::string> labels(const Shown& shown) {
  std::vector<std::string> out;
  for (const Cap& c : shown.caps) out.push_back(c.label + (c.count > 1 ? " x" + std::to_string(c.count) : ""));
  return out;
}

Overlay keys_only() { return Overlay(Theme::automatic, 0, false, 1.0F, 24.0F, 4.0F); }

TEST(Keycaps, TypingMergesIntoOneCapAndAPauseStartsANewOne) {
  Overlay o = keys_only();
  double t = 0.0;
  for (const char* ch : {"h", "e", "l", "l", "o"}) o.key(typed(ch), t += 0.3);
  EXPECT_EQ(labels(o.frame(t)), (std::vector<std::string>{"hello"}));
  o.key(typed("w"), t += 1.2);
  EXPECT_EQ(labels(o.frame(t)), (std::vector<std::string>{"hello", "w"}));
}

TEST(Keycaps, RepeatsCountOnOneCapThreeShowAndCapsVanishAfterASecondAndAHalf) {
  Overlay o = keys_only();
  for (double t : {0.0, 0.2, 0.4}) o.key(command(U's'), t);
  Shown shown = o.frame(0.4);
  EXPECT_EQ(labels(shown), (std::vector<std::string>{"\u2318S x3"}));
  EXPECT_TRUE(shown.changed);
  EXPECT_FALSE(o.frame(0.5).changed) << "nothing new to draw";

  o.key(command(U'a'), 0.6);
  o.key(command(U'b'), 0.7);
  o.key(command(U'c'), 0.8);
  EXPECT_EQ(labels(o.frame(0.8)), (std::vector<std::string>{"\u2318A", "\u2318B", "\u2318C"})) << "the fourth pushes the oldest out";
  EXPECT_EQ(labels(o.frame(2.15)), (std::vector<std::string>{"\u2318B", "\u2318C"})) << "1.5 s after its last update";
  EXPECT_TRUE(labels(o.frame(2.31)).empty());
}

TEST(Keycaps, ModifiersShowAloneOnPressAndChordsUseTheirSymbols) {
  Overlay o = keys_only();
  o.key(shift_key(true), 0.0);
  o.key(shift_key(false), 0.1);
  EXPECT_EQ(labels(o.frame(0.1)), (std::vector<std::string>{"\u21E7"})) << "a release shows nothing new";

  struct Case {
    const char* chord;
    const char* label;
  };
  for (const Case c : {Case{"ctrl+alt+k", "\u2303\u2325K"}, Case{"cmd+bracketleft", "\u2318["}, Case{"shift+f5", "\u21E7F5"}}) {
    Overlay chords = keys_only();
    const auto shortcut = shortcuts::parse::Shortcut::from_str(c.chord);
    ASSERT_TRUE(shortcut) << c.chord;
    chords.chord(shortcut->modifiers(), shortcut->key_name(), 0.0);
    EXPECT_EQ(labels(chords.frame(0.0)), (std::vector<std::string>{c.label})) << c.chord;
  }
}

TEST(Keycaps, PressMarkersGoAfterATenthOfASecondAndCycleThroughSixStyles) {
  Overlay o(std::nullopt, 0, true, 1.0F, 24.0F, 4.0F);
  o.key(typed("x"), 0.0);
  EXPECT_FALSE(o.caps()) << "no theme: no key caps";
  for (int i = 0; i < 7; ++i) o.press(0.0, 10.0F * static_cast<float>(i), 5.0F);
  const Shown shown = o.frame(0.1);
  ASSERT_EQ(shown.markers.size(), 7U);
  EXPECT_EQ(shown.markers[5].second, 5);
  EXPECT_EQ(shown.markers[6].second, 0);
  EXPECT_TRUE(o.frame(0.12).markers.empty());
}

TEST(Keycaps, TypingIntoASecureFieldShowsOneDotPerCharacter) {
  for (const bool secure : {true, false}) {
    Overlay o = keys_only();
    double t = 0.0;
    for (const char* ch : {"h", "u", "n", "t", "e", "r", "2"}) o.key(typed(ch), t += 0.1, secure);
    EXPECT_EQ(labels(o.frame(t)), (std::vector<std::string>{secure ? "\u2022\u2022\u2022\u2022\u2022\u2022\u2022" : "hunter2"}));
  }
}

}  // namespace
}  // namespace kivra::input::keycaps
