#include "kivra/text/span.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kivra::text::span {
namespace {

const Color red{1, 0, 0, 1};
const Color blue{0, 0, 1, 1};
const Color yellow{1, 1, 0, 1};

Span range(std::uint32_t start, std::uint32_t end) {
  Span s;
  s.start = start;
  s.end = end;
  return s;
}
Span bold(std::uint32_t start, std::uint32_t end) {
  Span s = range(start, end);
  s.weight = 700;
  return s;
}
Span italic(std::uint32_t start, std::uint32_t end) {
  Span s = range(start, end);
  s.italic = true;
  return s;
}
Span tinted(std::uint32_t start, std::uint32_t end, Color c) {
  Span s = range(start, end);
  s.color = c;
  return s;
}
Span backed(std::uint32_t start, std::uint32_t end, float pad) {
  Span s = range(start, end);
  s.background = yellow;
  s.pad = pad;
  return s;
}
template <class F>
Span with(Span s, F change) {
  change(s);
  return s;
}

TEST(FlattenSpans, Table) {
  struct Row {
    const char* name;
    std::vector<Span> in;
    std::vector<Span> out;
  };
  const Row rows[] = {
      {"no spans", {}, {}},
      {"one empty span", {range(3, 3)}, {}},
      {"bold with an overlapping italic",
       {bold(0, 10), italic(5, 15)},
       {bold(0, 5), with(bold(5, 10), [](Span& s) { s.italic = true; }), italic(10, 15)}},
      {"ordered disjoint touching equal styles stay two", {bold(0, 4), bold(4, 8)}, {bold(0, 4), bold(4, 8)}},
      {"a later colour wins field by field",
       {with(tinted(0, 10, blue), [](Span& s) { s.weight = 700; }), tinted(0, 10, red)},
       {with(tinted(0, 10, red), [](Span& s) { s.weight = 700; })}},
      {"uncovered bytes stay uncovered",
       {tinted(0, 4, red), tinted(8, 12, blue), italic(2, 10)},
       {tinted(0, 2, red), with(tinted(2, 4, red), [](Span& s) { s.italic = true; }), italic(4, 8),
        with(tinted(8, 10, blue), [](Span& s) { s.italic = true; }), tinted(10, 12, blue)}},
      {"a later background with pad 0 resolves to 0",
       {backed(0, 10, 2), backed(5, 10, 0)},
       {backed(0, 5, 2), backed(5, 10, 0)}},
      {"a later span without a background keeps the earlier one and its pad",
       {backed(0, 10, 2), tinted(0, 10, red)},
       {with(backed(0, 10, 2), [](Span& s) { s.color = red; })}},
      {"equal styles on both sides of a boundary merge", {bold(0, 6), bold(3, 10)}, {bold(0, 10)}},
      {"empty and reversed spans are dropped anywhere",
       {range(9, 9), bold(0, 10), italic(5, 15), range(12, 4)},
       {bold(0, 5), with(bold(5, 10), [](Span& s) { s.italic = true; }), italic(10, 15)}},
      {"an empty span among ordered ones",
       {bold(0, 4), range(6, 6), italic(8, 9)},
       {bold(0, 4), italic(8, 9)}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(flatten_spans(row.in), row.out) << row.name;
  }
}

TEST(FlattenSpans, ANaNNeverMerges) {
  Span a = range(0, 6);
  a.size = std::numeric_limits<float>::quiet_NaN();
  Span b = a;
  b.start = 3;
  b.end = 10;
  EXPECT_EQ(flatten_spans({a, b}).size(), 3U) << "the three segments stay apart";
}

}  // namespace
}  // namespace kivra::text::span
