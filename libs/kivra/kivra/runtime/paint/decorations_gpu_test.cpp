// The decorations paint adds to a frame, drawn by the real renderer on lavapipe against PNGs under
// tests/kivra_render within 2/255 a channel: the window's focus ring on a focused button, a tool
// tip after its delay, a list scrolled 7.5 points with its top fade at half strength, a header
// stuck to the top of a second faded list and left unfaded by it, a pop-over anchored below the
// button, and a live status text that changes on another thread without a view build. A probe in
// the ring's band reads the ring's own colour. KIVRA_RENDER_WRITE_GOLDEN=1 writes the files anew.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "base/thread.hpp"
#include "kivra/live/live.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/testing/gpu_frame.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kDecoratedWidth = 300;
constexpr std::uint32_t kDecoratedHeight = 200;

el::El placed_at(el::El e, float x, float y) { return std::move(e).absolute(x, y); }

el::El unshrinking(el::El e) {
  e.style.set_flex_shrink(0.0F);
  return e;
}

struct Decorated {
  live::LiveText status = live::LiveText::new_("Ready");
};

// Two lists that fade 12 points at their top: one scrolled 7.5 points, and one whose header is
// stuck to its top, which that fade does not reach.
el::El decorated_view(Decorated& d) {
  const auto faded_list = [](std::string key, float height, bool header) {
    el::El list = el::group().key(std::move(key)).size(150, height).column().scroll_y().clip_fade(0, 12, 0, 0);
    if (header) {
      list = std::move(list).child(unshrinking(el::group()
                                                .key("head")
                                                .size(150, 20)
                                                .bg({0.2F, 0.3F, 0.8F, 1})
                                                .sticky(el::Sticky{el::StickyEdge::Top, 0.0F, false, {}})));
    }
    for (int i = 0; i < 12; ++i) {
      const float shade = i % 2 == 0 ? 0.55F : 0.35F;
      list = std::move(list).child(unshrinking(el::group().key("row" + std::to_string(i)).size(150, 20).bg({shade, shade, shade, 1})));
    }
    return list;
  };
  return el::group()
      .size(300, 200)
      .bg({1, 1, 1, 1})
      .child(placed_at(el::group().key("go").size(72, 24).radius(4).bg({0.8F, 0.8F, 0.8F, 1}).focusable(), 16, 16))
      .child(placed_at(el::text("Ready").key("status").live_text(d.status).w(150).color({0, 0, 0, 1}), 130, 18))
      .child(placed_at(faded_list("list", 60, false), 130, 50))
      .child(placed_at(faded_list("stuck", 64, true), 130, 124))
      .child(placed_at(el::group().key("hint").size(100, 24).bg({0.9F, 0.75F, 0.5F, 1}).help("Opens the log"), 16, 150))
      .child(placed_at(el::group().key("pop").size(96, 40).radius(6).bg({0.85F, 0.9F, 1, 1}).anchor(el::Anchor{.key = "go", .gap = 6.0F, .side = 1}),
                    0, 0));
}

TEST(DecorationsOnGpu, AFocusedButtonATipAFadedListAStuckHeaderAndAPopOverMatchTheirGoldensAsTheLiveTextChanges) {
  testing::Harness<Decorated> h(Decorated{}, decorated_view, kDecoratedWidth, kDecoratedHeight);
  RuntimeCore& r = h.runtime();
  r.set_text_system(testing::text_config().text);
  test_access(r).hover().tooltip_delay = 0.5;
  h.advance(0.0);
  r.set_focus("go", true);
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("list")].id).y = 7.5;
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("stuck")].id).y = 10.0;
  h.move(60, 160);
  h.advance(0.01);
  h.advance(0.6);
  ASSERT_TRUE(r.hover().help_tip) << "the tip shows after its delay";
  EXPECT_EQ(*r.hover().help_tip, "Opens the log");
  EXPECT_FLOAT_EQ(r.arena().inherited[*r.find_path("list/row0")].fade[1], scroll_edge::partial(12.0F, 0.5F).length * 1.0F)
      << "7.5 points hidden: the fade at half strength";
  const types::Rect go = r.drawn_rect(*r.find_path("go"));
  const types::Rect pop = r.drawn_rect(*r.find_path("pop"));
  EXPECT_FLOAT_EQ(pop.x0, go.x0);
  EXPECT_FLOAT_EQ(pop.y0, go.y1 + 6.0F) << "the pop-over hangs below the button";
  EXPECT_FLOAT_EQ(r.drawn_rect(*r.find_path("stuck/head")).y0, 124.0F) << "the header stays at its list's top";
  const std::uint64_t builds = r.commit().view_runs;

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto first = testing::draw_on_gpu(*gpu, r, kDecoratedWidth, kDecoratedHeight, "decorations");
  // The middle of the window ring's band, left of the button and halfway down it, reads the ring's
  // colour laid over the white backdrop.
  const el::focus::FocusRing& window_ring = test_access(r).focus().default_rings[0];
  const auto band_x = static_cast<std::size_t>(go.x0 - window_ring.offset - window_ring.width / 2.0F);
  const auto band_y = static_cast<std::size_t>((go.y0 + go.y1) / 2.0F);
  const std::size_t at = (band_y * kDecoratedWidth + band_x) * 4;
  const std::array<float, 3> ring_rgb{window_ring.color.r, window_ring.color.g, window_ring.color.b};
  for (std::size_t c = 0; c < 3; ++c) {
    const float expected = 255.0F * (ring_rgb[c] * window_ring.color.a + (1.0F - window_ring.color.a));
    EXPECT_NEAR(first[at + c], expected, 2.0F) << "channel " << c << " of the ring at (" << band_x << ", " << band_y << ")";
  }
  render::expect_golden("decorations.png", kDecoratedWidth, kDecoratedHeight, first);

  // Another thread publishes the status; the next frame shows it without building the view.
  base::spawn("status", [status = h.state().status] { status.set("Recording 00:01"); }).join();
  h.advance(0.016);
  EXPECT_EQ(r.commit().view_runs, builds) << "the live text changed without a view build";
  render::expect_golden("decorations_recording.png", kDecoratedWidth, kDecoratedHeight, testing::draw_on_gpu(*gpu, r, kDecoratedWidth, kDecoratedHeight, "decorations"));
}

}  // namespace
}  // namespace kivra::runtime
