// The three-bar level meter: its bars' heights and colours by level, and an input level that is
// too old to show.

#include <gtest/gtest.h>

#include <vector>

#include "audio/input_level.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/pieces/level_meter.hpp"

namespace tavrin::kivra_ui {
namespace {

TEST(LevelMeter, BarsGrowWithTheLevelInSixthsAndAnOldLevelCountsAsNone) {
  const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
  const auto heights = [&](float level) {
    std::vector<float> out;
    for (const auto& bar : level_bars({level, true}, context).kids) out.push_back(bar.style.height.value);
    return out;
  };
  EXPECT_EQ(heights(0.5F), (std::vector<float>{7, 10, 8}));
  EXPECT_EQ(heights(0), (std::vector<float>{4, 6, 5}));
  EXPECT_EQ(heights(1), (std::vector<float>{9, 14, 11}));
  EXPECT_EQ(level_bars({0.5F, true}, context).kids[0].visual.fill, context.theme.text_base);
  EXPECT_EQ(level_bars({0, false}, context).kids[0].visual.fill, context.theme.text_faint);

  audio::LAST_INPUT_LEVEL.store(0.5F);
  EXPECT_EQ(current_input_level(), 0.5F);
  audio::LAST_INPUT_LEVEL.stamp_ms.store(audio::level_clock_ms() - 251);
  EXPECT_EQ(current_input_level(), 0.0F);
}

}  // namespace
}  // namespace tavrin::kivra_ui
