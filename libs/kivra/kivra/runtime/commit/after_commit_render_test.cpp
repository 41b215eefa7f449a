// What the repairs and the layout reads around a commit show in the next rendered frame, through
// the real renderer into an offscreen target.

#include <gtest/gtest.h>

#include <cstdlib>

#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/rebuild/cx.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kFrameWidth = 200;
constexpr std::uint32_t kFrameHeight = 400;
const color::Color kRingRed{1, 0, 0, 1};

// The frame's display list rendered on black: one RGBA byte quadruple per pixel.
std::vector<std::uint8_t> rendered(RuntimeCore& r, const render::Gpu& gpu) {
  auto target = render::Offscreen::with_format(gpu.device, kFrameWidth, kFrameHeight, gpu::TextureFormat::Rgba8Unorm);
  render::Renderer renderer(gpu.device, gpu::TextureFormat::Rgba8Unorm);
  renderer.prepare(gpu.device, gpu.queue, r.paint_resources(), r.draw_list(), kFrameWidth, kFrameHeight);
  auto encoder = gpu.device.create_command_encoder("after commit");
  renderer.draw(encoder, target.view, {0, 0, 0, 1});
  target.copy(encoder);
  renderer.submit(gpu.queue, std::move(encoder));
  return target.read(gpu.device);
}

int red_at(const std::vector<std::uint8_t>& rgba, std::uint32_t x, std::uint32_t y) {
  return rgba[(std::size_t{y} * kFrameWidth + x) * 4];
}

// Unshrinking, and moved at once rather than on the default layout spring, so that the frame of
// a step shows that step's layout.
el::El unshrunk(el::El e) {
  e.style.set_flex_shrink(0.0F);
  return std::move(e).motion(1e-6F, 0.0F);
}

struct InsertedRows {
  bool inserted = false;
};

// InsertedRows of 40 points, and a 20-point bar drawn across the middle of the box read of "row-3".
el::El highlighted_rows(InsertedRows& s) {
  const std::optional<layout_read::Box> row = cx::current()->read_layout("row-3");
  std::vector<el::El> bar;
  if (row) bar.push_back(unshrunk(el::group().w(kFrameWidth).h(20).mt(row->y0 + 10.0F).bg(kRingRed)));
  std::vector<el::El> rows;
  for (const char* key : {"row-0", "row-1", "row-2", "new-a", "new-b", "row-3", "row-4"}) {
    if (!s.inserted && std::string_view(key).starts_with("new")) continue;
    rows.push_back(unshrunk(el::group().h(40).key(key)));
  }
  return el::group().column().child(unshrunk(el::group().h(0).children(std::move(bar)))).child(
      el::group().column().key("list").children(std::move(rows)));
}

TEST(AfterCommitFrame, AHighlightFollowsTheRowItReadsInTheSameStep) {
  testing::Harness<InsertedRows> h(InsertedRows{}, highlighted_rows, kFrameWidth, kFrameHeight);
  h.advance(1.0 / 60);
  RuntimeCore& r = h.runtime();
  const std::uint64_t runs = r.commit().view_runs;
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<InsertedRows>().inserted = true;
    return true;
  });
  h.advance(1.0 / 60);
  EXPECT_EQ(r.commit().view_runs, runs + 2) << "the turn's build and one settle build, in one step";

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto rgba = rendered(r, **gpu);
  EXPECT_GT(red_at(rgba, 100, 5 * 40 + 20), 200) << "the highlight at the row's new centre";
  EXPECT_LT(red_at(rgba, 100, 3 * 40 + 20), 30) << "the background at its old one";
}

struct RingPanel {
  bool open = true;
};

// A panel whose button has focus and names the list of choices as its successor; the second
// choice is the list's selected member. Every focusable element draws a red ring.
el::El panel_and_choices(RingPanel& s) {
  const auto ringed = [](el::El e) { return unshrunk(std::move(e).focusable().focus_ring(kRingRed, 1.0F, 0.0F)); };
  el::El choices = el::group().motion(1e-6F, 0.0F).column().key("choices").focus_group().gap(20).children([&] {
    std::vector<el::El> out;
    out.push_back(ringed(el::group().key("one").w(100).h(30)));
    out.push_back(ringed(el::group().key("two").w(100).h(30).focus_selected()));
    return out;
  }());
  std::vector<el::El> top;
  if (s.open) top.push_back(unshrunk(el::group().key("panel").h(100).child(ringed(el::group().key("ok").w(100).h(30))).focus_owner("choices")));
  top.push_back(unshrunk(el::group().h(40)));
  top.push_back(std::move(choices));
  return el::group().column().children(std::move(top));
}

TEST(AfterCommitFrame, FocusLeavesWithItsPanelForTheSuccessorsSelectedMember) {
  testing::Harness<RingPanel> h(RingPanel{}, panel_and_choices, kFrameWidth, kFrameHeight);
  h.advance(1.0 / 60);
  RuntimeCore& r = h.runtime();
  // Focus as the keyboard left it: rings show.
  test_access(r).focus().focused_path = "panel/ok";
  test_access(r).focus().focus_visible = true;
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<RingPanel>().open = false;
    return true;
  });
  h.advance(1.0 / 60);
  ASSERT_EQ(r.focus().focused_path, "choices/two");
  const types::Rect two = r.arena().nodes[*r.find_path("choices/two")].box;

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto rgba = rendered(r, **gpu);
  const auto x = static_cast<std::uint32_t>(two.x0 + 50.0F);
  EXPECT_GT(red_at(rgba, x, static_cast<std::uint32_t>(two.y0) - 1), 200) << "the ring 1 pixel above the member";
  EXPECT_GT(red_at(rgba, x, static_cast<std::uint32_t>(two.y1)), 200) << "and 1 pixel below it";
  EXPECT_LT(red_at(rgba, x, static_cast<std::uint32_t>(two.y0) + 10), 30) << "nothing inside";
  // The old button sat at the top, above where the choices now begin.
  for (std::uint32_t y = 0; y < 32; ++y) EXPECT_LT(red_at(rgba, 50, y), 30) << "no ring at the old place, row " << y;
}

}  // namespace
}  // namespace kivra::runtime
