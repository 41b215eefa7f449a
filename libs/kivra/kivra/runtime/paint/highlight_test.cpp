// The selection band's merging rules, on boxes given directly.

#include "kivra/runtime/paint/highlight.hpp"

#include <gtest/gtest.h>

#include "kivra/runtime/paint/primitives.hpp"

namespace kivra::runtime::selectable {
namespace {

const HighlightStyle kBand{{0.2F, 0.4F, 0.8F, 0.8F}, render::kNoClip, {}, 1.0F, 1.0F};

TEST(SelectionHighlight, RunsMergeIntoBandsPerLine) {
  std::vector<render::Instance> out;
  push_selection(out, {10, 0, 20, 16}, kBand);
  push_selection(out, {30, 0, 15, 16}, kBand);  // continues the first run
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].rect, (render::Vec4{10, 0, 35, 16}));
  EXPECT_EQ(out[0].radii, (render::Vec4{2, 2, 2, 2}));
  push_selection(out, {10, 20, 30, 16}, kBand);  // the next line
  EXPECT_EQ(out.size(), 2U);
  push_selection(out, {10 + 30 + 41, 20, 10, 16}, kBand);  // a gap above 40 x radius x scale
  EXPECT_EQ(out.size(), 3U);

  // A link highlight of another colour between two runs: the second box starts at the first's
  // right edge, so nothing is painted twice under the link.
  std::vector<render::Instance> linked;
  push_selection(linked, {0, 0, 20, 16}, kBand);
  linked.push_back(paint_helpers::rect_inst({20, 0, 10, 16}, {1, 0, 0, 1}, render::kNoClip, {}, 0));
  push_selection(linked, {30, 0, 20, 16}, kBand);
  ASSERT_EQ(linked.size(), 3U);
  EXPECT_EQ(linked[2].rect, (render::Vec4{20, 0, 30, 16}));

  std::vector<render::Instance> field;
  for (float y : {0.0F, 16.0F, 32.0F}) push_field_selection(field, {0, y, 40, 16}, kBand);
  EXPECT_EQ(field.size(), 3U) << "an editable field's lines stay apart";
}

}  // namespace
}  // namespace kivra::runtime::selectable
