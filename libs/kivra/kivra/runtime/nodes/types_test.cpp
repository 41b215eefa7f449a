#include "kivra/runtime/nodes/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivra::runtime::types {
namespace {

TEST(ScaleMotion, RasterScales) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    float scale;
    float expected;
  };
  const Case cases[] = {
      {"quarter octave of 1.2", 1, 1.2F, 1.189207F},
      {"zero rounds far below the floor", 1, 0.0F, 1.0F},
      {"NaN counts as the smallest scale", 1, std::numeric_limits<float>::quiet_NaN(), 1.0F},
      {"above the ceiling", 0, 5.0F, 1.0F},
      {"the ceiling itself", 0, 4.0F, 4.0F},
      {"the floor itself", 0, 0.0625F, 0.0625F},
      {"other kinds raster at 1", 2, 3.0F, 1.0F},
      {"NaN at kind 0", 0, std::numeric_limits<float>::quiet_NaN(), 1.0F},
  };
  for (const Case& c : cases) EXPECT_NEAR(ScaleMotion::raster(c.kind, c.scale), c.expected, 1e-4) << c.name;
}

TEST(AnimSource, NamesOfTheSetBitsInBitOrder) {
  EXPECT_TRUE(AnimSource{0}.names().empty());
  EXPECT_EQ(AnimSource{(1U << 0) | (1U << 9)}.names(), (std::vector<std::string_view>{"tracks", "virtual-fill"}));
  EXPECT_EQ(AnimSource{0xFC00}.names().size(), 0U) << "bits above 9 name nothing";
}

TEST(Node, AnswersToItsPathOrToItsKeyWithTheSegmentsAbove) {
  Node keyed;
  keyed.path = std::make_shared<const std::string>("list/#2/title");
  keyed.key = "title";
  Node keyless;
  keyless.path = std::make_shared<const std::string>("list/#2");
  struct Case {
    const char* name;
    const Node* node;
    const char* query;
    bool expected;
  };
  const Case cases[] = {
      {"the key alone", &keyed, "title", true},
      {"index segments are passed over", &keyed, "list/title", true},
      {"another parent", &keyed, "other/title", false},
      {"the exact path", &keyed, "list/#2/title", true},
      {"a keyless node by its path", &keyless, "list/#2", true},
      {"a keyless node by a part of it", &keyless, "#2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.node->named(c.query), c.expected) << c.name;
}

TEST(Inh, TheDefaultHasNoClipAndUnitScales) {
  const Inh inh;
  EXPECT_EQ(inh.clip, unbounded);
  EXPECT_EQ(inh.clip_fourth, unbounded);
  EXPECT_EQ(inh.turn, 0U);
  EXPECT_EQ(inh.scale_x, 1.0F);
  EXPECT_EQ(inh.opacity, 1.0F);
}

}  // namespace
}  // namespace kivra::runtime::types
