// A pop-over anchored below a button near the bottom of the window, drawn by the real renderer on
// lavapipe: it has no room below, so it flips above the button.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/testing/gpu_frame.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kFlipWidth = 400;
constexpr std::uint32_t kFlipHeight = 300;

struct FlipState {};

el::El flip_view(FlipState&) {
  return el::group()
      .size(400, 300)
      .bg({1, 1, 1, 1})
      .child(el::group().key("button").size(80, 30).bg({0.5F, 0.5F, 0.5F, 1}).absolute(100, 240))
      .child(el::group()
                 .key("pop")
                 .size(120, 60)
                 .bg({0, 0, 1, 1})
                 .absolute(0, 0)
                 .anchor(el::Anchor{.key = "button", .gap = 2.0F, .side = 1}));
}

TEST(AnchorsOnGpu, APopOverWithNoRoomBelowItsButtonIsDrawnAboveIt) {
  testing::Harness<FlipState> h(FlipState{}, flip_view, kFlipWidth, kFlipHeight);
  RuntimeCore& r = h.runtime();
  h.advance(0.0);
  const types::Rect button = r.drawn_rect(*r.find_path("button"));
  const types::Rect pop = r.drawn_rect(*r.find_path("pop"));
  EXPECT_FLOAT_EQ(pop.y1, button.y0 - 2.0F) << "flipped above, the gap kept";
  EXPECT_FLOAT_EQ(pop.x0, button.x0);
  const types::Rect laid = r.arena().nodes[*r.find_path("pop")].box;
  EXPECT_EQ(laid, pop) << "layout placed it where it is drawn";

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const std::vector<std::uint8_t> rgba = testing::draw_on_gpu(*gpu, r, kFlipWidth, kFlipHeight, "anchor flip", {0, 0, 0, 1});
  const auto probe = [&](float x, float y) {
    const std::size_t at = (static_cast<std::size_t>(y) * kFlipWidth + static_cast<std::size_t>(x)) * 4;
    return std::array<int, 3>{rgba[at], rgba[at + 1], rgba[at + 2]};
  };
  const float middle = (button.x0 + button.x1) / 2.0F;
  EXPECT_EQ(probe(middle, button.y0 - 4.0F), (std::array<int, 3>{0, 0, 255})) << "the pop-over's fill above the button";
  EXPECT_EQ(probe(middle, button.y1 + 4.0F), (std::array<int, 3>{255, 255, 255})) << "the background below it";
}

}  // namespace
}  // namespace kivra::runtime
