#include "kivra_ui/stories/playground.hpp"

#include <gtest/gtest.h>

namespace tavrin::kivra_ui::playground {
namespace {

TEST(PlaygroundLabels, RowsAreNumberedOnAndLabelledWithTheSize) {
  std::vector<std::pair<std::string, std::string>> rows;
  append_size_labels({{"Capsule", 360, 80}}, rows);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].first, "1");
  EXPECT_EQ(rows[0].second, "Capsule  360\u00D780");
  append_size_labels({}, rows);
  EXPECT_EQ(rows.size(), 1U);
  append_size_labels({{"HUD", 320, 128}, {"Thumbnail", 432, 280}}, rows);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"2", "HUD  320\u00D7128"}));
  EXPECT_EQ(rows[2].first, "3");
}

}  // namespace
}  // namespace tavrin::kivra_ui::playground
