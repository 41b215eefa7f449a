// The retained picture: a frame drawn over the last one where its display list changed is the
// same, byte for byte, as the frame drawn whole; and it redraws no more than what changed.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kivra/render/render_fixture_test.hpp"

namespace kivra::render {
namespace {

using testing::record;
using testing::RenderTest;

constexpr std::uint32_t kW = 96;
constexpr std::uint32_t kH = 64;
constexpr Vec4 kClear{0.05F, 0.05F, 0.06F, 1.0F};

class DamageTest : public RenderTest {
 protected:
  // Each frame of `frames` drawn through the retained picture, the last one read back.
  std::vector<std::uint8_t> through_picture(Renderer& r, const std::vector<std::vector<Instance>>& frames) {
    auto target = Offscreen::with_format(device, kW, kH, gpu::TextureFormat::Rgba8Unorm);
    for (const auto& frame : frames) {
      r.prepare(device, device.queue(), kept, frame, kW, kH);
      auto encoder = device.create_command_encoder();
      r.draw_damaged(encoder, target.texture, kClear);
      target.copy(encoder);
      r.submit(device.queue(), std::move(encoder));
    }
    return target.read(device);
  }
  std::vector<std::uint8_t> whole(const std::vector<Instance>& frame) {
    Renderer fresh(device, gpu::TextureFormat::Rgba8Unorm);
    PaintResources resources;
    auto target = Offscreen::with_format(device, kW, kH, gpu::TextureFormat::Rgba8Unorm);
    fresh.prepare(device, device.queue(), resources, frame, kW, kH);
    auto encoder = device.create_command_encoder();
    fresh.draw(encoder, target.view, kClear);
    target.copy(encoder);
    fresh.submit(device.queue(), std::move(encoder));
    return target.read(device);
  }
  PaintResources kept;
};

Instance box(Vec4 rect, Vec4 fill, float soft = 0.0F) {
  Instance out = record(0, rect, fill);
  out.radii = {4, 4, 4, 4};
  out.params[2] = soft;
  return out;
}

Instance group(Vec4 rect, float opacity, float blur = 0.0F) {
  return Instance::begin_layer(rect, kNoClip, LayerStyle{opacity, blur, 0.0F, false});
}

std::vector<Instance> scene() {
  return {box({4, 4, 40, 20}, {0.4F, 0.1F, 0.1F, 1.0F}),        box({30, 10, 30, 30}, {0.1F, 0.3F, 0.1F, 0.6F}, 2.0F),
          group({50, 30, 40, 30}, 0.5F),                         box({52, 32, 20, 20}, {0.2F, 0.2F, 0.6F, 1.0F}),
          box({64, 40, 20, 16}, {0.6F, 0.6F, 0.1F, 1.0F}),       end_layer(),
          group({8, 40, 30, 20}, 0.8F, 3.0F),                    box({10, 42, 10, 10}, {0.5F, 0.5F, 0.5F, 1.0F}),
          box({22, 46, 12, 10}, {0.1F, 0.5F, 0.5F, 1.0F}),       end_layer(),
          box({70, 4, 20, 12}, {0.3F, 0.3F, 0.3F, 0.9F}, 1.0F)};
}

// Each case: the edit that makes the second frame from the first, and whether the second frame
// may redraw all of it (a change inside a blurred layer spreads with the blur).
struct Edit {
  std::string name;
  std::function<void(std::vector<Instance>&)> apply;
  bool small = true;
};

TEST_F(DamageTest, AFrameDrawnOverTheLastIsTheFrameDrawnWhole) {
  const std::vector<Edit> edits = {
      {"a box moves under a translucent one", [](auto& l) { l[0].rect[0] += 3; }},
      {"a colour changes", [](auto& l) { l[1].fill = {0.3F, 0.0F, 0.3F, 0.7F}; }},
      {"a record is inserted", [](auto& l) { l.insert(l.begin() + 1, box({12, 8, 8, 8}, {1, 1, 1, 1})); }},
      {"a record is removed", [](auto& l) { l.erase(l.begin() + 1); }},
      {"a record inside a layer moves", [](auto& l) { l[4].rect[1] -= 6; }},
      {"a layer's opacity changes", [](auto& l) { l[2].fill[3] = 0.9F; }},
      {"a record inside a blurred layer changes", [](auto& l) { l[7].fill = {0.9F, 0.1F, 0.1F, 1.0F}; }},
      {"two far apart records change", [](auto& l) {
         l[0].fill = {0.1F, 0.1F, 0.9F, 1.0F};
         l[10].rect[0] -= 2;
       }},
      {"the list is emptied", [](auto& l) { l.clear(); }, false},
      {"nothing changes", [](auto&) {}},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.name);
    auto first = scene();
    auto second = first;
    edit.apply(second);
    Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
    const auto drawn = through_picture(r, {first, second});
    EXPECT_EQ(drawn, whole(second));
    EXPECT_FALSE(r.last_damage().whole);
    if (edit.small) EXPECT_LT(r.last_damage().pixels, std::uint64_t{kW} * kH);
  }
}

TEST_F(DamageTest, RedrawsOnlyWhatChangedAndNothingForAnUnchangedFrame) {
  Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
  auto list = scene();
  (void)through_picture(r, {list});
  EXPECT_TRUE(r.last_damage().whole) << "the first frame has no picture to keep";
  const std::uint64_t shaded_whole = r.last_damage().shaded;
  (void)through_picture(r, {list});
  EXPECT_EQ(r.last_damage().pixels, 0U);
  EXPECT_EQ(r.last_damage().shaded, 0U);
  // The last box, 20 × 12 drawn 3 px beyond its rect, one pixel down: its two places, and a
  // pixel around them.
  list[10].rect[1] += 1;
  (void)through_picture(r, {list});
  EXPECT_FALSE(r.last_damage().whole);
  EXPECT_EQ(r.last_damage().pixels, 28U * 21U);
  EXPECT_GT(r.last_damage().shaded, 0U);
  EXPECT_LT(r.last_damage().shaded * 4, shaded_whole);
  // Two changes far apart: two areas, each drawn alone.
  list[0].rect[1] += 1;
  list[10].rect[1] -= 1;
  (void)through_picture(r, {list});
  EXPECT_EQ(r.last_damage().areas, 2U);
  const auto& bounds = r.last_damage().area;
  EXPECT_LT(r.last_damage().pixels, std::uint64_t{bounds[2]} * bounds[3]);
  // Damage gathers over frames prepared but not drawn through the picture.
  auto moved = list;
  moved[0].rect[0] += 10;
  r.prepare(device, device.queue(), kept, moved, kW, kH);
  EXPECT_EQ(through_picture(r, {list}), whole(list));
}

TEST_F(DamageTest, ANewBackgroundOrSizeRedrawsWhole) {
  Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
  const auto list = scene();
  (void)through_picture(r, {list, list});
  auto target = Offscreen::with_format(device, kW, kH, gpu::TextureFormat::Rgba8Unorm);
  r.prepare(device, device.queue(), kept, list, kW, kH);
  auto encoder = device.create_command_encoder();
  r.draw_damaged(encoder, target.texture, {0.2F, 0.2F, 0.2F, 1.0F});
  r.submit(device.queue(), std::move(encoder));
  EXPECT_TRUE(r.last_damage().whole);
  auto smaller = Offscreen::with_format(device, kW / 2, kH, gpu::TextureFormat::Rgba8Unorm);
  r.prepare(device, device.queue(), kept, list, kW / 2, kH);
  encoder = device.create_command_encoder();
  r.draw_damaged(encoder, smaller.texture, kClear);
  r.submit(device.queue(), std::move(encoder));
  EXPECT_TRUE(r.last_damage().whole);
}

}  // namespace
}  // namespace kivra::render
