// The pure parts of the selection, one table each: units, the uncopied trim, extending, and the
// tests by which a selection survives a rebuild.

#include "kivra/runtime/selectable/units.hpp"

#include <gtest/gtest.h>

namespace kivra::runtime::selectable {
namespace {

TEST(SelectionUnits, UnitsAroundAnOffset) {
  struct Case {
    const char* text;
    std::uint64_t offset;
    SelectionUnit unit;
    Range expected;
  };
  const Case cases[] = {
      {"hello world", 8, SelectionUnit::Word, {6, 11}},
      {"hello world", 5, SelectionUnit::Word, {5, 6}},  // the space
      {"hello world", 11, SelectionUnit::Word, {6, 11}},  // the end
      {"a\nb", 1, SelectionUnit::Word, {0, 1}},  // past a line's end: its last word
      {"a\n\nb", 2, SelectionUnit::Word, {2, 3}},  // an empty line: its line break
      {"", 0, SelectionUnit::Word, {0, 0}},
      {"one\ntwo\n", 5, SelectionUnit::Line, {4, 8}},
      {"one\ntwo\n", 8, SelectionUnit::Line, {4, 8}},
      {"one", 1, SelectionUnit::Line, {0, 3}},
      {"a\xE2\x82\xAC" "b", 2, SelectionUnit::Char, {1, 1}},  // inside a three-byte character
      {"one\ntwo", 5, static_cast<SelectionUnit>(7), {4, 7}},  // another byte is a line
  };
  for (const Case& c : cases) EXPECT_EQ(unit_at(c.text, c.offset, c.unit), c.expected) << c.text << " @" << c.offset;
}

TEST(SelectionUnits, TrimExtendKeptAndKeyedPaths) {
  using R = el::text_spec::ByteRange;
  const std::vector<R> one{{0, 3}};
  const std::vector<R> chained{{0, 3}, {3, 5}};
  const std::vector<R> all{{0, 8}};
  EXPECT_EQ(trim_uncopied(one, 0, 8), (Range{3, 8}));
  EXPECT_EQ(trim_uncopied(chained, 0, 8), (Range{5, 8}));
  EXPECT_EQ(trim_uncopied(all, 0, 8), (Range{0, 8})) << "uncopied throughout stays as it was";

  EXPECT_EQ(extend(10, 15, 3, 6), (Range{15, 3}));
  EXPECT_EQ(extend(10, 15, 12, 13), (Range{10, 15}));
  EXPECT_EQ(extend(10, 15, 20, 24), (Range{10, 24}));

  struct Kept {
    const char* before;
    const char* now;
    std::uint64_t upto;
    bool expected;
  };
  const Kept kept_cases[] = {
      {"abc", "abcdef", 0, true}, {"abc", "abX", 2, true}, {"abc", "aXc", 2, false},
      {"ab", "abc", 3, false},    {"abc", "abd", 0, false}, {"a\xC3\xA9", "a\xC3\xA8", 2, false},  // off a boundary
  };
  for (const Kept& k : kept_cases) EXPECT_EQ(kept(k.before, k.now, k.upto), k.expected) << k.before << " -> " << k.now;

  EXPECT_TRUE(same_keyed_path("list/#2/row-7/#0", "list/#5/row-7/#0"));
  EXPECT_FALSE(same_keyed_path("list/row-7/#0", "list/row-7/#1"));
  EXPECT_FALSE(same_keyed_path("#0/#1", "#0/#1")) << "only positional segments never match";
  EXPECT_FALSE(same_keyed_path("a/b", "a/c"));

  // The ellipsis of a middle-elided text (head "abc", tail from 10) maps to the tail's start.
  EXPECT_EQ(elided_source_offset(2, 3, 10), 2U);
  EXPECT_EQ(elided_source_offset(4, 3, 10), 10U);
  EXPECT_EQ(elided_source_offset(7, 3, 10), 11U);
}

}  // namespace
}  // namespace kivra::runtime::selectable
