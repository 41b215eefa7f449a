#include "kivra_ui/screenshot_thumbnail/editor/marks/stroke_widths.hpp"

#include <gtest/gtest.h>

namespace tavrin::kivra_ui::screenshot_thumbnail::editor::marks {
namespace {

TEST(MarkStrokeWidths, StartNarrowAndReachTheirMaximum) {
  EXPECT_FLOAT_EQ(glow_width(0).width, 1.736F);
  EXPECT_EQ(core_width(0).width, 0.0F);
  EXPECT_EQ(highlight_width(0).width, 0.0F);
  for (auto curve : {glow_width, core_width, highlight_width}) {
    EXPECT_FLOAT_EQ(curve(1).width, curve(1).maximum);
    EXPECT_LT(curve(0.5F).width, curve(1).width);
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor::marks
