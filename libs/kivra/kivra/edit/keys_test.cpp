#include <gtest/gtest.h>

#include "kivra/edit/edit_states_test.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/text/engine/engine.hpp"
#include "kivra/text/testing/font_files.hpp"

namespace kivra::edit::keys_test {
namespace {

using edit_states::shown;
using edit_states::state;
using input::InputOutcome;
using keys::Key;
using keys::KeyEvent;
using model::Block;
using model::MarkRange;
using Kind = Key::Kind;

// Modifiers as letters: s Shift, c Command, o Option, x Control.
KeyEvent with(KeyEvent event, std::string_view mods) {
  event.shift = mods.find('s') != std::string_view::npos;
  event.command = event.primary = mods.find('c') != std::string_view::npos;
  event.option = mods.find('o') != std::string_view::npos;
  event.control = mods.find('x') != std::string_view::npos;
  return event;
}
KeyEvent named(Kind kind, std::string_view mods = "") {
  KeyEvent event;
  event.named = true;
  event.value.kind = kind;
  return with(event, mods);
}
KeyEvent typed(std::string_view text, std::string_view mods = "") {
  KeyEvent event;
  event.key = text;
  event.value.text = text;
  return with(event, mods);
}
KeyEvent command(char32_t c, std::string_view mods = "c") {
  KeyEvent event = named(Kind::command, mods);
  event.value.character = c;
  return event;
}

enum class Field : std::uint8_t { Plain, Rich, Single, Secure, SecureMulti };

struct Case {
  const char* what;
  const char* before;
  KeyEvent key;
  const char* after;
  Field field = Field::Plain;
  std::vector<Block> blocks = {};
  std::vector<Block> blocks_after = {};  // unchecked when empty
  InputOutcome outcome = {};
  std::vector<std::uint32_t> soft = {};
};

TextEdit field(const Case& c) {
  TextEdit e = state(c.before, c.blocks, {}, c.soft);
  if (c.field == Field::Rich) e.set_rich(true);
  if (c.field == Field::Single) e.set_line_mode(LineMode::SingleLine);
  if (c.field == Field::Secure || c.field == Field::SecureMulti) {
    e.set_line_mode(c.field == Field::Secure ? LineMode::SingleLine : LineMode::MultiLine);
    e.set_secure(true);
  }
  return e;
}

const Block P = Block::paragraph();
const Block Q = Block::quote();
const Block C = Block::code();
Block bullet(std::uint8_t level) { return Block::bullet(level); }

TEST(KeyHandling, TheKeyTable) {
  const Case cases[] = {
      // Control's letters.
      {"Control+k at a line's end deletes the line feed", "ab|\ncd", typed("k", "x"), "ab|cd"},
      {"Control+k on an empty last line does nothing", "ab\n|", typed("k", "x"), "ab\n|"},
      {"Control+k deletes to the line's end", "a|bc\nd", typed("k", "x"), "a|\nd"},
      {"Control+c is no binding", "a[bc]", typed("c", "x"), "a[bc]"},
      {"Control+Shift+b moves left extending", "ab|", typed("B", "xs"), "a]b["},
      {"Control+a goes to the line start", "x\nab|", typed("a", "x"), "x\n|ab"},
      {"Control+e goes to the line end", "|ab\nx", typed("e", "x"), "ab|\nx"},
      {"Control+h deletes back", "ab|", typed("h", "x"), "a|"},
      {"Control+d deletes forward", "|ab", typed("d", "x"), "|b"},
      // Copy and cut.
      {"Command+c with a caret copies nothing", "ab|", command('c'), "ab|", Field::Plain, {}, {}, {std::string()}},
      {"Command+c copies the selection", "[ab]c", command('c'), "[ab]c", Field::Plain, {}, {}, {"ab"}},
      {"Command+c in a secure field gives no copy", "[ab]", command('c'), "[ab]", Field::Secure},
      {"Command+x cuts", "[ab]c", command('x'), "|c", Field::Plain, {}, {}, {"ab"}},
      {"Command+a selects all", "a|b", command('a'), "[ab]"},
      // Typing.
      {"U+0007 changes nothing", "a|", typed("\a"), "a|"},
      {"a tab in a single-line field changes nothing", "a|", typed("\t"), "a|", Field::Single},
      {"typing replaces the selection", "[ab]c", typed("x"), "x|c"},
      {"Command with text types nothing", "a|", typed("v", "c"), "a|"},
      // Enter.
      {"Enter on a plain paragraph submits", "ab|", named(Kind::enter), "ab|", Field::Plain, {}, {}, {{}, true}},
      {"Shift+Enter inserts a line feed", "ab|", named(Kind::enter, "s"), "ab\n|"},
      {"Option+Enter inserts a line feed", "ab|", named(Kind::enter, "o"), "ab\n|"},
      {"Enter in a single-line field submits", "ab|", named(Kind::enter), "ab|", Field::Single, {}, {}, {{}, true}},
      {"Enter in an unedited secure multi-line field replaces its mask with a line feed", "ab|", named(Kind::enter),
       "\n|", Field::SecureMulti},
      {"Command+Enter in a secure multi-line field submits", "ab|", named(Kind::enter, "c"), "ab|",
       Field::SecureMulti, {}, {}, {{}, true}},
      {"Enter on an empty level-2 bullet leaves the list", "a\n|", named(Kind::enter), "a\n|", Field::Rich,
       {bullet(2), bullet(2)}, {bullet(2), P}},
      {"Enter in a bullet makes a new item", "a|", named(Kind::enter), "a\n|", Field::Rich, {bullet(1)},
       {bullet(1), bullet(1)}},
      {"Enter on an empty last code line leaves the block", "a\n|", named(Kind::enter), "a\n|", Field::Rich, {C, C},
       {C, P}},
      {"Enter on an empty code line before more code adds a line", "a\n|\nb", named(Kind::enter), "a\n\n|\nb",
       Field::Rich, {C, C, C}, {C, C, C, C}},
      {"Enter on an empty quote line leaves the quote", "|", named(Kind::enter), "|", Field::Rich, {Q}, {P}},
      // Backspace and Delete.
      {"Backspace at a level-2 bullet's start outdents", "a\n|b", named(Kind::backspace), "a\n|b", Field::Rich,
       {P, bullet(2)}, {P, bullet(1)}},
      {"Backspace at a top-level bullet's start leaves the list", "|b", named(Kind::backspace), "|b", Field::Rich,
       {bullet(0)}, {P}},
      {"Backspace at a soft-break line's start joins it", "a\n|b", named(Kind::backspace), "a|b", Field::Rich,
       {bullet(0), bullet(0)}, {}, {}, {1}},
      {"Backspace at a paragraph's start joins it", "a\n|b", named(Kind::backspace), "a|b"},
      {"Backspace at the text start does nothing", "|ab", named(Kind::backspace), "|ab"},
      {"Option+Backspace deletes a word", "ab cd|", named(Kind::backspace, "o"), "ab |"},
      {"Command+Backspace deletes to the line start", "x\nab|", named(Kind::backspace, "c"), "x\n|"},
      {"Backspace at a code line's start with text joins it", "a\n|b", named(Kind::backspace), "a|b", Field::Rich,
       {C, C}},
      {"Delete at the end does nothing", "ab|", named(Kind::del), "ab|"},
      {"Option+Delete deletes a word", "|ab cd", named(Kind::del, "o"), "| cd"},
      // Horizontal moves.
      {"Left collapses a selection to its start", "a[bc]d", named(Kind::left), "a|bcd"},
      {"Right collapses a selection to its end", "a]bc[d", named(Kind::right), "abc|d"},
      {"Command+Left with a selection only collapses", "x\na[bc]", named(Kind::left, "c"), "x\na|bc"},
      {"Shift+Left extends", "ab|", named(Kind::left, "s"), "a]b["},
      {"Option+Right goes a word on", "|ab cd", named(Kind::right, "o"), "ab| cd"},
      {"Home and End go to the text ends", "a\nb|c", named(Kind::home), "|a\nbc"},
      {"Right at the end of a quote adds a paragraph", "q|", named(Kind::right), "q\n|", Field::Rich, {Q}, {Q, P}},
      {"Shift+Right at the end of a quote does not", "q|", named(Kind::right, "s"), "q|", Field::Rich, {Q}, {Q}},
      {"Down at the end of a code block adds a paragraph", "q|", named(Kind::down), "q\n|", Field::Rich, {C}, {C, P}},
      // Vertical moves without a layout go to the text ends.
      {"Up without a layout goes to the start", "ab\nc|d", named(Kind::up), "|ab\ncd"},
      {"Shift+Down without a layout extends to the end", "a|b\ncd", named(Kind::down, "s"), "a[b\ncd]"},
      // Tab.
      {"Tab indents a list item", "|a", named(Kind::tab), "|a", Field::Rich, {bullet(0)}, {bullet(1)}},
      {"Shift+Tab outdents it", "|a", named(Kind::tab, "s"), "|a", Field::Rich, {bullet(1)}, {bullet(0)}},
      {"Tab in a code line types a tab", "a|", named(Kind::tab), "a\t|", Field::Rich, {C}},
      {"Tab in a single-line field does nothing", "a|", named(Kind::tab), "a|", Field::Single},
      // Escape and the keys that do nothing.
      {"Escape blurs", "a|", named(Kind::escape), "a|", Field::Plain, {}, {}, {{}, false, true}},
      {"Page Down does nothing", "a|b", named(Kind::page_down), "a|b"},
  };
  for (const Case& c : cases) {
    TextEdit e = field(c);
    const InputOutcome out = e.key(c.key, nullptr);
    if (c.field == Field::Secure || c.field == Field::SecureMulti) e.set_revealed(true);
    EXPECT_EQ(shown(e), c.after) << c.what;
    EXPECT_EQ(out, c.outcome) << c.what;
    if (!c.blocks_after.empty()) EXPECT_EQ(e.blocks(), c.blocks_after) << c.what;
  }
}

TEST(KeyHandling, TypingCoalescesUntilAnotherKey) {
  TextEdit e = state("|");
  for (const char* t : {"a", "b", "c"}) e.key(typed(t), nullptr);
  e.key(named(Kind::left), nullptr);
  e.key(named(Kind::right), nullptr);
  e.key(typed("d"), nullptr);
  EXPECT_EQ(shown(e), "abcd|");
  e.key(command('z'), nullptr);
  EXPECT_EQ(e.text(), "abc") << "the move ended the typing step";
  e.key(command('z'), nullptr);
  EXPECT_EQ(e.text(), "");
  e.key(command('z', "cs"), nullptr);
  EXPECT_EQ(e.text(), "abc") << "Shift+Command+z redoes";
}

TEST(KeyHandling, TheFixedMaskClearsAndReplacesWhole) {
  const auto masked = [] {
    TextEdit e("secret");
    e.set_line_mode(LineMode::MultiLine);
    e.set_secure(true);
    e.set_caret(2);
    return e;
  };
  TextEdit e = masked();
  e.key(named(Kind::left), nullptr);
  EXPECT_EQ(shown(e), "secret|") << "a caret at the end";
  e.key(named(Kind::left, "s"), nullptr);
  EXPECT_EQ(shown(e), "[secret]") << "everything selected";
  TextEdit cleared = masked();
  cleared.key(named(Kind::backspace), nullptr);
  EXPECT_EQ(cleared.text(), "");
  TextEdit replaced = masked();
  replaced.key(typed("x"), nullptr);
  EXPECT_EQ(replaced.text(), "x");
  replaced.key(typed("y"), nullptr);
  EXPECT_EQ(replaced.text(), "xy") << "once edited, typing appends";
}

TEST(KeyHandling, EscapeDuringCompositionAndModifiers) {
  TextEdit e = state("a|");
  e.set_preedit("ka", std::nullopt);
  EXPECT_FALSE(e.key(named(Kind::escape), nullptr).blur);
  EXPECT_EQ(e.key(named(Kind::enter), nullptr), InputOutcome{}) << "Enter during a composition does nothing";
  KeyEvent shift = named(Kind::modifier);
  shift.value.pressed = true;
  EXPECT_EQ(e.key(shift, nullptr), InputOutcome{});
}

TEST(KeyHandling, ControlBindings) {
  struct Binding {
    KeyEvent key;
    std::optional<char> letter;
  };
  for (const Binding& b : {Binding{typed("a", "x"), 'a'}, Binding{typed("A", "xs"), 'a'}, Binding{typed("k", "x"), 'k'},
                           Binding{typed("c", "x"), std::nullopt}, Binding{typed("a", "xc"), std::nullopt},
                           Binding{typed("a", "xo"), std::nullopt}, Binding{typed("ab", "x"), std::nullopt},
                           Binding{typed("a"), std::nullopt}, Binding{named(Kind::left, "x"), std::nullopt}}) {
    EXPECT_EQ(b.key.control_binding(), b.letter) << b.key.value.text;
  }
}

// Visual lines: "aaaa bbbb" wrapped after its space, and a short middle line between long ones.
struct Laid {
  text::engine::FontCollection fonts;
  std::optional<text::engine::Paragraph> layout;
  Laid(std::string_view text, float width) {
    fonts.register_blob(text::engine::map_file(text::testing::need(text::testing::DEJAVU_SANS)));
    text::engine::ParagraphBuilder builder(fonts, text, 2);
    builder.defaults().stack = {"DejaVu Sans"};
    builder.defaults().size = 12;
    layout = builder.build();
    layout->begin_lines();
    while (layout->next_line(0, width)) {
    }
    layout->align(text::engine::Alignment::Start, std::nullopt);
  }
};

TEST(KeyHandling, VisualLinesWithALayout) {
  const Laid wrapped("aaaa bbbb", 100);
  ASSERT_EQ(wrapped.layout->lines().size(), 2U);
  ASSERT_EQ(wrapped.layout->lines()[1].start, 5U);
  TextEdit e = state("aaaa bb|bb");
  e.key(typed("a", "xs"), &*wrapped.layout);
  EXPECT_EQ(shown(e), "aaaa ]bb[bb") << "Control+Shift+a selects to the visual line's start";
  e = state("aa|aa bbbb");
  e.key(named(Kind::right, "c"), &*wrapped.layout);
  EXPECT_EQ(e.focus(), 5U) << "Command+Right: the visual line's end";

  // Up and Down through a short line keep the short line's end x.
  const Laid lines("aaaaaaaa\nb\naaaaaaaa", 10000);
  ASSERT_EQ(lines.layout->lines().size(), 3U);
  TextEdit v = state("aaaaaaaa|\nb\naaaaaaaa");
  v.key(named(Kind::down), &*lines.layout);
  EXPECT_EQ(v.focus(), 10U) << "before the short line's feed";
  v.key(named(Kind::down), &*lines.layout);
  EXPECT_EQ(v.focus(), 12U) << "below the short line's end";
  v.key(named(Kind::up), &*lines.layout);
  v.key(named(Kind::up), &*lines.layout);
  EXPECT_EQ(v.focus(), 1U) << "back up at the short line's end x";
  v.key(named(Kind::up), &*lines.layout);
  EXPECT_EQ(v.focus(), 0U) << "Up on the first line goes to the start";
  v.set_caret(14);
  v.key(named(Kind::down), &*lines.layout);
  EXPECT_EQ(v.focus(), v.text().size()) << "Down on the last line goes to the end";
}

}  // namespace
}  // namespace kivra::edit::keys_test
