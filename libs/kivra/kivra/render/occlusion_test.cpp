// Records left out of a pass because later opaque ones hide them, or because they have no pixel
// in it, records drawn by their kind's own pipeline, and filled boxes' middles drawn by the
// pipeline that writes their fill alone: the picture is the one drawn with every record by the one
// pipeline, byte for byte, whole and damaged.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "kivra/render/render_fixture_test.hpp"

namespace kivra::render {
namespace {

using testing::record;
using testing::RenderTest;

constexpr std::uint32_t kSceneW = 128;
constexpr std::uint32_t kSceneH = 96;
constexpr Vec4 kSceneClear{0.05F, 0.05F, 0.06F, 1.0F};

Instance card(Vec4 rect, Vec4 fill, float radius = 0.0F, float soft = 0.0F) {
  Instance out = record(0, rect, fill);
  out.radii = {radius, radius, radius, radius};
  out.params[2] = soft;
  return out;
}

// Thin boxes of different colours across the band [from, to) of x at quarter-pixel steps, rows
// y .. y + h: under an occluder's edge, any of them left out wrongly shows.
void comb(std::vector<Instance>& out, float from, float to, float y, float h) {
  int n = 0;
  for (float x = from; x < to; x += 0.75F, ++n) {
    const float t = static_cast<float>(n % 7) / 7.0F;
    out.push_back(card({x, y, 1.25F, h}, {t, 1.0F - t, 0.5F * t, 1.0F}));
  }
}

// Small boxes over the square of `span` at (x, y), a little over a pixel apart: laid under an
// occluder's rounded corner, any of them left out wrongly shows.
void corner_grid(std::vector<Instance>& out, float x, float y, float span) {
  int n = 0;
  for (float v = y; v < y + span; v += 1.1F) {
    for (float u = x; u < x + span; u += 1.1F, ++n) {
      const float t = static_cast<float>(n % 5) / 5.0F;
      out.push_back(card({u, v, 0.6F, 0.6F}, {1.0F - t, t, 0.3F, 1.0F}));
    }
  }
}

// Glyph masks of 8 × 8 texels, coverage varying over each.
AtlasPage mask_page() {
  AtlasPage page;
  page.width = 2048;
  page.height = 64;
  page.pixels.assign(std::size_t{2048} * 64, 0);
  for (std::uint32_t g = 0; g < 4; ++g) {
    for (std::uint32_t y = 0; y < 8; ++y) {
      for (std::uint32_t x = 0; x < 8; ++x) page.pixels[std::size_t{y} * 2048 + g * 8 + x] = static_cast<std::uint8_t>(60 + 40 * g + 9 * ((x + 2 * y) % 5));
    }
  }
  page.dirty = true;
  page.first_dirty_row = 0;
  page.end_dirty_row = 8;
  return page;
}

Instance letter(float x, float y, std::uint32_t g) {
  Instance out = record(2, {x, y, 8, 8}, {0.9F, 0.85F, 0.8F, 1.0F});
  out.uv = {static_cast<float>(8 * g), 0, 8, 8};
  out.params[3] = 1.0F;
  return out;
}

struct Scene {
  std::string name;
  std::function<std::vector<Instance>()> records;
  bool hides = true;  // whether some record must be left out or drawn in part
};

std::vector<Scene> scenes() {
  const Vec4 opaque_a{0.2F, 0.3F, 0.5F, 1.0F};
  const Vec4 opaque_b{0.6F, 0.2F, 0.1F, 1.0F};
  return {
      {"overlapping opaque cards", [=] {
         std::vector<Instance> l = {card({0, 0, 128, 96}, {0.1F, 0.1F, 0.1F, 1.0F})};
         l.push_back(card({10, 10, 40, 30}, opaque_a));
         l.push_back(card({14, 12, 30, 24}, opaque_b, 4.0F));
         l.push_back(card({8, 8, 60, 40}, opaque_a));
         l.push_back(card({40, 30, 60, 40}, opaque_b, 0.0F, 1.5F));
         comb(l, 36, 52, 44, 6);
         l.push_back(card({40, 30, 60, 40}, opaque_a, 0.0F, 1.5F));
         return l;
       }},
      {"a rounded opaque card over text", [=] {
         std::vector<Instance> l = {card({0, 0, 128, 96}, {0.1F, 0.1F, 0.1F, 1.0F})};
         for (int i = 0; i < 12; ++i) l.push_back(letter(18.0F + 8.0F * static_cast<float>(i), 20, static_cast<std::uint32_t>(i % 4)));
         for (int i = 0; i < 12; ++i) l.push_back(letter(14.0F + 8.25F * static_cast<float>(i), 62.5F, static_cast<std::uint32_t>(i % 4)));
         comb(l, 14, 40, 16, 60);
         corner_grid(l, 16, 16, 14);
         l.push_back(card({16, 16, 96, 56}, opaque_a, 12.0F));
         Instance continuous = card({70, 40, 50, 50}, opaque_b);
         continuous.radii = {-10, -10, -10, -10};
         corner_grid(l, 70, 40, 18);
         l.push_back(continuous);
         return l;
       }},
      {"a translucent card over an opaque one", [=] {
         std::vector<Instance> l = {card({0, 0, 128, 96}, {0.1F, 0.1F, 0.1F, 1.0F})};
         l.push_back(card({20, 20, 40, 40}, opaque_a));
         l.push_back(card({10, 10, 80, 70}, {0.3F, 0.1F, 0.1F, 0.6F}));
         l.push_back(card({30, 30, 20, 20}, {0.5F, 0.5F, 0.5F, 0.999F}));
         return l;
       }, false},
      {"a bordered card with a translucent border", [=] {
         std::vector<Instance> l = {card({0, 0, 128, 96}, {0.1F, 0.1F, 0.1F, 1.0F})};
         comb(l, 6, 34, 24, 40);
         corner_grid(l, 10, 10, 14);
         Instance bordered = card({10, 10, 100, 70}, opaque_a, 6.0F);
         bordered.params[0] = 4.0F;
         bordered.border = {0.2F, 0.2F, 0.0F, 0.4F};
         l.push_back(bordered);
         return l;
       }},
      {"a layer at opacity 0.5 over opaque content, and a card over the layer", [=] {
         std::vector<Instance> l = {card({0, 0, 128, 96}, {0.1F, 0.1F, 0.1F, 1.0F})};
         l.push_back(card({10, 10, 50, 50}, opaque_b));
         l.push_back(Instance::begin_layer({20, 20, 60, 50}, kNoClip, LayerStyle{0.5F, 0.0F, 0.0F, false}));
         l.push_back(card({20, 20, 40, 30}, opaque_a));
         l.push_back(card({40, 40, 40, 30}, opaque_b));
         l.push_back(end_layer());
         l.push_back(Instance::begin_layer({90, 10, 20, 20}, kNoClip, LayerStyle{0.5F, 0.0F, 0.0F, false}));
         l.push_back(card({90, 10, 20, 10}, opaque_a));
         l.push_back(card({90, 20, 20, 10}, opaque_b));
         l.push_back(end_layer());
         l.push_back(card({84, 4, 40, 40}, opaque_a));
         return l;
       }},
      {"a clipped scroll area", [=] {
         std::vector<Instance> l = {card({0, 0, 128, 96}, {0.1F, 0.1F, 0.1F, 1.0F})};
         l.push_back(Instance::begin_layer({10, 10, 80, 60}, {10.5F, 10.5F, 90.25F, 70.5F}, LayerStyle{}));
         for (int row = -3; row < 10; ++row) {
           const float y = 4.0F + 12.0F * static_cast<float>(row);
           l.push_back(card({10, y, 80, 11}, row % 2 == 0 ? opaque_a : opaque_b));
           l.push_back(card({14, y + 2, 20, 6}, {0.8F, 0.8F, 0.8F, 1.0F}, 2.0F));
         }
         Instance own = card({40, 20, 70, 30}, {0.1F, 0.6F, 0.2F, 1.0F});
         own.clip = {30.5F, 15.25F, 85.75F, 60};
         own.fade = pack_fade({3, 0, 2, 5}, own.clip, own.clip);
         l.push_back(own);
         l.push_back(end_layer());
         comb(l, 26, 36, 24, 30);
         corner_grid(l, 20, 10, 12);
         Instance rounded = card({20, 10, 30, 60}, opaque_a);
         rounded.clip = {20, 10, 50, 70};
         Instance::round_clip_corners(rounded, {8, 8, 8, 8});
         l.push_back(rounded);
         return l;
       }},
      {"a translucent page and a shadow under cards set apart", [=] {
         std::vector<Instance> l = {card({0, 0, 128, 96}, {0.1F, 0.1F, 0.1F, 1.0F})};
         // Drawn twice where two pieces of it met, the page would show darker there.
         l.push_back(card({4, 4, 120, 88}, {0.3F, 0.2F, 0.1F, 0.5F}, 6.0F));
         Instance shade = record(1, {6, 6, 116, 84}, {0, 0, 0, 0.4F});
         shade.radii = {6, 6, 6, 6};
         shade.params[2] = 3.0F;
         l.push_back(shade);
         comb(l, 4, 20, 28, 12);
         l.push_back(card({6, 6, 116, 26}, opaque_a, 3.0F));
         l.push_back(card({6, 36, 116, 26}, opaque_b));
         l.push_back(card({6, 66, 116, 24}, opaque_a, 0.0F, 1.5F));
         return l;
       }},
      {"translucent, bordered and soft boxes under rounded, fading clips", [=] {
         std::vector<Instance> l = {card({0, 0, 128, 96}, {0.1F, 0.1F, 0.1F, 1.0F})};
         comb(l, 4, 60, 8, 80);
         Instance soft = card({6.25F, 5.5F, 70.5F, 60.25F}, {0.3F, 0.1F, 0.2F, 0.55F}, 9.0F, 2.5F);
         soft.params[0] = 3.5F;
         soft.border = {0.1F, 0.4F, 0.2F, 0.7F};
         soft.clip = {10.5F, 4.0F, 70.25F, 58.75F};
         soft.fade = pack_fade({6, 2.5F, 0, 4}, soft.clip, soft.clip);
         Instance::round_clip_corners(soft, {10, 4, 10, 4});
         l.push_back(soft);
         Instance continuous = card({50, 30, 74, 62}, {0.2F, 0.5F, 0.6F, 0.8F});
         continuous.radii = {-14, -6, -14, -6};
         continuous.fade = pack_fade({0, -5, 3, 0}, {40, 20, 126, 94}, {40, 20, 126, 94});
         continuous.clip = {40, 20, 126, 94};
         l.push_back(continuous);
         return l;
       }, false},
      {"a shadow under a card", [=] {
         std::vector<Instance> l = {card({0, 0, 128, 96}, {0.1F, 0.1F, 0.1F, 1.0F})};
         Instance shade = record(1, {20, 20, 80, 50}, {0, 0, 0, 0.5F});
         shade.radii = {8, 8, 8, 8};
         shade.params[2] = 4.0F;
         l.push_back(shade);
         l.push_back(card({20, 20, 80, 50}, {0.9F, 0.9F, 0.9F, 1.0F}, 8.0F));
         return l;
       }},
  };
}

class OcclusionTest : public RenderTest {
 protected:
  // The reference draws every record with the one pipeline, every frame whole. It serves every
  // scene (a renderer's pipelines cost the software GPU most of a second to make): each of its
  // frames follows an empty one, so that it stages all of its records anew.
  void SetUp() override {
    RenderTest::SetUp();
    kept.glyph_pages = {mask_page()};
    plain = std::make_unique<Renderer>(device, gpu::TextureFormat::Rgba8Unorm);
    plain->set_occlusion(false);
    plain->set_kind_pipelines(false);
    plain->set_full_redraw(true);
  }
  void TearDown() override {
    plain.reset();
    RenderTest::TearDown();
  }
  // `frames` drawn one after another through the kept picture, the last one read back.
  std::vector<std::uint8_t> drawn(Renderer& r, const std::vector<std::vector<Instance>>& frames) {
    return through_kept_picture(r, kept, frames, kSceneW, kSceneH, kSceneClear);
  }
  PaintResources kept;
  std::unique_ptr<Renderer> plain;
};

TEST_F(OcclusionTest, LeavingHiddenRecordsOutKeepsThePictureExactly) {
  for (const auto& scene : scenes()) {
    SCOPED_TRACE(scene.name);
    const auto list = scene.records();
    // The same frames again with a record near the middle moved: a damaged frame.
    auto moved = list;
    moved[list.size() / 2].rect[0] += 1.5F;
    Renderer culling(device, gpu::TextureFormat::Rgba8Unorm);
    EXPECT_EQ(drawn(culling, {list}), drawn(*plain, {{}, list})) << "whole";
    EXPECT_EQ(plain->last_damage().hidden, 0U);
    if (scene.hides) {
      EXPECT_GT(culling.last_damage().hidden + culling.last_damage().trimmed, 0U);
      EXPECT_LT(culling.last_damage().shaded, plain->last_damage().shaded);
    } else {
      EXPECT_EQ(culling.last_damage().shaded, plain->last_damage().shaded);
    }
    EXPECT_EQ(drawn(culling, {moved}), drawn(*plain, {{}, moved})) << "damaged";
    EXPECT_FALSE(culling.last_damage().whole);
    // Every filled box's middle, however small, drawn by the pipeline that writes its fill alone.
    Renderer middles(device, gpu::TextureFormat::Rgba8Unorm);
    middles.set_solid_least(1);
    EXPECT_EQ(drawn(middles, {list}), drawn(*plain, {{}, list})) << "whole, middles filled alone";
    EXPECT_GT(middles.last_damage().solid, 0U);
    EXPECT_EQ(drawn(middles, {moved}), drawn(*plain, {{}, moved})) << "damaged, middles filled alone";
    // Drawn without the kept picture, into a target that cannot take copies.
    culling.prepare(device, device.queue(), kept, list, kSceneW, kSceneH);
    plain->prepare(device, device.queue(), kept, list, kSceneW, kSceneH);
    EXPECT_EQ(render(culling, list, kSceneW, kSceneH).rgba, render(*plain, list, kSceneW, kSceneH).rgba) << "plain draw";
  }
}

}  // namespace
}  // namespace kivra::render
