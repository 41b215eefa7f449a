// A flier under a rotated ancestor through the real renderer on lavapipe: painted after its
// ancestors' layers have closed, it is still drawn turned with the place it belongs to.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/gpu_frame.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kTurnedFlightSide = 320;

struct TurnedFlight {
  bool below = false;
};

// A container 200 × 100 at (60, 110), a quarter turn about its centre (160, 160): a point (x, y)
// of its own space shows at (320 − y, x). The card moves from its top row to its bottom row.
el::El turned_flight_view(TurnedFlight& s) {
  el::El card = el::group().key("card").size(40, 20).bg({1, 0, 0, 1}).match_id("card");
  el::El top = el::group().key("top").column().size(200, 40);
  el::El bottom = el::group().key("bottom").column().size(200, 40).absolute(0, 60);
  if (s.below) {
    bottom = std::move(bottom).child(std::move(card));
  } else {
    top = std::move(top).child(std::move(card));
  }
  el::El turned = el::group().key("turned").size(200, 100).absolute(60, 110).child(std::move(top)).child(std::move(bottom));
  turned.visual.rotation = std::numbers::pi_v<float> / 2.0F;
  // A later sibling, so that the flier, raised above everything, is painted after the container
  // and its layer have closed.
  return el::group()
      .size(kTurnedFlightSide, kTurnedFlightSide)
      .child(std::move(turned))
      .child(el::group().key("after").size(10, 10).bg({0, 0, 1, 1}));
}

// The red channel at the centre of a rectangle of points (x, y, width, height).
int red_at_centre(const std::vector<std::uint8_t>& rgba, const render::Vec4& box, float scale) {
  const auto x = static_cast<std::uint32_t>((box[0] + box[2] * 0.5F) * scale);
  const auto y = static_cast<std::uint32_t>((box[1] + box[3] * 0.5F) * scale);
  return rgba[(std::size_t{y} * kTurnedFlightSide + x) * 4];
}

TEST(FlightPaintOnGpu, AFlierUnderARotatedContainerIsDrawnTurnedWithIt) {
  testing::Harness<TurnedFlight> h(TurnedFlight{}, turned_flight_view, kTurnedFlightSide, kTurnedFlightSide);
  RuntimeCore& r = h.runtime();
  h.advance(0.0);
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const float s = std::max(r.window().pixel_scale, 1.0F);
  const auto frame = [&] {
    return testing::draw_on_gpu(*gpu, r, kTurnedFlightSide, kTurnedFlightSide, "turned flight", {0, 0, 0, 1});
  };
  // At rest in the top row, (60..100, 110..130) in the container's space, it shows turned.
  EXPECT_EQ(red_at_centre(frame(), {190, 60, 20, 40}, s), 255);

  r.run_with_tx([](states::States& st, el::tx::Tx&) {
    st.get<TurnedFlight>().below = true;
    return true;
  });
  h.advance(0.0);
  const types::NodeId card = r.arena().nodes[r.find_path("turned/bottom/card").value()].id;
  ASSERT_TRUE(flights::has_flight(r.flight().flights, card));
  // A frame in the middle of the flight, between the two rows.
  bool midway = false;
  for (int k = 0; k < 200 && flights::has_flight(r.flight().flights, card) && !midway; ++k) {
    h.advance(0.016);
    const auto shown = r.motion().scene.presented(card);
    ASSERT_TRUE(shown);
    midway = shown->rect.y > 120.0F && shown->rect.y < 160.0F;
  }
  ASSERT_TRUE(midway) << "the card flew between the rows";
  const std::uint32_t at = r.find_path("turned/bottom/card").value();
  const render::Vec4 turned = r.paint().paint_scratch.screen[at];
  const types::Rect& own = r.paint().paint_scratch.unturned[at];
  const std::vector<std::uint8_t> rgba = frame();
  EXPECT_EQ(red_at_centre(rgba, turned, s), 255) << "drawn where the turned container puts it";
  EXPECT_EQ(red_at_centre(rgba, {own.x0, own.y0, own.x1 - own.x0, own.y1 - own.y0}, s), 0)
      << "not at its unturned place";
}

}  // namespace
}  // namespace kivra::runtime
