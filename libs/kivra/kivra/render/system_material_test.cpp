#include "kivra/render/system_material.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kivra::system_material {
namespace {

TEST(SystemMaterialMode, TheEnvironmentValueIsTrimmedAndMatchedExactly) {
  struct Row {
    const char* name;
    std::optional<std::string_view> value;
    Mode mode;
  };
  const Row rows[] = {
      {"unset", std::nullopt, Mode::standard},
      {"off between spaces", " off ", Mode::off},
      {"zero", "0", Mode::off},
      {"off in capitals", "OFF", Mode::standard},
      {"legacy", "legacy", Mode::legacy},
      {"Legacy with a capital", "Legacy", Mode::standard},
      {"unsynced after a tab", "\tunsynced", Mode::unsynced},
      {"empty", "", Mode::standard},
      {"another word", "glass", Mode::standard},
  };
  for (const Row& row : rows) EXPECT_EQ(mode_of(row.value), row.mode) << row.name;
}

TEST(SystemMaterialRadius, TheLargestCornerCappedAtHalfTheShorterSide) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(clamp_radius({4, 30, -2, 8}, 40, 20), 10.0F);
  EXPECT_EQ(clamp_radius({4, 6, -2, 8}, 40, 20), 8.0F);
  EXPECT_EQ(clamp_radius({-1, -5, -2, -8}, 40, 20), 0.0F);
  EXPECT_EQ(clamp_radius({12, 0, 0, 0}, -4, 20), 0.0F);
  EXPECT_EQ(clamp_radius({nan, 3, 0, 0}, 40, 20), 3.0F);
}

TEST(SystemMaterialViews, RegionsKeepTheirOwnViewsAndReuseSpareOnesOfTheirKind) {
  // Two glass regions whose elements swapped places in the frame keep their views.
  const ExistingView before[] = {{1, true, 10}, {1, true, 20}, {2, true, 30}};
  const WantedRegion swapped[] = {{1, 20}, {1, 10}};
  EXPECT_EQ(match_views(before, swapped), (std::vector<std::optional<std::size_t>>{1, 0}));

  // A new region takes the spare view of its kind; one of a kind without a spare gets none.
  const WantedRegion grown[] = {{2, 99}, {1, 10}, {1, 77}, {3, 5}};
  EXPECT_EQ(match_views(before, grown), (std::vector<std::optional<std::size_t>>{2, 0, 1, std::nullopt}));

  // A view that belongs to no element matches no identity, only as a spare.
  const ExistingView unowned[] = {{1, false, 10}, {1, true, 10}};
  const WantedRegion one[] = {{1, 10}, {1, 11}};
  EXPECT_EQ(match_views(unowned, one), (std::vector<std::optional<std::size_t>>{1, 0}));
}

}  // namespace
}  // namespace kivra::system_material
