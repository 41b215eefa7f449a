#include "kivra/edit/text_edit.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "kivra/edit/display.hpp"

namespace kivra::edit {
namespace {

using model::Block;
using model::Mark;
using model::MarkRange;

// States written compactly: "ab|c" is a caret after "ab"; "a[bc]d" selects "bc" with the anchor
// at '[' and the focus at ']'; "a]bc[d" is the same selection made backwards.
TextEdit state(std::string_view spec, std::vector<Block> blocks = {}, std::vector<MarkRange> marks = {},
               std::vector<std::uint32_t> soft = {}) {
  std::string text;
  std::optional<std::size_t> anchor, focus;
  for (const char c : spec) {
    if (c == '|') {
      anchor = focus = text.size();
    } else if (c == '[') {
      anchor = text.size();
    } else if (c == ']') {
      focus = text.size();
    } else {
      text.push_back(c);
    }
  }
  TextEdit e(text);
  e.set_line_mode(LineMode::MultiLine);
  if (!blocks.empty()) e.blocks_mut() = std::move(blocks);
  e.marks_mut() = std::move(marks);
  e.soft_breaks_mut() = std::move(soft);
  e.sync_invariants();
  e.set_selection(anchor.value_or(text.size()), focus.value_or(text.size()));
  return e;
}

std::string shown(const TextEdit& e) {
  std::string out(e.text());
  const std::size_t a = e.anchor();
  const std::size_t f = e.focus();
  if (a == f) return out.insert(f, "|");
  // Insert the later marker first so that the earlier offset stays right.
  if (a > f) return out.insert(a, "[").insert(f, "]");
  return out.insert(f, "]").insert(a, "[");
}

MarkRange bold(std::size_t s, std::size_t e) { return {Mark::bold(), s, e}; }
MarkRange italic(std::size_t s, std::size_t e) { return {Mark::italic(), s, e}; }
MarkRange link(const char* url, std::size_t s, std::size_t e) { return {Mark::link(url), s, e}; }
MarkRange pill(std::size_t s, std::size_t e) { return {Mark::pill("p"), s, e}; }

constexpr Block P = Block::paragraph();
constexpr Block Q = Block::quote();
constexpr Block C = Block::code();
constexpr Block B0 = Block::bullet(0);

TEST(TextEditModel, NewEditorLinesAndFlooring) {
  const TextEdit e("a\nb");
  EXPECT_EQ(e.blocks(), (std::vector<Block>{P, P}));
  EXPECT_EQ(e.focus(), 3U);
  EXPECT_EQ(e.line_mode(), LineMode::Unbound);
  EXPECT_TRUE(e.history()->undo.empty());
  EXPECT_EQ(e.line_range(7), (Range{3, 3}));
  EXPECT_EQ(e.line_range(1), (Range{2, 3}));
  EXPECT_EQ(TextEdit("").line_range(0), (Range{0, 0}));
  EXPECT_EQ(e.line_of_byte(99), 1U);
  const auto paragraphs = state("a\nb\nc", {P, Q, P}, {}, {2}).paragraphs();
  ASSERT_EQ(paragraphs.size(), 3U);
  EXPECT_EQ(paragraphs[1], (model::ParagraphInfo{1, 2, 3, Q, false}));
  EXPECT_EQ(paragraphs[2], (model::ParagraphInfo{2, 4, 5, P, true}));

  // The second character takes bytes 1 and 2: a focus inside it floors to 1, the order stays.
  TextEdit accented("a\xc3\xa9" "cde");
  accented.set_selection(5, 2);
  EXPECT_EQ(accented.anchor(), 5U);
  EXPECT_EQ(accented.focus(), 1U);
  EXPECT_EQ(accented.range(), (Range{1, 5}));
  EXPECT_EQ(accented.selected(), "\xc3\xa9" "cd");
  EXPECT_EQ(TextEdit::clamp_char_boundary("\xe2\x80\xa2", 2), 0U);
  EXPECT_EQ(TextEdit::clamp_char_boundary("ab", 9), 2U);
  EXPECT_EQ(count_newlines(std::string(600, '\n') + "x"), 600U);
}

TEST(TextEditModel, PillSnapping) {
  struct Row {
    const char* name;
    MarkRange pill;
    std::size_t anchor, focus;
    std::size_t want_anchor, want_focus;
  };
  const Row rows[] = {
      {"caret nearer the end", pill(1, 4), 3, 3, 4, 4},
      {"caret nearer the start", pill(1, 4), 2, 2, 1, 1},
      {"caret at the middle goes to the end", pill(1, 5), 3, 3, 5, 5},
      {"forward selection grows over the pill", pill(1, 4), 2, 6, 1, 6},
      {"backward selection grows over the pill", pill(1, 4), 6, 2, 6, 1},
      {"focus inside, forward", pill(3, 6), 0, 4, 0, 6},
  };
  for (const Row& r : rows) {
    TextEdit e = state("abcdefgh", {}, {r.pill});
    e.set_selection(r.anchor, r.focus);
    EXPECT_EQ(e.anchor(), r.want_anchor) << r.name;
    EXPECT_EQ(e.focus(), r.want_focus) << r.name;
  }
}

TEST(TextEditModel, Replacements) {
  struct Row {
    const char* name;
    TextEdit start;
    std::function<void(TextEdit&)> op;
    const char* want;
    std::vector<Block> blocks;
    std::vector<MarkRange> marks;
    std::vector<std::uint32_t> soft;
  };
  const auto type = [](const char* s) { return [s](TextEdit& e) { e.insert(s); }; };
  const auto replace = [](std::size_t a, std::size_t b, const char* s) {
    return [=](TextEdit& e) { e.replace_range(a, b, s, false); };
  };
  Row rows[] = {
      {"typing inside a pill inserts after it", state("ab|cdef", {}, {pill(1, 4)}), replace(2, 2, "X"), "abcdX|ef",
       {P}, {pill(1, 4)}, {}},
      {"a deletion ending inside a pill takes the whole pill", state("abcdef", {}, {pill(2, 5)}), replace(0, 3, ""),
       "|f", {P}, {}, {}},
      {"deleting an empty line up to the next line keeps that line's block", state("a\n\nb", {P, P, Q}),
       replace(2, 3, ""), "a\n|b", {P, Q}, {}, {}},
      {"a line feed in a code line makes a code line", state("ab|", {C}), type("\n"), "ab\n|", {C, C}, {}, {}},
      {"a line feed in a bullet line makes a paragraph", state("ab|", {B0}), type("\n"), "ab\n|", {B0, P}, {}, {}},
      {"a line feed at the end of bold is not bold", state("hello| world", {}, {bold(0, 5)}), type("\n"),
       "hello\n| world", {P, P}, {bold(0, 5)}, {}},
      {"a line feed inside bold is bold", state("he|llo", {}, {bold(0, 5)}), type("\n"), "he\n|llo", {P, P},
       {bold(0, 6)}, {}},
      {"soft breaks follow a replacement across lines", state("a\nb\nc\nd\ne\nf", {}, {}, {2, 5}),
       replace(5, 7, "xy"), "a\nb\ncxy|\ne\nf", {P, P, P, P, P}, {}, {2, 4}},
      {"typed text takes the marks of the character before", state("ab|c", {}, {bold(0, 2)}), type("x"), "abx|c",
       {P}, {bold(0, 3)}, {}},
      {"replacing bold text keeps it bold", state("[ab]c", {}, {bold(0, 2)}), type("xyz"), "xyz|c", {P},
       {bold(0, 3)}, {}},
      {"the fast path counts lines", state("a\nb|"), replace(0, 3, "x\ny\nz"), "x\ny\nz|", {P, P, P}, {}, {}},
  };
  for (Row& r : rows) {
    r.op(r.start);
    EXPECT_EQ(shown(r.start), r.want) << r.name;
    EXPECT_EQ(r.start.blocks(), r.blocks) << r.name;
    EXPECT_EQ(r.start.marks(), r.marks) << r.name;
    EXPECT_EQ(r.start.soft_breaks(), r.soft) << r.name;
  }
}

TEST(TextEditModel, SameBytesMakeNoStep) {
  TextEdit e = state("abcdef|");
  e.replace_range(0, 3, "abc", false);
  EXPECT_EQ(shown(e), "abc|def");
  EXPECT_TRUE(e.history()->undo.empty());
}

TEST(TextEditModel, SpliceOutsideTheTextIsAFault) {
  TextEdit e("a\xc3\xa9");
  EXPECT_DEATH(e.replace_range(2, 3, "x", false), "splice");
  EXPECT_DEATH(e.replace_range(2, 1, "x", false), "splice");
  EXPECT_DEATH(e.apply_text_and_attr_replace(0, 9, "x", {}, std::nullopt, false), "splice");
}

TEST(TextEditModel, SecureMultiLineFirstKeyReplacesAll) {
  TextEdit e("hunter2");
  e.set_line_mode(LineMode::MultiLine);
  e.set_secure(true);
  e.set_text("hunter2");
  e.insert("x");
  EXPECT_EQ(shown(e), "x|");
  e.insert("y");
  EXPECT_EQ(shown(e), "xy|");
}

TEST(TextEditModel, SanitizeInput) {
  struct Row {
    const char* name;
    bool secure;
    LineMode mode;
    std::string_view want;
  };
  const Row rows[] = {
      {"plain multi-line", false, LineMode::MultiLine, "a\nb\rc\td"},
      {"plain unbound", false, LineMode::Unbound, "a\nb\rc\td"},
      {"secure multi-line", true, LineMode::MultiLine, "a\nb\nc\td"},
      {"single line", false, LineMode::SingleLine, "abcd"},
      {"secure unbound", true, LineMode::Unbound, "abcd"},
  };
  for (const Row& r : rows) EXPECT_EQ(sanitize_input(r.secure, r.mode, "a\r\nb\rc\td").view(), r.want) << r.name;
  EXPECT_EQ(sanitize_input(false, LineMode::SingleLine, "x\u2028y\xc2\x85z\u00e9").view(), "xyz\u00e9");
  EXPECT_TRUE(has_line_break("a\rb"));
  EXPECT_FALSE(has_line_break("ab"));
}

TEST(TextEditModel, WordAndGraphemeMovement) {
  TextEdit e = state("one @ann two", {}, {pill(4, 8)});
  EXPECT_EQ(e.next_word_boundary(0), 3U);
  EXPECT_EQ(e.next_word_boundary(3), 8U);
  EXPECT_EQ(e.next_word_boundary(4), 8U) << "a pill is one word";
  EXPECT_EQ(e.next_word_boundary(8), 12U);
  EXPECT_EQ(e.prev_word_boundary(12), 9U);
  EXPECT_EQ(e.prev_word_boundary(9), 4U);
  EXPECT_EQ(state("ab@ann", {}, {pill(2, 6)}).next_word_boundary(0), 2U) << "a word ends where a pill starts";
  EXPECT_EQ(state("@annab", {}, {pill(0, 4)}).prev_word_boundary(6), 4U);
  EXPECT_EQ(e.prev_word_boundary(8), 4U);
  EXPECT_EQ(e.prev_word_boundary(3), 0U);
  TextEdit secret("two words");
  secret.set_secure(true);
  EXPECT_EQ(secret.next_word_boundary(1), 9U);
  EXPECT_EQ(secret.prev_word_boundary(8), 0U);
  // An e with a combining acute accent, and a flag of two regional indicators.
  const std::string_view text = "ae\xcc\x81" "\xf0\x9f\x87\xaa\xf0\x9f\x87\xaa" "b";
  EXPECT_EQ(next_grapheme_boundary(text, 1), 4U);
  EXPECT_EQ(next_grapheme_boundary(text, 4), 12U);
  EXPECT_EQ(prev_grapheme_boundary(text, 12), 4U);
  EXPECT_EQ(prev_grapheme_boundary(text, 4), 1U);
  EXPECT_EQ(next_grapheme_boundary("\r\n", 0), 2U);
  EXPECT_EQ(prev_grapheme_boundary("a\r\n", 3), 1U);
}

TEST(TextEditModel, FormatChord) {
  keys::KeyEvent key;
  key.value.kind = keys::Key::Kind::command;
  key.value.character = U'b';
  TextEdit e("x");
  EXPECT_FALSE(e.format_chord(key)) << "a plain editor offers no formatting";
  e.set_rich(true);
  EXPECT_EQ(e.format_chord(key), Mark::Bold);
  e.set_allowed_marks(1U << Mark::Italic);
  EXPECT_FALSE(e.format_chord(key));
  key.value.character = U'i';
  EXPECT_EQ(e.format_chord(key), Mark::Italic);
  key.shift = true;
  EXPECT_FALSE(e.format_chord(key));
}

}  // namespace
}  // namespace kivra::edit
