// A virtual row's texts walked out of its element, and the capped appends of a copy over rows.

#include "kivra/runtime/selectable/virtual_selection.hpp"

#include <gtest/gtest.h>

#include "kivra/el/el.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"

namespace kivra::runtime::selectable::virtual_selection {
namespace {

el::El sel(std::string_view text) { return el::text(text).selectable(); }

std::vector<bool> breaks(const Texts& texts) {
  std::vector<bool> out;
  for (const auto& t : texts) out.push_back(t->row_break);
  return out;
}

TEST(VirtualRowWalk, RowsBreakOnlyBetweenFieldsLaidOutInARow) {
  for (const bool row : {true, false}) {
    el::El r = el::group().key("row-7");
    r = row ? std::move(r).row() : std::move(r).column();
    r = std::move(r).child(sel("a").key("x")).child(sel("b").key("y")).child(sel("c").key("z"));
    Texts texts;
    Formatters formatters;
    collect_virtual_row_selection(r, "list", "row-7", 7, std::nullopt, false, texts, formatters);
    ASSERT_EQ(texts.size(), 3U);
    EXPECT_EQ(breaks(texts), row ? std::vector<bool>({false, true, true}) : std::vector<bool>({false, false, false}));
    EXPECT_EQ(texts[2]->full_path, "list/row-7/z");
    EXPECT_EQ(texts[2]->path, "z");
    EXPECT_EQ(texts[2]->ordinal, 2U);
    EXPECT_EQ(texts[2]->row_index, 7U);
  }
}

TEST(VirtualRowWalk, PathsRootsAndWhatIsLeftOut) {
  el::El secret = sel("hunter2").key("secret");
  secret.text_part->concealed = true;
  el::El hidden = el::group().key("off").child(sel("gone"));
  hidden.not_selectable = true;
  make_mut(hidden.handlers).rare_mut().copy_format =
      std::make_shared<const std::function<std::optional<std::string>(const text_selection::TextSelection&)>>(
          [](const text_selection::TextSelection&) { return std::optional<std::string>("no"); });
  el::El field = sel("typed");
  field.input = el::InputSpec{};
  el::El inner = el::group().child(sel("deep"));
  inner.selection_root = true;
  make_mut(inner.handlers).rare_mut().copy_format = hidden.handlers->rare->copy_format;
  el::El row = el::group()
                   .column()
                   .child(sel("lead"))
                   .child(std::move(secret))
                   .child(std::move(hidden))
                   .child(std::move(field))
                   .child(std::move(inner));
  row.text_part = std::make_shared<el::text_spec::TextSpec>();
  row.text_part->text = "Own";
  row.text_part->letter_case = 0;
  row.text_part->selectable = true;
  Texts texts;
  Formatters formatters;
  collect_virtual_row_selection(row, "a/list", "r1", 1, std::string("a"), false, texts, formatters);
  ASSERT_EQ(texts.size(), 3U) << "no concealed text, nothing under a not-selectable element, no field";
  EXPECT_EQ(texts[0]->text.text, "OWN") << "the case is applied";
  EXPECT_EQ(texts[0]->path, "");
  EXPECT_EQ(texts[0]->full_path, "a/list/r1");
  EXPECT_EQ(texts[1]->path, "#0") << "a keyless child of the row root";
  EXPECT_EQ(texts[1]->full_path, "a/list/r1/#0");
  EXPECT_EQ(texts[2]->path, "#4/#0");
  EXPECT_EQ(texts[2]->root, "a/list/r1/#4") << "a root inside the row holds its texts";
  EXPECT_EQ(texts[1]->root, "a") << "the rest keep the inherited root";
  ASSERT_EQ(formatters.size(), 1U) << "none below a not-selectable element";
  EXPECT_EQ(formatters[0].first, "a/list/r1/#4");
}

TEST(VirtualCopy, AppendsStopAtTheCapOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string before;
    std::string text;
    std::optional<char> separator;
    std::uint64_t cap;
    std::string after;
    bool capped;
  };
  const Case cases[] = {
      {"fits", "ab", "cd", '\n', 5, "ab\ncd", false},
      {"cut", "ab", "cdef", std::nullopt, 4, "abcd", true},
      {"a two-byte character is not split", "ab", "c\xc3\xa9", std::nullopt, 4, "abc", true},
      {"a separator past the cap is not added", "abcd", "e", '\t', 4, "abcd", true},
      {"already full", "abcd", "e", std::nullopt, 4, "abcd", true},
  };
  for (const Case& c : cases) {
    std::string out = c.before;
    EXPECT_EQ(push_capped(out, c.text, c.separator, c.cap), c.capped) << c.name;
    EXPECT_EQ(out, c.after) << c.name;
  }
}

TEST(VirtualCopy, KeysRelativeToAScopeAndPiecesOfHeldTexts) {
  EXPECT_EQ(relative_key("a/b/c", "a/b"), "c");
  EXPECT_EQ(relative_key("a/b", "a/b"), "");
  EXPECT_EQ(relative_key("x/y", "a/b"), "x/y");
  EXPECT_EQ(relative_key("a/bc", "a/b"), "a/bc");
  EXPECT_EQ(relative_key("a/b/c", std::nullopt), "a/b/c");

  OffscreenText piece;
  piece.text.text = "one\n";
  piece.full_path = "list/r/#0";
  OffscreenText field = piece;
  field.text.text = "two";
  field.row_break = true;
  RowCopy copy;
  copy.append(piece, 0, 4, true);
  copy.append(field, 0, 3, true);
  EXPECT_EQ(copy.selection.text, "one\ntwo") << "a text ending in a line feed gets no second one";
  copy.append(field, 1, 3, false);
  EXPECT_EQ(copy.selection.text, "one\ntwo\two") << "a later field of a row: a tab";
  ASSERT_EQ(copy.selection.pieces.size(), 3U);
  EXPECT_TRUE(copy.selection.pieces[1].whole);
  EXPECT_FALSE(copy.selection.pieces[2].whole);
}

}  // namespace
}  // namespace kivra::runtime::selectable::virtual_selection
