// Edge fades, rounded and soft clips of children, the clip of a scroll container, and the box
// extras (inset shadows, dashed borders, angled and radial gradients).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "kivra/el/visual.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/runtime/paint/box_extras.hpp"
#include "kivra/runtime/paint/soft_edges.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

TEST(SoftEdges, ABoxIsInTheFadeWhenItReachesABandOfAFadingEdge) {
  const render::Vec4 clip{0, 0, 100, 100};
  const render::Vec4 ramp{0, 0, 100, 100};
  struct Case {
    const char* what;
    render::Vec4 rect;
    render::Vec4 widths;
    bool in;
  };
  const Case cases[] = {
      {"no fading edge", {0, 0, 100, 100}, {0, 0, 0, 0}, false},
      {"inside the top band", {10, 5, 20, 15}, {0, 10, 0, 0}, true},
      {"just below the top band", {10, 10, 20, 15}, {0, 10, 0, 0}, false},
      {"inside the right band, a linear ramp", {95, 40, 99, 50}, {0, 0, -8, 0}, true},
      {"left of the right band", {40, 40, 92, 50}, {0, 0, 8, 0}, false},
      {"in the bottom band", {0, 95, 10, 100}, {0, 0, 0, 10}, true},
      {"in the left band but beyond the clip", {-20, 40, -1, 50}, {10, 0, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(soft_edges::in_fade(c.rect, clip, c.widths, ramp), c.in) << c.what;
}

TEST(SoftEdges, AFadingNodeReplacesTheEdgesItFadesAndKeepsTheOthers) {
  const soft_edges::Fade inherited{{4, 0, 0, 0}, {0, 0, 200, 200}};
  const soft_edges::Fade out = soft_edges::faded_by(inherited, {0, 5, 0, 3}, 2.0F, {10, 20, 110, 120});
  EXPECT_EQ(out.widths, (render::Vec4{4, 10, 0, 6}));
  EXPECT_EQ(out.ramp, (render::Vec4{0, 20, 200, 120}));
}

TEST(BoxExtras, InsetShadowsAndDashedBordersLieOverTheBoxInDevicePixels) {
  const box_extras::Box box{{10, 20, 100, 50}, {8, 8, 8, 8}, 2.0F, 2.0F, {0, 0, 500, 500}, {1, 2, 3, 4}};
  const render::Instance inset = box_extras::inset_shadow(box, el::Shadow{1, 2, 6, 3, {0, 0, 0, 1}, true}, {0, 0, 0, 0.5F});
  EXPECT_EQ(inset.kind(), 3.0F);
  EXPECT_EQ(inset.rect, box.rect);
  EXPECT_EQ(inset.radii, box.radii);
  EXPECT_EQ(inset.params, (render::Vec4{6, 3, 6, 1})) << "spread 3 x 2, softness 2 x 6 x 0.5";
  EXPECT_EQ(inset.uv, (render::Vec4{2, 4, 0, 0}));
  EXPECT_EQ(inset.fade, box.fade);
  EXPECT_EQ(box_extras::inset_shadow(box, el::Shadow{0, 0, 0.1F, 0, {}, true}, {}).params[2], 0.5F)
      << "the softness is at least half a pixel";

  const render::Instance dashed = box_extras::dashed_border(box, 2.0F, {1, 0, 0, 1}, {0, 0, 1, 1}, 4, 3);
  EXPECT_EQ(dashed.kind(), 10.0F);
  EXPECT_EQ(dashed.params[0], 2.0F);
  EXPECT_EQ(dashed.fill, (render::Vec4{1, 0, 0, 1}));
  EXPECT_EQ(dashed.border, (render::Vec4{0, 0, 1, 1}));
  EXPECT_EQ(dashed.uv, (render::Vec4{8, 6, 0, 0}));
}

TEST(BoxExtras, GradientStopsBecomeSegmentsWhoseSharedEndsAreOpen) {
  const box_extras::Box box{{0, 0, 100, 50}, {}, 1.0F, 1.0F, render::kNoClip, {}};
  const std::vector<render::Vec4> stops{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  std::vector<render::Instance> out;
  box_extras::push_gradient(out, box, el::visual::Gradient{el::visual::Gradient::Kind::Angled, 0.0F, {}}, stops);
  ASSERT_EQ(out.size(), 2U);
  EXPECT_EQ(out[0].kind(), 11.0F);
  EXPECT_EQ(out[0].params[0], 0.0F);
  EXPECT_EQ(out[0].params[3], 2.5F) << "the first segment ends open at 0.5";
  EXPECT_EQ(out[1].params[0], 2.5F) << "the second starts open there";
  EXPECT_EQ(out[1].params[3], 1.0F);
  EXPECT_EQ(out[1].fill, stops[1]);
  EXPECT_EQ(out[1].border, stops[2]);
  EXPECT_FLOAT_EQ(out[0].uv[0], 0.01F) << "t runs 0 to 1 across the box's width";
  EXPECT_EQ(out[0].uv[2], 0.0F);

  out.clear();
  box_extras::push_gradient(out, box, el::visual::Gradient{el::visual::Gradient::Kind::Radial, 0.0F, {}}, {stops[0]});
  ASSERT_EQ(out.size(), 1U) << "one stop paints one plain segment";
  EXPECT_EQ(out[0].uv, (render::Vec4{50, 25, 50, 25})) << "from the centre to the sides";
  EXPECT_EQ(out[0].params[3], 1.0F);
}

std::size_t count_kind(const RuntimeCore& r, float kind) {
  std::size_t n = 0;
  for (const render::Instance& i : r.draw_list()) n += i.kind() == kind ? 1 : 0;
  return n;
}

TEST(PaintFades, ChildrenOfAFadingNodeCarryItsFadeAndOverlappingOnesFadeInALayer) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    el::El shadowed = el::group().key("shadowed").size(80, 10).bg({0, 1, 0, 1});
    shadowed.cold_mut().shadows.push_back(el::Shadow{0, 2, 4, 0, {0, 0, 0, 0.5F}, false});
    return el::group().child(el::group()
                                 .key("fader")
                                 .column()
                                 .size(100, 100)
                                 .clip_fade(0, 20, 0, 20)
                                 .child(el::group().key("plain").size(80, 10).bg({1, 0, 0, 1}))
                                 .child(std::move(shadowed)));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const render::Vec4 box{0, 0, 100, 100};
  const auto expected = render::pack_fade({0, 20, 0, 20}, box, box);
  const render::Instance* plain = nullptr;
  const render::Instance* layer = nullptr;
  for (const render::Instance& i : r.draw_list()) {
    if (i.kind() == 0 && i.fill[0] == 1.0F && !plain) plain = &i;
    if (i.kind() == 8 && !layer) layer = &i;
  }
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->clip, box) << "clipped to the fading node";
  EXPECT_EQ(plain->fade, expected) << "and fading at its top and bottom";
  ASSERT_NE(layer, nullptr) << "the shadow and the box under it fade as one";
  EXPECT_EQ(count_kind(r, 8), count_kind(r, 9));
  EXPECT_EQ(layer->fade[1], expected[1]);
  bool after = false;
  for (const render::Instance& i : r.draw_list()) {
    if (&i == layer) after = true;
    if (after && (i.kind() == 0 || i.kind() == 1)) {
      EXPECT_EQ(i.fade, (std::array<std::uint32_t, 4>{})) << "inside the layer";
    }
  }
}

TEST(PaintFades, ARoundedClipIsCarriedByTheInstancesItCuts) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    el::El card = el::group().key("card").size(40, 40).bg({0, 0, 1, 1}).clip_rounded(8);
    card.cold_mut().shadows.push_back(el::Shadow{0, 0, 6, 0, {0, 0, 0, 1}, false});
    return el::group().padding(10).child(std::move(card).child(el::group().size(60, 60).bg({1, 0, 0, 1})));
  });
  h.advance(0.0);
  const auto& draws = h.runtime().draw_list();
  // Inside an unclipped parent no layer opens: the shadow, the card and its child are three
  // plain instances, and only the child, which reaches the corners, carries the rounded clip.
  ASSERT_EQ(draws.size(), 3U);
  EXPECT_EQ(draws[0].kind(), 1.0F);
  EXPECT_EQ(draws[0].clip, render::kNoClip) << "the card's shadow is not cut by its own clip";
  EXPECT_EQ(draws[2].clip, (render::Vec4{10, 10, 50, 50}));
  EXPECT_EQ(draws[2].fade[3], render::pack_clip_radii({10, 10, 50, 50}, {8, 8, 8, 8}));
}

TEST(PaintFades, RoundedClipsOpenAPlainLayerOnlyWhereTheyCrossTheEnclosingClip) {
  struct Case {
    const char* what;
    float child_x;       // the child's place inside the rounded card
    float parent_width;  // the width of the plain clip around the card, which then moves past it; 0: none
    std::size_t layers;
    bool rounded_child;
  };
  // A 40 x 40 card with continuous corners of 4 reaches 6.11 along each edge.
  const Case cases[] = {
      {"inside an unclipped parent", 0, 0, 0, true},
      {"moved across the edge of a plain clip", 0, 40, 1, true},
      {"clear of every continuous corner", 8, 0, 0, false},
  };
  for (const Case& c : cases) {
    Harness<Recording> h(Recording{}, [c](Recording&) {
      el::El card = el::group().key("card").size(40, 40).clip_rounded(-4).child(
          el::group().size(20, 20).offset(c.child_x, c.child_x).bg({1, 0, 0, 1}));
      if (c.parent_width == 0) return el::group().child(std::move(card));
      el::El parent = el::group().size(c.parent_width, 40);
      parent.cold_mut().clip.children = true;
      return el::group().child(std::move(parent).child(std::move(card).offset(10, 0)));
    });
    h.advance(0.0);
    std::size_t layers = 0;
    const render::Instance* child = nullptr;
    for (const render::Instance& i : h.runtime().draw_list()) {
      if (i.kind() == 8) ++layers;
      if (i.kind() == 0) child = &i;
    }
    EXPECT_EQ(layers, c.layers) << c.what;
    ASSERT_NE(child, nullptr) << c.what;
    EXPECT_EQ(child->fade[3] != 0, c.rounded_child) << c.what;
  }
}

TEST(PaintClips, AScrollContainerClipsWhatItScrollsAlongEitherAxis) {
  struct Case {
    const char* what;
    el::El (*scrolls)(el::El);
  };
  const Case cases[] = {
      {"vertical", [](el::El e) { return std::move(e).scroll_y(); }},
      {"pinned to its bottom", [](el::El e) { return std::move(e).scroll_pinned(); }},
      {"horizontal", [](el::El e) { return std::move(e).scroll_x(); }},
      {"both axes", [](el::El e) { return std::move(e).scroll_xy(); }},
  };
  for (const Case& c : cases) {
    Harness<Recording> h(Recording{}, [c](Recording&) {
      return el::group().child(c.scrolls(el::group().key("list").size(60, 50).bg({0, 0, 1, 1}))
                                   .child(el::group().size(200, 300).bg({1, 0, 0, 1})));
    });
    h.advance(0.0);
    std::vector<const render::Instance*> boxes;
    for (const render::Instance& i : h.runtime().draw_list()) {
      if (i.kind() == 0) boxes.push_back(&i);
    }
    ASSERT_EQ(boxes.size(), 2U) << c.what;
    EXPECT_EQ(boxes[1]->clip, boxes[0]->rect) << c.what << ": the rows end at the container's edges";
  }
}

TEST(PaintFades, OnTheGpuARoundedClipCutsItsCornersAndAFadedEdgeFadesOut) {
  constexpr std::uint32_t kSize = 64;
  Harness<Recording> h(Recording{}, [](Recording&) {
    return el::group()
        .row()
        .child(el::group().key("round").size(32, 32).clip_rounded(12).child(el::group().size(32, 32).bg({1, 1, 1, 1})))
        .child(el::group().key("fade").size(32, 32).clip_fade(0, 0, 0, 16).child(el::group().size(32, 32).bg({1, 1, 1, 1})));
  }, kSize, kSize);
  h.advance(0.0);
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto& device = (*gpu)->device;
  auto target = render::Offscreen::with_format(device, kSize, kSize, gpu::TextureFormat::Rgba8Unorm);
  render::Renderer renderer(device, gpu::TextureFormat::Rgba8Unorm);
  renderer.upload_images(device, (*gpu)->queue, h.runtime().image_pages());
  renderer.prepare(device, (*gpu)->queue, h.runtime().paint_resources(), h.runtime().draw_list(), kSize, kSize);
  auto encoder = device.create_command_encoder("fades");
  renderer.draw(encoder, target.view, {0, 0, 0, 1});
  target.copy(encoder);
  renderer.submit((*gpu)->queue, std::move(encoder));
  const auto rgba = target.read(device);
  const auto red = [&](std::uint32_t x, std::uint32_t y) { return int(rgba[(std::size_t{y} * kSize + x) * 4]); };
  EXPECT_GT(red(16, 16), 250) << "the rounded clip's middle";
  EXPECT_LT(red(1, 1), 10) << "its corner is cut";
  EXPECT_GT(red(48, 4), 250) << "the faded node's top is whole";
  EXPECT_GT(red(48, 18), red(48, 26)) << "its bottom band fades out";
  EXPECT_GT(red(48, 26), red(48, 31));
  EXPECT_LT(red(48, 31), 60);
}

}  // namespace
}  // namespace kivra::runtime
