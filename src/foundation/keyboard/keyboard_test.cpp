#include "keyboard/keyboard.hpp"

#include <gtest/gtest.h>

#include "base/unicode_text.hpp"
#include "keyboard/fake_layout.hpp"

namespace tavrin::keyboard {
namespace {

std::shared_ptr<FakeKeyboard> qwerty() {
  auto keyboard = std::make_shared<FakeKeyboard>();
  keyboard->current = FakeSource::of({{U'a', 0}, {U's', 1}, {U'v', 9}, {U'z', 6}, {U'1', 18}});
  // The remaining letters, so that the layout counts as complete.
  std::uint16_t code = 40;
  for (char32_t c = U'a'; c <= U'z'; ++c) {
    bool present = false;
    for (const auto& [key, text] : keyboard->current->keys) present |= text[0] == char(c);
    if (!present) keyboard->current->keys[{0, code++}] = std::string(1, char(c));
  }
  return keyboard;
}

TEST(KeyboardLayout, CachedAndDirectLookupsAgree) {
  ScopedKeyboard keyboard(qwerty());
  keyboard->current->keys[{0, 9}] = "V";  // a layout reporting the capital still files it as v
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "direct");
    if (cached) {
      ASSERT_TRUE(ensure_layout().has_value());
    }
    EXPECT_EQ(char_for_key_code(9).has_value(), cached);
    for (char32_t c : {U'v', U'V'}) {
      auto found = key_code_for_char(c, false);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->code, 9);
    }
    auto missing = key_code_for_char(U'é', false);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "current keyboard layout has no key for 'é'");
  }
  EXPECT_EQ(char_for_key_code(9), U'v');
}

TEST(KeyboardLayout, LettersComeFromTheAsciiLayoutWhenTheLayoutHasNone) {
  auto fake = std::make_shared<FakeKeyboard>();
  fake->current = FakeSource::of({{U'м', 9}, {U'я', 6}, {U'1', 18}});
  fake->ascii = FakeSource::of({{U'v', 9}, {U'z', 16}, {U'!', 30}});
  ScopedKeyboard keyboard(fake);
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "direct");
    if (cached) {
      ASSERT_TRUE(ensure_layout().has_value());
    }
    EXPECT_EQ(key_code_for_char(U'v', false)->code, 9);
    EXPECT_EQ(key_code_for_char(U'z', false)->code, 16);
    EXPECT_EQ(key_code_for_char(U'я', false)->code, 6);
    EXPECT_FALSE(key_code_for_char(U'!', false).has_value());  // only letters are borrowed
  }
}

TEST(KeyboardLayout, CommandLayerIsAskedFirstOnlyWhenRequested) {
  auto fake = qwerty();
  fake->current->keys[{COMMAND_LAYER_STATE, 47}] = "v";  // Dvorak-QWERTY style layer
  ScopedKeyboard keyboard(fake);
  EXPECT_EQ(key_code_for_char(U'v', true)->code, 47);
  EXPECT_EQ(key_code_for_char(U'v', false)->code, 9);
  ASSERT_TRUE(ensure_layout().has_value());
  EXPECT_EQ(key_code_for_char(U'v', true)->code, 47);
  EXPECT_EQ(key_code_for_char(U'v', false)->code, 9);
}

TEST(KeyboardLayout, NoSourceAndRefresh) {
  auto fake = std::make_shared<FakeKeyboard>();
  ScopedKeyboard keyboard(fake);
  auto none = key_code_for_char(U'v', false);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no keyboard layout input source is available");
  EXPECT_FALSE(ensure_layout().has_value());

  fake->current = qwerty()->current;
  ASSERT_TRUE(ensure_layout().has_value());
  EXPECT_EQ(refresh_layout(), false);
  fake->current->keys[{0, 9}] = "w";
  fake->current->keys[{0, 55}] = "v";
  EXPECT_EQ(refresh_layout(), true);
  EXPECT_EQ(key_code_for_char(U'v', false)->code, 55);
  fake->current = nullptr;  // a failed refresh keeps the cached layout
  EXPECT_FALSE(refresh_layout().has_value());
  EXPECT_EQ(key_code_for_char(U'v', false)->code, 55);
}

TEST(KeyboardLayout, QuotedCharacters) {
  const std::pair<char32_t, std::string> rows[] = {
      {U'v', "'v'"},     {U'\n', "'\\n'"},        {U'\t', "'\\t'"},     {U'\'', "'\\''"},
      {U'\\', "'\\\\'"}, {U'\0', "'\\0'"},        {0x1b, "'\\u{1b}'"},  {0x301, "'\\u{301}'"},
      {U'я', "'я'"},     {0x1F600, "'\xF0\x9F\x98\x80'"},
  };
  for (const auto& [c, want] : rows) EXPECT_EQ(base::unicode::debug_quoted(c), want) << want;
}

std::u16string units(std::size_t n, char16_t c = u'x') { return std::u16string(n, c); }

TEST(TypedText, Segments) {
  using S = std::vector<TypedSegment>;
  const std::u16string smile = u"\U0001F600";
  struct Row {
    const char* name;
    std::string text;
    S want;
  } rows[] = {
      {"empty", "", {}},
      {"twenty one make twenty and one", std::string(21, 'x'), {units(20), units(1)}},
      {"a pair is never split", std::string(19, 'x') + "\xF0\x9F\x98\x80",
       {units(19), smile}},
      {"cr lf is one break", "a\r\nb", {u"a", LineBreak{}, u"b"}},
      {"lone cr", "\r", {LineBreak{}}},
      {"lone lf", "\n", {LineBreak{}}},
      {"cr then a letter", "a\rb", {u"a", LineBreak{}, u"b"}},
      {"lf cr is two breaks", "\n\r", {LineBreak{}, LineBreak{}}},
      {"trailing cr", "ab\r", {u"ab", LineBreak{}}},
  };
  for (const auto& row : rows) EXPECT_EQ(typed_segments(row.text), row.want) << row.name;
}

TEST(TypedText, EventsOfTextAndLineBreaks) {
  ScopedKeyboard keyboard(qwerty());
  ASSERT_TRUE(type_text("a\r\nb").has_value());
  auto posted = keyboard->posted();
  ASSERT_EQ(posted.size(), 1u);
  const auto& e = posted[0].events;
  ASSERT_EQ(e.size(), 8u);
  EXPECT_EQ(e[0].text, u"a");
  EXPECT_TRUE(e[0].down);
  EXPECT_FALSE(e[1].down);
  const std::pair<std::uint16_t, std::uint64_t> chord[] = {
      {SHIFT_KEY, SHIFT_MASK}, {RETURN_KEY, SHIFT_MASK}, {RETURN_KEY, SHIFT_MASK}, {SHIFT_KEY, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(e[2 + i].code, chord[i].first);
    EXPECT_EQ(e[2 + i].flags, chord[i].second);
  }
  EXPECT_EQ(e[2].type, KeyEvent::Type::flags_changed);
  EXPECT_EQ(e[6].text, u"b");
  for (const auto& event : e) EXPECT_EQ(event.user_data, SYNTHETIC_MARKER);
  EXPECT_EQ(posted[0].pause, std::chrono::milliseconds(0));

  ASSERT_TRUE(type_text("").has_value());
  EXPECT_EQ(keyboard->posted().size(), 1u);
  keyboard->fail_post = true;
  EXPECT_EQ(type_text("x").error().message(), "could not create keyboard event");
}

TEST(PasteChord, FourEventsFifteenMillisecondsApart) {
  auto fake = qwerty();
  fake->current->keys[{COMMAND_LAYER_STATE, 9}] = "v";
  ScopedKeyboard keyboard(fake);
  ASSERT_TRUE(paste_keystroke().has_value());
  auto posted = keyboard->posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].pause, std::chrono::milliseconds(15));
  using T = KeyEvent::Type;
  const std::vector<KeyEvent> want = {
      {T::flags_changed, true, CONTROL_KEY, CONTROL_MASK, SYNTHETIC_MARKER, {}},
      {T::key_down, true, 9, CONTROL_MASK, SYNTHETIC_MARKER, {}},
      {T::key_up, false, 9, CONTROL_MASK, SYNTHETIC_MARKER, {}},
      {T::flags_changed, false, CONTROL_KEY, 0, SYNTHETIC_MARKER, {}},
  };
  EXPECT_EQ(posted[0].events, want);

  // A terminal's chord holds Shift inside Control.
  ASSERT_TRUE(terminal_paste_keystroke().has_value());
  posted = keyboard->posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].pause, std::chrono::milliseconds(15));
  const auto both = CONTROL_MASK | SHIFT_MASK;
  const std::vector<KeyEvent> terminal = {
      {T::flags_changed, true, CONTROL_KEY, CONTROL_MASK, SYNTHETIC_MARKER, {}},
      {T::flags_changed, true, SHIFT_KEY, both, SYNTHETIC_MARKER, {}},
      {T::key_down, true, 9, both, SYNTHETIC_MARKER, {}},
      {T::key_up, false, 9, both, SYNTHETIC_MARKER, {}},
      {T::flags_changed, false, SHIFT_KEY, CONTROL_MASK, SYNTHETIC_MARKER, {}},
      {T::flags_changed, false, CONTROL_KEY, 0, SYNTHETIC_MARKER, {}},
  };
  EXPECT_EQ(posted[1].events, terminal);

  fake->current->keys.clear();
  EXPECT_FALSE(post_command_key(U'v').has_value());
  EXPECT_EQ(keyboard->posted().size(), 2u);  // nothing posted without a key
}

TEST(NeutralKey, DownThenUpWithTheFlags) {
  const Press presses[] = {{true}, {false}};
  auto events = neutral_key_events(presses, 0x80040);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.code, NEUTRAL_KEY);
    EXPECT_EQ(e.flags, 0x80040u);
    EXPECT_NE(e.type, KeyEvent::Type::flags_changed);
  }
  EXPECT_EQ(events[0].type, KeyEvent::Type::key_down);
  EXPECT_EQ(events[1].type, KeyEvent::Type::key_up);
}

}  // namespace
}  // namespace tavrin::keyboard
