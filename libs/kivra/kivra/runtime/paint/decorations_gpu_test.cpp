// The decorations paint adds to a frame, drawn by the real renderer on lavapipe against PNGs under
// tests/kivra_render within 2/255 a channel: the window's focus ring on a focused button, a tool
// tip after its delay, a list scrolled 7.5 points with its top fade at half strength, a header
// stuck to the top of a second faded list and left unfaded by it, a pop-over anchored below the
// button, and a live status text that changes on another thread without a view build. KIVRA_RENDER_WRITE_GOLDEN=1 writes the files anew.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "base/thread.hpp"
#include "kivra/live/live.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/testing/harness.hpp"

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

std::vector<std::uint8_t> render_decorations(RuntimeCore& r, const render::Gpu& g) {
  const auto format = gpu::TextureFormat::Rgba8Unorm;
  auto target = render::Offscreen::with_format(g.device, kDecoratedWidth, kDecoratedHeight, format);
  render::Renderer renderer(g.device, format);
  renderer.prepare(g.device, g.queue, r.paint_resources(), r.draw_list(), kDecoratedWidth, kDecoratedHeight);
  auto encoder = g.device.create_command_encoder("decorations");
  renderer.draw(encoder, target.view, {0, 0, 0, 1});
  target.copy(encoder);
  renderer.submit(g.queue, std::move(encoder));
  return target.read(g.device);
}

TEST(DecorationsOnGpu, AFocusedButtonATipAFadedListAStuckHeaderAndAPopOverMatchTheirGoldensAsTheLiveTextChanges) {
  testing::Harness<Decorated> h(Decorated{}, decorated_view, kDecoratedWidth, kDecoratedHeight);
  RuntimeCore& r = h.runtime();
  r.text = testing::text_config().text;
  r.tooltip_delay = 0.5;
  h.advance(0.0);
  r.set_focus("go", true);
  r.scrolls.at(r.nodes[*r.find_path("list")].id).y = 7.5;
  r.scrolls.at(r.nodes[*r.find_path("stuck")].id).y = 10.0;
  h.move(60, 160);
  h.advance(0.01);
  h.advance(0.6);
  ASSERT_TRUE(r.help_tip) << "the tip shows after its delay";
  EXPECT_EQ(*r.help_tip, "Opens the log");
  EXPECT_FLOAT_EQ(r.inherited[*r.find_path("list/row0")].fade[1], scroll_edge::partial(12.0F, 0.5F).length * 1.0F)
      << "7.5 points hidden: the fade at half strength";
  const types::Rect go = r.drawn_rect(*r.find_path("go"));
  const types::Rect pop = r.drawn_rect(*r.find_path("pop"));
  EXPECT_FLOAT_EQ(pop.x0, go.x0);
  EXPECT_FLOAT_EQ(pop.y0, go.y1 + 6.0F) << "the pop-over hangs below the button";
  EXPECT_FLOAT_EQ(r.drawn_rect(*r.find_path("stuck/head")).y0, 124.0F) << "the header stays at its list's top";
  const std::uint64_t builds = r.view_runs;

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto first = render_decorations(r, **gpu);
  // The middle of the ring's band: 2 points outside the button's left edge, halfway down.
  const auto probe = [&](const std::vector<std::uint8_t>& rgba, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * kDecoratedWidth + static_cast<std::size_t>(x)) * 4;
    return std::array<int, 3>{rgba[at], rgba[at + 1], rgba[at + 2]};
  };
  const auto ring = probe(first, static_cast<int>(go.x0) - 2, static_cast<int>((go.y0 + go.y1) / 2));
  EXPECT_GT(ring[2], ring[0] + 120) << ring[0] << "," << ring[1] << "," << ring[2] << ": the ring's blue";
  render::expect_golden("decorations.png", kDecoratedWidth, kDecoratedHeight, first);

  // Another thread publishes the status; the next frame shows it without building the view.
  base::spawn("status", [status = h.state().status] { status.set("Recording 00:01"); }).join();
  h.advance(0.016);
  EXPECT_EQ(r.view_runs, builds) << "the live text changed without a view build";
  render::expect_golden("decorations_recording.png", kDecoratedWidth, kDecoratedHeight, render_decorations(r, **gpu));
}

}  // namespace
}  // namespace kivra::runtime
