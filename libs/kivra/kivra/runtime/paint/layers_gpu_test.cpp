// Paint's layers through the real renderer on lavapipe: cached layers kept between frames,
// translucent groups blended once, banded shadows and snapped edges.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "kivra/el/visual.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/paint/bands.hpp"
#include "kivra/runtime/paint/paint.hpp"
#include "kivra/runtime/paint/primitives.hpp"
#include "kivra/runtime/paint/shadow_paint.hpp"
#include "kivra/runtime/paint/turn.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kFrameSide = 320;

// Renders `draws` as the window host does and reports the layers the renderer kept.
std::vector<std::uint8_t> render_list(const render::Gpu& gpu, render::Renderer& renderer,
                                      const render::Offscreen& target, render::PaintResources& resources,
                                      const std::vector<render::Instance>& draws, const render::Vec4& clear,
                                      std::uint32_t width = kFrameSide, std::uint32_t height = kFrameSide) {
  renderer.prepare(gpu.device, gpu.queue, resources, draws, width, height);
  auto encoder = gpu.device.create_command_encoder("layers");
  renderer.draw(encoder, target.view, clear);
  target.copy(encoder);
  renderer.submit(gpu.queue, std::move(encoder));
  return target.read(gpu.device);
}

std::array<int, 4> pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * kFrameSide + x) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

struct Card {
  color::Color child{1, 0, 0, 1};
};

TEST(LayersOnGpu, ACachedCardIsKeptBetweenFramesAndRedrawnAfterACommit) {
  testing::Harness<Card> h(Card{}, [](Card& s) {
    el::El card = el::group().key("card").size(200, 120).bg({1, 1, 1, 1}).padding(10).child(
        el::group().key("child").size(60, 40).bg(s.child));
    card.visual.cached_root = true;
    return el::group().padding(20).child(std::move(card));
  }, kFrameSide, kFrameSide);
  h.advance(0.0);
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  RuntimeCore& r = h.runtime();
  auto target = render::Offscreen::with_format((*gpu)->device, kFrameSide, kFrameSide, gpu::TextureFormat::Rgba8Unorm);
  render::Renderer renderer((*gpu)->device, gpu::TextureFormat::Rgba8Unorm);
  const render::Vec4 clear{0, 0, 0, 1};
  const auto frame = [&] {
    auto rgba = render_list(**gpu, renderer, target, r.paint_resources(), r.draw_list(), clear);
    r.note_retained_layers();
    return rgba;
  };
  const auto first = frame();
  EXPECT_EQ(pixel(first, 40, 40), (std::array{255, 0, 0, 255})) << "frame 1 renders the card";
  h.advance(1.0 / 60);
  ASSERT_EQ(r.draw_list().size(), 2U) << "frame 2 holds only the layer's begin instance and scope end";
  const auto second = frame();
  EXPECT_EQ(first, second) << "and renders byte for byte the same";
  h.state().child = {0, 1, 0, 1};
  r.request_rebuild();
  // The child's fill turns with its spring; the layer is drawn again until it has turned.
  for (int k = 0; k < 90; ++k) {
    h.advance(1.0 / 60);
    frame();
  }
  const auto third = frame();
  bool changed_inside = false;
  for (std::uint32_t y = 0; y < kFrameSide; ++y) {
    for (std::uint32_t x = 0; x < kFrameSide; ++x) {
      const bool inside = x >= 20 && x < 220 && y >= 20 && y < 140;
      const bool same = pixel(second, x, y) == pixel(third, x, y);
      if (!inside) {
        ASSERT_TRUE(same) << "outside the card at " << x << ", " << y;
      } else if (!same) {
        changed_inside = true;
      }
    }
  }
  EXPECT_TRUE(changed_inside);
  EXPECT_EQ(pixel(third, 40, 40), (std::array{0, 255, 0, 255}));
}

TEST(LayersOnGpu, ATranslucentCardBlendsItsChildOnce) {
  testing::Harness<Card> h(Card{}, [](Card&) {
    return el::group().size(kFrameSide, kFrameSide).bg({0, 0, 1, 1}).row().child(
        el::group().key("card").size(100, 100).bg({1, 0, 0, 1}).opacity(0.5F).child(
            el::group().size(100, 100).bg({0, 1, 0, 1})))
        .child(el::group().key("plain").size(100, 100).bg({0, 1, 0, 1}).opacity(0.5F));
  }, kFrameSide, kFrameSide);
  h.advance(0.0);
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  auto target = render::Offscreen::with_format((*gpu)->device, kFrameSide, kFrameSide, gpu::TextureFormat::Rgba8Unorm);
  render::Renderer renderer((*gpu)->device, gpu::TextureFormat::Rgba8Unorm);
  const auto rgba = render_list(**gpu, renderer, target, h.runtime().paint_resources(), h.runtime().draw_list(), {0, 0, 0, 1});
  const auto card = pixel(rgba, 50, 50);
  const auto plain = pixel(rgba, 150, 50);
  for (std::size_t c = 0; c < 4; ++c) EXPECT_LE(std::abs(card[c] - plain[c]), 2) << c;
}

TEST(LayersOnGpu, ABlurredElementIsDrawnBlurred) {
  testing::Harness<Card> h(Card{}, [](Card&) {
    el::El soft = el::group().key("soft").size(100, 100).bg({1, 1, 1, 1});
    soft.visual.blur = 6;
    return el::group().padding(60).child(std::move(soft));
  }, kFrameSide, kFrameSide);
  h.advance(0.0);
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  auto target = render::Offscreen::with_format((*gpu)->device, kFrameSide, kFrameSide, gpu::TextureFormat::Rgba8Unorm);
  render::Renderer renderer((*gpu)->device, gpu::TextureFormat::Rgba8Unorm);
  const auto rgba = render_list(**gpu, renderer, target, h.runtime().paint_resources(), h.runtime().draw_list(), {0, 0, 0, 1});
  EXPECT_EQ(renderer.layer_stats().blur_setups, 1U);
  // The box spans 60..160: its middle stays white, its edge is half grey, and the blur reaches out.
  EXPECT_GE(pixel(rgba, 110, 110)[0], 250);
  EXPECT_NEAR(pixel(rgba, 60, 110)[0], 150, 40);
  EXPECT_GT(pixel(rgba, 55, 110)[0], 30) << "drawn outside the box: blurred, not composited sharp";
  EXPECT_LT(pixel(rgba, 63, 110)[0], 240);
  EXPECT_EQ(pixel(rgba, 30, 110)[0], 0);
}

TEST(LayersOnGpu, AFrostedElementBlursWhatIsDrawnUnderIt) {
  // Black and white bars 8 points wide under a rounded element with a backdrop blur.
  testing::Harness<Card> h(Card{}, [](Card&) {
    el::El bars = el::group().key("bars").size(kFrameSide, kFrameSide).row();
    for (int i = 0; i < 40; ++i) bars = std::move(bars).child(el::group().size(8, kFrameSide).bg(i % 2 == 0 ? color::Color{1, 1, 1, 1} : color::Color{0, 0, 0, 1}));
    el::El glass = el::group().key("glass").absolute(80, 80).size(160, 100).radius(20);
    glass.cold_mut().backdrop_blur = 12;
    return el::group().size(kFrameSide, kFrameSide).child(std::move(bars)).child(std::move(glass));
  }, kFrameSide, kFrameSide);
  h.advance(0.0);
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  auto target = render::Offscreen::with_format((*gpu)->device, kFrameSide, kFrameSide, gpu::TextureFormat::Rgba8Unorm);
  render::Renderer renderer((*gpu)->device, gpu::TextureFormat::Rgba8Unorm);
  const auto rgba = render_list(**gpu, renderer, target, h.runtime().paint_resources(), h.runtime().draw_list(), {0, 0, 0, 1});
  // Inside: the bars average to a grey in both a white and a black bar; outside: the bars.
  for (const std::uint32_t x : {160U, 168U}) EXPECT_NEAR(pixel(rgba, x, 130)[0], 128, 24) << x;
  EXPECT_EQ(pixel(rgba, 40, 130)[0], 0);
  EXPECT_EQ(pixel(rgba, 48, 130)[0], 255);
  EXPECT_EQ(pixel(rgba, 81, 81)[0], pixel(rgba, 81, 60)[0]) << "the rounded corner leaves the bars";
}

TEST(LayersOnGpu, ABandedShadowMatchesTheWholeOne) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  auto target = render::Offscreen::with_format((*gpu)->device, kFrameSide, kFrameSide, gpu::TextureFormat::Rgba8Unorm);
  render::Renderer renderer((*gpu)->device, gpu::TextureFormat::Rgba8Unorm);
  render::PaintResources resources;
  std::vector<std::vector<std::uint8_t>> frames;
  for (const bool banded : {false, true}) {
    shadow_paint::ShadowCaster caster;
    caster.rect = {10, 10, 300, 200};
    caster.radii = {8, 8, 8, 8};
    caster.box_radii = caster.radii;
    caster.banded = banded;
    el::Shadow shadow;
    shadow.blur = 8;
    std::vector<render::Instance> draws;
    shadow_paint::push_shadow(draws, shadow, {0, 0, 0, 0.8F}, caster);
    EXPECT_EQ(draws.size(), banded ? 4U : 1U);
    // The box covers the middle the bands leave out.
    render::Instance box = paint_helpers::rect_inst(caster.rect, {0.2F, 0.4F, 0.6F, 1}, render::kNoClip, {}, 0);
    box.radii = caster.radii;
    draws.push_back(box);
    frames.push_back(render_list(**gpu, renderer, target, resources, draws, {1, 1, 1, 1}));
  }
  int worst = 0;
  for (std::size_t i = 0; i < frames[0].size(); ++i) worst = std::max(worst, std::abs(frames[0][i] - frames[1][i]));
  EXPECT_LE(worst, 1);
}

TEST(LayersOnGpu, ABandedRingMatchesTheWholeOne) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  constexpr std::uint32_t kRingWidth = 420;
  constexpr std::uint32_t kRingHeight = 320;
  auto target = render::Offscreen::with_format((*gpu)->device, kRingWidth, kRingHeight, gpu::TextureFormat::Rgba8Unorm);
  render::Renderer renderer((*gpu)->device, gpu::TextureFormat::Rgba8Unorm);
  render::PaintResources resources;
  render::Instance ring = paint_helpers::rect_inst({10, 10, 400, 300}, {}, render::kNoClip, {}, 0);
  ring.border = {0.1F, 0.3F, 0.7F, 1};
  ring.params[0] = 2;
  std::vector<std::vector<std::uint8_t>> frames;
  for (const bool banded : {false, true}) {
    std::vector<render::Instance> draws;
    if (banded) {
      bands::push_banded(draws, ring, {3.5F, 3.5F, 396.5F, 296.5F}, 1.0F);
      ASSERT_EQ(draws.size(), 4U);
    } else {
      draws.push_back(ring);
    }
    frames.push_back(render_list(**gpu, renderer, target, resources, draws, {1, 1, 1, 1}, kRingWidth, kRingHeight));
  }
  int worst = 0;
  for (std::size_t i = 0; i < frames[0].size(); ++i) worst = std::max(worst, std::abs(frames[0][i] - frames[1][i]));
  EXPECT_LE(worst, 1);
  // The ring itself is drawn, its middle is not.
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return frames[1][(std::size_t{y} * kRingWidth + x) * 4]; };
  EXPECT_LT(at(11, 150), 128) << "the left edge";
  EXPECT_LT(at(210, 308), 128) << "the bottom edge";
  EXPECT_EQ(at(210, 150), 255) << "the middle";
}

TEST(LayersOnGpu, ATurnedLayerDrawsItsBoxTurned) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  auto target = render::Offscreen::with_format((*gpu)->device, kFrameSide, kFrameSide, gpu::TextureFormat::Rgba8Unorm);
  render::Renderer renderer((*gpu)->device, gpu::TextureFormat::Rgba8Unorm);
  render::PaintResources resources;
  // A 100 x 40 box centred on (160, 160), a quarter turn about its centre.
  const render::Vec4 box{110, 140, 100, 40};
  std::vector<render::Instance> draws;
  std::vector<paint::Scope> scopes;
  render::Vec4 clip = render::kNoClip;
  turn::open_turned_layer(draws, scopes, 0, box, static_cast<float>(M_PI / 2), {160, 160, 0, 0}, clip, render::kNoClip);
  draws.push_back(paint_helpers::rect_inst(box, {1, 0, 0, 1}, clip, {}, 0));
  draws.push_back(render::end_layer());
  const auto rgba = render_list(**gpu, renderer, target, resources, draws, {0, 0, 1, 1});
  EXPECT_EQ(pixel(rgba, 160, 115), (std::array<int, 4>{255, 0, 0, 255})) << "45 above the centre: the turned box";
  EXPECT_EQ(pixel(rgba, 205, 160), (std::array<int, 4>{0, 0, 255, 255})) << "45 right of the centre: the background";
}

TEST(LayersOnGpu, AStillBoxFillsWholeColumns) {
  testing::Harness<Card> h(Card{}, [](Card&) {
    return el::group().size(kFrameSide, kFrameSide).child(
        el::group().key("box").size(20.4F, 20).offset(10.3F, 10).bg({1, 1, 1, 1}));
  }, kFrameSide, kFrameSide);
  h.advance(0.0);
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  auto target = render::Offscreen::with_format((*gpu)->device, kFrameSide, kFrameSide, gpu::TextureFormat::Rgba8Unorm);
  render::Renderer renderer((*gpu)->device, gpu::TextureFormat::Rgba8Unorm);
  const auto rgba = render_list(**gpu, renderer, target, h.runtime().paint_resources(), h.runtime().draw_list(), {0, 0, 0, 1});
  for (std::uint32_t x = 10; x <= 30; ++x) EXPECT_EQ(pixel(rgba, x, 20)[0], 255) << x;
  EXPECT_EQ(pixel(rgba, 9, 20)[0], 0);
  EXPECT_EQ(pixel(rgba, 31, 20)[0], 0);
}

TEST(LayersOnGpu, ARotatedBarStandsUpright) {
  testing::Harness<Card> h(Card{}, [](Card&) {
    el::El bar = el::group().size(80, 10).offset(60, 95).bg({1, 1, 1, 1});
    bar.visual.rotation = static_cast<float>(M_PI / 2);
    return el::group().size(kFrameSide, kFrameSide).child(std::move(bar));
  }, kFrameSide, kFrameSide);
  h.advance(0.0);
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  auto target = render::Offscreen::with_format((*gpu)->device, kFrameSide, kFrameSide, gpu::TextureFormat::Rgba8Unorm);
  render::Renderer renderer((*gpu)->device, gpu::TextureFormat::Rgba8Unorm);
  const auto rgba = render_list(**gpu, renderer, target, h.runtime().paint_resources(), h.runtime().draw_list(), {0, 0, 0, 1});
  // The bar's centre is (100, 100): turned, it covers x 95 to 105 and y 60 to 140.
  EXPECT_EQ(pixel(rgba, 100, 65)[0], 255);
  EXPECT_EQ(pixel(rgba, 100, 135)[0], 255);
  EXPECT_EQ(pixel(rgba, 65, 100)[0], 0);
  EXPECT_EQ(pixel(rgba, 135, 100)[0], 0);
}

}  // namespace
}  // namespace kivra::runtime
