#include "kivra/edit/text_edit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "allocations/allocation_count.hpp"
#include "kivra/edit/display.hpp"
#include "kivra/edit/edit_states_test.hpp"

namespace kivra::edit {
namespace {

using model::Block;
using model::Mark;
using model::MarkRange;

using edit_states::shown;
using edit_states::state;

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

  // Line lookups count from the last one; edits across lines keep them right.
  TextEdit lines = state("a\nbb\nccc|\ndddd", {Q, P, B0, P});
  lines.insert("x\ny");
  lines.replace_range(1, 3, "", false);
  for (std::size_t at : {14U, 0U, 9U, 3U, 12U, 5U, 1U}) {
    EXPECT_EQ(lines.line_of_byte(at), count_newlines(lines.text().substr(0, at))) << at;
  }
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

// Typing as key handling does it: coalescing unless the text breaks a line.
void type(TextEdit& e, std::string_view text) {
  const auto [s, end] = e.range();
  e.replace_range(s, end, text, !has_line_break(text));
}

std::size_t steps(const TextEdit& e) { return e.history()->undo.size(); }

TEST(TextEditHistory, TypingCoalescesIntoOneStep) {
  TextEdit e;
  for (const char* c : {"a", "b", "c"}) type(e, c);
  EXPECT_EQ(steps(e), 1U);
  e.undo();
  EXPECT_EQ(shown(e), "|");
  e.redo();
  EXPECT_EQ(shown(e), "abc|");

  struct Row {
    const char* name;
    std::function<void(TextEdit&)> between;
    std::size_t want_steps;
  };
  const Row rows[] = {
      {"nothing between", [](TextEdit&) {}, 1},
      {"a click ends the group", [](TextEdit& x) { x.break_history_group(); }, 2},
      {"a line break is a step of its own", [](TextEdit& x) { type(x, "\n"); }, 3},
      {"a caret move between the characters", [](TextEdit& x) { x.set_caret(0); }, 2},
      {"a selection change alone records nothing", [](TextEdit& x) { x.set_selection(0, 1); x.set_caret(1); }, 1},
  };
  for (const Row& r : rows) {
    TextEdit x;
    type(x, "a");
    r.between(x);
    type(x, "b");
    EXPECT_EQ(steps(x), r.want_steps) << r.name;
  }
}

TEST(TextEditHistory, TypingOnLeavesOtherHoldersAlone) {
  // Typing on extends the newest step in place; a snapshot, a copy or a shared history that holds
  // the step keeps what it saw.
  TextEdit e = state("a| z");
  e.set_rich(true);
  e.marks_mut() = {bold(2, 3)};
  e.sync_invariants();
  for (const char* c : {"b", "c"}) type(e, c);
  const auto held = e.history()->undo.back().after;
  for (const char* c : {"d", "e"}) type(e, c);
  EXPECT_EQ(held.text_view(), "abc z");
  EXPECT_EQ(*held.marks, (std::vector<MarkRange>{bold(4, 5)}));

  TextEdit copy = e;
  type(copy, "f");
  type(e, "g");
  type(e, "h");
  EXPECT_EQ(copy.text(), "abcdef z");
  EXPECT_EQ(e.history()->undo.back().after.text_view(), "abcdegh z");
  EXPECT_EQ(*e.history()->undo.back().after.marks, (std::vector<MarkRange>{bold(8, 9)}));
  for (TextEdit* x : {&e, &copy}) {
    EXPECT_EQ(steps(*x), 1U);
    const std::string typed(x->text());
    x->undo();
    EXPECT_EQ(shown(*x), "a| z");
    EXPECT_EQ(x->marks(), (std::vector<MarkRange>{bold(2, 3)}));
    x->redo();
    EXPECT_EQ(x->text(), typed);
    EXPECT_EQ(x->marks(), (std::vector<MarkRange>{bold(typed.size() - 1, typed.size())}));
  }
}

TEST(TextEditHistory, RedoLimitsAndResets) {
  TextEdit e;
  type(e, "a");
  e.break_history_group();
  type(e, "b");
  e.undo();
  EXPECT_EQ(e.history()->redo.size(), 1U);
  e.set_selection(0, 1);
  EXPECT_EQ(e.history()->redo.size(), 1U) << "a selection change keeps redo";
  e.insert("x");
  EXPECT_TRUE(e.history()->redo.empty());

  TextEdit many;
  for (int i = 0; i < 129; ++i) many.insert("x");
  EXPECT_EQ(steps(many), 128U);
  EXPECT_EQ(many.history()->undo.front().before.text_view(), "x") << "the oldest step went";

  TextEdit big;
  type(big, "a");
  big.insert(std::string(1'048'577, 'y'));
  EXPECT_EQ(steps(big), 0U);
  EXPECT_EQ(big.history()->bytes, 0U);

  // A text changed behind the history's back resets it to the next recorded change.
  TextEdit behind;
  type(behind, "a");
  behind.apply_text_and_attr_replace(0, 1, "zz", {}, std::nullopt, false);
  behind.insert("!");
  ASSERT_EQ(steps(behind), 1U);
  EXPECT_EQ(behind.history()->undo.back().before.text_view(), "zz");
}

TEST(TextEditHistory, CompositionSecureModeAndSharing) {
  TextEdit e;
  type(e, "ab");
  e.set_preedit("ka", std::nullopt);
  e.undo();
  EXPECT_FALSE(e.preedit());
  EXPECT_EQ(e.text(), "ab") << "undo during a composition only ends it";

  TextEdit secret;
  type(secret, "a");
  secret.set_secure(true);
  secret.set_secure(false);
  type(secret, "b");
  secret.undo();
  EXPECT_EQ(secret.text(), "ab");
  EXPECT_EQ(steps(secret), 0U);
  EXPECT_EQ(secret.blocks(), (std::vector<Block>{P}));

  TextEdit original;
  type(original, "a");
  TextEdit copy = original;
  EXPECT_EQ(copy.history(), original.history());
  EXPECT_TRUE(copy.matches_history(original.weak_history()));
  const auto before = copy.weak_history();
  copy.break_history_group();
  type(copy, "b");
  EXPECT_NE(copy.history(), original.history()) << "the copy's change is its own";
  EXPECT_EQ(steps(original), 1U);
  EXPECT_EQ(steps(copy), 2U);
  EXPECT_FALSE(copy.matches_history(before)) << "a weak handle from before the change no longer matches";
  EXPECT_TRUE(copy.matches_history(copy.weak_history()));
  EXPECT_FALSE(copy.matches_history(TextEdit().weak_history()));
}

TEST(TextEditMarks, Formatting) {
  struct Row {
    const char* name;
    TextEdit start;
    std::function<void(TextEdit&)> op;
    std::vector<MarkRange> marks;
  };
  Row rows[] = {
      {"bold over partly bold text applies it", state("[ab]", {}, {bold(0, 1)}),
       [](TextEdit& e) { e.toggle_mark(Mark::bold()); }, {bold(0, 2)}},
      {"bold toggled twice goes", state("[ab]", {}, {bold(0, 1)}),
       [](TextEdit& e) { e.toggle_mark(Mark::bold()); e.toggle_mark(Mark::bold()); }, {}},
      {"a new link replaces one to another url", state("[abcd]", {}, {link("v", 0, 4)}),
       [](TextEdit& e) { e.toggle_mark(Mark::link("u")); }, {link("u", 0, 4)}},
      {"italic removed from the middle", state("ab[cd]ef", {}, {italic(0, 6)}),
       [](TextEdit& e) { e.remove_mark(Mark::italic()); }, {italic(0, 2), italic(4, 6)}},
      {"a new pill replaces an overlapping one", state("a[bc]d", {}, {pill(0, 2)}),
       [](TextEdit& e) { e.set_mark(Mark::pill("q")); }, {{Mark::pill("q"), 0, 3}}},
      {"no pill at a caret", state("ab|cd"), [](TextEdit& e) { e.set_mark(Mark::pill("q")); }, {}},
      {"touching bold merges", state("abcde"), [](TextEdit& e) { e.marks_mut() = {bold(0, 3), bold(3, 5)}; e.normalize_marks(); },
       {bold(0, 5)}},
      {"touching links to different urls stay apart", state("abcde"),
       [](TextEdit& e) { e.marks_mut() = {link("a", 0, 3), link("b", 3, 5)}; e.normalize_marks(); },
       {link("a", 0, 3), link("b", 3, 5)}},
      {"a later link inside another splits it", state("abcde"),
       [](TextEdit& e) { e.marks_mut() = {link("a", 0, 5), link("b", 2, 3)}; e.normalize_marks(); },
       {link("a", 0, 2), link("b", 2, 3), link("a", 3, 5)}},
      {"bold is cut around a code line", state("para\ncode\npara", {P, C, P}),
       [](TextEdit& e) { e.marks_mut() = {bold(0, 14)}; e.normalize_marks(); }, {bold(0, 5), bold(10, 14)}},
      {"a pill holding a line feed is dropped", state("ab\ncd"),
       [](TextEdit& e) { e.marks_mut() = {pill(1, 4)}; e.normalize_marks(); }, {}},
      {"of two overlapping pills the first stays", state("abcdef"),
       [](TextEdit& e) { e.marks_mut() = {pill(2, 5), pill(1, 3)}; e.normalize_marks(); }, {pill(1, 3)}},
  };
  for (Row& r : rows) {
    r.op(r.start);
    EXPECT_EQ(r.start.marks(), r.marks) << r.name;
  }
}

TEST(TextEditMarks, PendingFormattingAtACaret) {
  TextEdit e = state("bold|", {}, {bold(0, 4)});
  e.toggle_mark(Mark::bold());
  EXPECT_TRUE(e.active_marks().empty());
  type(e, "x");
  EXPECT_EQ(e.marks(), (std::vector<MarkRange>{bold(0, 4)})) << "the typed character is not bold";
  EXPECT_EQ(steps(e), 1U) << "pending formatting never enters the history";

  TextEdit moved = state("bold|", {}, {bold(0, 4)});
  moved.toggle_mark(Mark::bold());
  moved.set_caret(2);
  moved.set_caret(4);
  type(moved, "x");
  EXPECT_EQ(moved.marks(), (std::vector<MarkRange>{bold(0, 5)})) << "moving the caret forgot it";

  const TextEdit next_line = state("bold\n|", {}, {bold(0, 4)});
  EXPECT_TRUE(next_line.active_marks().empty());
  EXPECT_EQ(state("[bold]", {}, {bold(0, 4), italic(1, 2)}).active_marks(), (std::vector<Mark>{Mark::bold()}));
}

TEST(TextEditMarks, BlocksListsAndInvariants) {
  TextEdit list = state("a\n[b]", {B0, Block::bullet(3)});
  EXPECT_TRUE(list.indent_list());
  EXPECT_EQ(list.blocks()[1], Block::bullet(3));
  EXPECT_EQ(steps(list), 0U) << "a change that changes nothing records nothing";
  EXPECT_TRUE(list.outdent_list());
  EXPECT_EQ(list.blocks()[1], Block::bullet(2));
  EXPECT_FALSE(state("[a\nb]").indent_list());

  TextEdit blocks = state("[a\nb]");
  blocks.set_block(Block::bullet(7));
  EXPECT_EQ(blocks.blocks(), (std::vector<Block>{Block::bullet(3), Block::bullet(3)}));
  EXPECT_TRUE(blocks.selection_in_list());
  EXPECT_EQ(blocks.active_block(), Block::bullet(3));
  TextEdit single = state("[ab]");
  single.set_line_mode(LineMode::SingleLine);
  single.set_block(Block::quote());
  EXPECT_EQ(single.blocks(), (std::vector<Block>{P}));
  TextEdit secure("ab");
  secure.set_secure(true);
  secure.set_block(Block::quote());
  EXPECT_TRUE(secure.blocks().empty());

  EXPECT_EQ(state("[ab\ncd\n]ef").selected_lines(), (Range{0, 1})) << "a selection ending at a line start";
  EXPECT_EQ(state("ab\n[cd\n]ef").selected_lines(), (Range{1, 1}));

  TextEdit sync = state("a\nb\nc", {Q});
  sync.soft_breaks_mut() = {0, 2, 2, 5};
  sync.sync_invariants();
  EXPECT_EQ(sync.blocks(), (std::vector<Block>{Q, P, P}));
  EXPECT_EQ(sync.soft_breaks(), (std::vector<std::uint32_t>{2}));
  sync.set_allowed_blocks(1U << Block::Paragraph);
  sync.sync_invariants();
  EXPECT_EQ(sync.blocks(), (std::vector<Block>{P, P, P}));
}

TEST(TextEditDisplay, SecureFieldsAndCompositions) {
  const auto secure = [](std::string_view text, LineMode mode) {
    TextEdit e{std::string(text)};
    e.set_line_mode(mode);
    e.set_secure(true);
    return e;
  };
  // Eight characters, the second two bytes long.
  const TextEdit single = secure("a\xc3\xa9" "bcdefg", LineMode::SingleLine);
  EXPECT_EQ(single.display().text.view(), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  EXPECT_EQ(single.display_index(3), 6U);
  EXPECT_EQ(single.model_index(7), 3U);
  EXPECT_EQ(single.model_index(999), 9U);
  EXPECT_EQ(single.display_selection_range(1, 3), (Range{3, 6}));

  const TextEdit multi = secure(std::string(100, 's'), LineMode::MultiLine);
  EXPECT_EQ(multi.display().text.size(), 36U);
  for (const std::size_t o : {0U, 7U, 100U}) EXPECT_EQ(multi.display_index(o), 36U);
  EXPECT_EQ(multi.model_index(0), 100U);
  EXPECT_EQ(multi.display_selection_range(3, 9), (Range{0, 36}));
  EXPECT_EQ(multi.display_selection_range(9, 9), (Range{0, 0}));

  const TextEdit empty = secure("", LineMode::MultiLine);
  EXPECT_TRUE(empty.display().text.empty());
  EXPECT_EQ(empty.display_index(5), 0U);
  EXPECT_EQ(empty.model_index(5), 0U);
  TextEdit revealed = secure("s3cret", LineMode::SingleLine);
  revealed.set_revealed(true);
  EXPECT_EQ(revealed.display().text.view(), "s3cret");
  EXPECT_EQ(revealed.display_index(4), 4U);
  EXPECT_EQ(revealed.model_index(4), 4U);
  revealed.conceal();
  EXPECT_EQ(revealed.text(), "\u2022\u2022\u2022\u2022\u2022\u2022");
  EXPECT_FALSE(revealed.revealed());

  TextEdit composing = state("ab[cde]fg");
  composing.set_preedit("xyz", std::nullopt);
  const DisplayText d = composing.display();
  EXPECT_EQ(d.text.view(), "abxyzfg");
  EXPECT_EQ(d.preedit, (std::optional<Range>{{2, 5}}));

  TextEdit rich = state("a\nb", {Q, P}, {bold(0, 1)});
  rich.set_secure(true);
  EXPECT_TRUE(rich.marks().empty());
  EXPECT_TRUE(rich.blocks().empty());
  rich.set_secure(false);
  EXPECT_EQ(rich.blocks(), (std::vector<Block>{P, P}));
  EXPECT_FALSE(rich.recording());
}

TEST(TextEditDisplay, MarkDrawing) {
  const model::RichStyle style;
  const auto weight_of = [&](float base) {
    std::vector<text::span::Span> spans;
    std::vector<el::text_spec::ByteRange> strikes;
    std::vector<text::span::Link> links;
    display::push_mark_spans(bold(0, 2), 0, 2, base, style, spans, strikes, links);
    return spans.at(0).weight.value();
  };
  EXPECT_EQ(weight_of(400), 650);
  EXPECT_EQ(weight_of(700), 900);
  EXPECT_EQ(weight_of(300), 600);

  std::vector<text::span::Span> spans;
  std::vector<el::text_spec::ByteRange> strikes;
  std::vector<text::span::Link> links;
  display::push_mark_spans(link("https://a", 0, 3), 1, 4, 400, style, spans, strikes, links);
  display::push_mark_spans({Mark::strike(), 0, 3}, 2, 3, 400, style, spans, strikes, links);
  display::push_mark_spans(pill(0, 3), 0, 3, 400, style, spans, strikes, links);
  display::push_mark_spans(bold(0, 3), 3, 3, 400, style, spans, strikes, links);
  ASSERT_EQ(spans.size(), 1U) << "strikes, pills and empty ranges add no span";
  EXPECT_EQ(spans[0].color, style.link_color);
  EXPECT_FLOAT_EQ(spans[0].underline->a, 0.65F);
  ASSERT_EQ(links.size(), 1U);
  EXPECT_EQ(links[0].target, "https://a");
  EXPECT_EQ(links[0].start, 1U);
  ASSERT_EQ(strikes.size(), 1U);
  EXPECT_EQ(strikes[0].start, 2U);
}

// The secret of the residue test is made of the characters U+2E3A and U+2E3B (E2 B8 BA and
// E2 B8 BB), which no other text of the test holds. Whole characters are looked for: single bytes
// would be found in the pointers that freed records hold.
std::atomic<int> freed_with_secret{0};

void look_for_secret(const void* block, std::size_t size) {
  const std::string_view bytes(static_cast<const char*>(block), size);
  if (bytes.find("\u2e3a") != std::string_view::npos || bytes.find("\u2e3b") != std::string_view::npos) ++freed_with_secret;
}

// Counts the freed blocks that held a secret byte while `use` runs.
int freed_holding_secret(const std::function<void()>& use) {
  freed_with_secret = 0;
  support::allocations::watch_frees(look_for_secret);
  use();
  support::allocations::watch_frees(nullptr);
  return freed_with_secret.load();
}

TEST(TextEditSecrets, NoFreedBlockHoldsTheSecret) {
  for (const LineMode mode : {LineMode::SingleLine, LineMode::MultiLine}) {
    EXPECT_EQ(freed_holding_secret([mode] {
                TextEdit e;
                e.set_line_mode(mode);
                e.set_secure(true);
                for (int i = 0; i < 40; ++i) type(e, i % 2 ? "\u2e3a" : "\u2e3b");
                e.set_preedit("\u2e3a\u2e3a", std::nullopt);
                const DisplayText hidden = e.display();
                EXPECT_EQ(hidden.text.view().find("\xb8"), std::string_view::npos);
                e.undo();
                e.replace_range(0, 3, "", false);
                TextEdit copy = e;
                copy.set_revealed(true);
                EXPECT_EQ(copy.display().text.view().substr(0, 3), "\u2e3a");
                copy.conceal();
                e.set_secure(false);
                type(e, "\u2e3b");
                e.snapshot_now();
                e.clear();
              }),
              0);
  }
  // Last: the plain string's freed blocks keep the secret, and a later block that the allocator
  // hands out again (a container's unwritten slots) would show it as the editor's.
  EXPECT_GT(freed_holding_secret([] { std::string plain; for (int i = 0; i < 20; ++i) plain += "\u2e3a"; }), 0)
      << "the watch sees a plain string's freed text";
}

}  // namespace
}  // namespace kivra::edit
