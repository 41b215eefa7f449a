#include "kivra/runtime/scroll/sticky_shift.hpp"

#include <gtest/gtest.h>

namespace kivra::runtime::sticky {
namespace {

TEST(StickyShift, RowsHoldToTheirEdgeUntilTheirParentPushesThemOut) {
  struct Case {
    const char* what;
    std::uint8_t edge;
    float offset;
    bool far_edge;
    RowSpan row;
    double want;
  };
  // A 30-point header at the top of a section that began 100 points above the visible top.
  const RowSpan scrolled_past{-100, -70, -100, 400, 0, 0, 500, false};
  const Case cases[] = {
      {"top row at the visible top while its section reaches below", 0, 0, false, scrolled_past, 100},
      {"the section ends 20 points into the view: pushed up with it", 0, 0, false, {-100, -70, -100, 20, 0, 0, 500, false}, 90},
      {"the section's bottom padding counts as its end", 0, 0, false, {-100, -70, -100, 40, 0, 20, 500, false}, 90},
      {"a section wholly above the view keeps its header at its end", 0, 0, false, {-300, -270, -300, -50, 0, 0, 500, false}, 220},
      {"a row still below the top does not move", 0, 0, false, {50, 80, 50, 400, 0, 0, 500, false}, 0},
      {"an offset holds it below the top", 0, 12, false, scrolled_past, 112},
      {"far edge with the row's height equals offset 0", 0, 30, true, scrolled_past, 100},
      {"right inside the container it sticks for ever", 0, 0, false, {-900, -870, 0, 0, 0, 0, 500, true}, 900},
      {"bottom row inside the view stays", 1, 0, false, {400, 430, 0, 1000, 0, 0, 500, false}, 0},
      {"bottom row below the view is pulled up to its offset above the bottom", 1, 10, false, {600, 630, 0, 1000, 0, 0, 500, false}, -140},
      {"never above its parent's content top", 1, 10, false, {600, 630, 520, 1000, 8, 0, 500, false}, -72},
      {"left row", 2, 0, false, {-40, 60, -40, 500, 0, 0, 300, false}, 40},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(shift(c.edge, c.offset, c.far_edge, c.row), c.want) << c.what;
}

TEST(StickyShift, StuckShadowsGrowOverTheFirstEightPoints) {
  EXPECT_FLOAT_EQ(shadow_intensity(0), 0);
  EXPECT_FLOAT_EQ(shadow_intensity(3), 3.0F / 8.0F);
  EXPECT_FLOAT_EQ(shadow_intensity(-3), 3.0F / 8.0F);
  EXPECT_FLOAT_EQ(shadow_intensity(8), 1);
  EXPECT_FLOAT_EQ(shadow_intensity(40), 1);
}

}  // namespace
}  // namespace kivra::runtime::sticky
