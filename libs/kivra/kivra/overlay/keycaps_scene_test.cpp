#include "kivra/overlay/keycaps_scene.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kivra/input/keycaps.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/testing/gpu_frame.hpp"

namespace kivra::overlay::keycaps {
namespace {

std::optional<std::uint32_t> keyed(const runtime::RuntimeCore& rt, std::string_view key) {
  for (std::uint32_t i = 0; i < rt.arena().nodes.size(); ++i) {
    if (rt.arena().nodes[i].key && *rt.arena().nodes[i].key == key) return i;
  }
  return std::nullopt;
}

// Where the scene's position byte puts the caps in a 300 × 200 point window: 24 points in from
// the named corner, or centred along the named edge; any byte above 5 is the bottom right.
TEST(KeycapsScene, ThePositionBytePlacesTheCaps) {
  struct Case {
    std::uint8_t position;
    const char* where;
  };
  const Case cases[] = {{0, "top left"}, {1, "top"}, {2, "top right"}, {3, "bottom left"},
                        {4, "bottom"},   {5, "bottom right"}, {9, "bottom right"}};
  for (const auto& c : cases) {
    auto rt = make_runtime(Scene{{{"\u2318K", 1}, {"hi", 1}}, {}, c.position, true}, 2, 300, 200);
    (void)rt.advance(0, 0);
    const auto first = keyed(rt, "keycap-0");
    const auto last = keyed(rt, "keycap-1");
    ASSERT_TRUE(first && last) << c.where;
    const auto a = rt.arena().nodes[*first].box;
    const auto b = rt.arena().nodes[*last].box;
    const std::string where(c.where);
    EXPECT_NEAR(where.starts_with("top") ? a.y0 : 200 - a.y1, 24, 0.5) << c.where;
    if (where.ends_with("left")) {
      EXPECT_NEAR(a.x0, 24, 0.5) << c.where;
    } else if (where.ends_with("right")) {
      EXPECT_NEAR(300 - b.x1, 24, 0.5) << c.where;
    } else {
      EXPECT_NEAR(a.x0, 300 - b.x1, 0.5) << c.where << ": centred";
    }
    EXPECT_NEAR(b.x0 - a.x1, 8, 0.5) << c.where << ": the gap between caps";
  }
}

// Three caps at the bottom centre of a 640 × 480 frame, drawn through the real renderer: their
// pixels sit centred near the bottom edge, 24 points in, and the top left is the background.
TEST(KeycapsScene, ThreeCapsAtTheBottomCentreAreDrawnThereOnTheGpu) {
  auto rt = make_runtime(Scene{{{"\u2318", 1}, {"K", 1}, {"hi", 1}}, {}, 4, true}, 1, 640, 480);
  (void)rt.advance(0, 0);
  const auto first = keyed(rt, "keycap-0");
  const auto last = keyed(rt, "keycap-2");
  ASSERT_TRUE(first && last);
  const auto left = rt.arena().nodes[*first].box;
  const auto right = rt.arena().nodes[*last].box;

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const std::vector<std::uint8_t> rgba = testing::draw_on_gpu(*gpu, rt, 640, 480, "keycaps", {1, 1, 1, 1});
  const auto probe = [&](float x, float y) {
    const std::size_t at = (static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)) * 4;
    return std::array<int, 3>{rgba[at], rgba[at + 1], rgba[at + 2]};
  };
  EXPECT_EQ(probe(2, 2), (std::array<int, 3>{255, 255, 255})) << "the background at the top left";
  // The dark caps: darker than the background inside them, from the first cap's left edge to
  // the last one's right edge, which sit as far from either side.
  const float y = (left.y0 + left.y1) / 2.0F;
  EXPECT_LT(probe(left.x0 + 3, y)[0], 128) << "the first cap's fill";
  EXPECT_LT(probe(right.x1 - 3, y)[0], 128) << "the last cap's fill";
  EXPECT_EQ(probe(left.x0 - 3, y), (std::array<int, 3>{255, 255, 255})) << "left of the row";
  EXPECT_EQ(probe(right.x1 + 3, y), (std::array<int, 3>{255, 255, 255})) << "right of the row";
  EXPECT_NEAR(left.x0, 640 - right.x1, 1.0) << "centred";
  EXPECT_NEAR(480 - left.y1, 24, 0.5) << "24 points up from the bottom edge";
  EXPECT_EQ(probe((left.x0 + right.x1) / 2.0F, left.y1 + 6), (std::array<int, 3>{255, 255, 255})) << "below the caps";
}

// An overlay given 255, no corner, shows its caps at the top left; the runtime lays the labels
// out in Inter; a label's absent pieces add nothing.
TEST(KeycapsScene, NoCornerIsTheTopLeftTheFamilyIsInterAndAbsentPiecesAddNothing) {
  const input::keycaps::Overlay overlay(input::keycaps::Theme::dark, 255, false, 2, 34, 8);
  EXPECT_EQ(overlay.options(), 0);
  auto rt = make_runtime(Scene{{{"A", 1}}, {}, overlay.options(), true}, 2, 300, 200);
  (void)rt.advance(0, 0);
  const auto cap = keyed(rt, "keycap-0");
  ASSERT_TRUE(cap);
  EXPECT_NEAR(rt.arena().nodes[*cap].box.x0, 24, 0.5);
  EXPECT_NEAR(rt.arena().nodes[*cap].box.y0, 24, 0.5);
  ASSERT_TRUE(rt.layout().text);
  EXPECT_EQ(rt.layout().text->families().primary, "Inter");
  EXPECT_EQ(join_label({std::nullopt, std::nullopt}), "");
  EXPECT_EQ(join_label({}), "");
  EXPECT_EQ(join_label({std::string("\u2318"), std::nullopt, std::string("K")}), "\u2318K");
}

}  // namespace
}  // namespace kivra::overlay::keycaps
