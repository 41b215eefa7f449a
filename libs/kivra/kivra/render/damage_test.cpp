// The retained picture: a frame drawn over the last one where its display list changed is the
// same, byte for byte, as the frame drawn whole; and it redraws no more than what changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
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
    return through_kept_picture(r, kept, frames, kW, kH, kClear);
  }
  // `frame` drawn whole by a renderer of its own that redraws everything every frame. It is made
  // once per test (a renderer's pipelines cost the software GPU most of a second to make) and
  // takes up everything anew each time: the glyph pages whole, and every record, staged again
  // after an empty list.
  std::vector<std::uint8_t> whole(const std::vector<Instance>& frame) {
    if (!reference) {
      reference = std::make_unique<Renderer>(device, gpu::TextureFormat::Rgba8Unorm);
      reference->set_full_redraw(true);
    }
    PaintResources resources;
    // The glyphs the kept renderer has, taken up whole.
    resources.glyph_pages = kept.glyph_pages;
    for (auto& page : resources.glyph_pages) {
      page.dirty = true;
      page.first_dirty_row = 0;
      page.end_dirty_row = page.height;
    }
    auto target = Offscreen::with_format(device, kW, kH, gpu::TextureFormat::Rgba8Unorm);
    reference->prepare(device, device.queue(), resources, {}, kW, kH);
    reference->prepare(device, device.queue(), resources, frame, kW, kH);
    EXPECT_EQ(reference->counters().bytes_staged, frame.size() * sizeof(Instance)) << "the reference stages every record";
    auto encoder = device.create_command_encoder();
    reference->draw(encoder, target.view, kClear);
    target.copy(encoder);
    reference->submit(device.queue(), std::move(encoder));
    return target.read(device);
  }
  std::unique_ptr<Renderer> reference;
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
          box({70, 4, 20, 12}, {0.3F, 0.3F, 0.3F, 0.9F}, 1.0F),
          // A scroll bar: a layer the height of its track, holding only its thumb.
          group({88, 2, 6, 60}, 0.7F),                           box({89, 20, 4, 18}, {0.8F, 0.8F, 0.8F, 1.0F}),
          end_layer()};
}

// Each case: the edit that makes the second frame from the first, and whether the second frame
// may redraw all of it (a change inside a blurred layer spreads with the blur).
struct Edit {
  std::string name;
  std::function<void(std::vector<Instance>&)> apply;
  bool small = true;
  std::uint64_t at_most = std::uint64_t{kW} * kH;  // pixels the second frame may redraw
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
      // The thumb's 4 × 18 with the pixel its edge draws beyond it and the two around that, not
      // its 6 × 60 track (10 × 64 with theirs).
      {"a scroll bar fades", [](auto& l) { l[11].fill[3] = 0.3F; }, true, 10U * 24U},
      {"a scroll bar's thumb moves", [](auto& l) { l[12].rect[1] += 10; }, true, 10U * 34U},
      {"the list is emptied", [](auto& l) { l.clear(); }, false},
      {"nothing changes", [](auto&) {}},
  };
  // One renderer for every case: each case's first frame is drawn over the last case's second.
  Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.name);
    auto first = scene();
    auto second = first;
    edit.apply(second);
    const auto drawn = through_picture(r, {first, second});
    EXPECT_EQ(drawn, whole(second));
    EXPECT_FALSE(r.last_damage().whole);
    if (edit.small) EXPECT_LT(r.last_damage().pixels, std::uint64_t{kW} * kH);
    EXPECT_LE(r.last_damage().pixels, edit.at_most);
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

// Two changes that touch, a sidebar row and the page beside it, are drawn as two areas where one
// box around both would draw the rest of the sidebar too; so is a bar that reaches into the page,
// its few pixels there drawn by both. Each frame is the frame drawn whole.
TEST_F(DamageTest, ChangesThatTouchAreDrawnApartWhereOneBoxAroundThemWouldDrawMore) {
  const auto window = [](float page, float bar) {
    std::vector<Instance> out = {record(0, {0, 0, 96, 64}, {0.1F, 0.1F, 0.12F, 1.0F})};
    for (int row = 0; row < 6; ++row) {
      out.push_back(box({2, 4 + 10.0F * static_cast<float>(row), 36, 6}, {0.3F, 0.3F, 0.35F, 1.0F}));
    }
    out.push_back(box({2, 50, 38, 6}, {0.2F + page, 0.4F, 0.6F, 1.0F}));
    out.push_back(box({40, 2, 54, 60}, {0.5F, 0.3F + page, 0.2F, 1.0F}));
    out.push_back(box({2, 20, 50, 6}, {0.7F, 0.7F, bar, 1.0F}));
    return out;
  };
  Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(through_picture(r, {window(0.0F, 0.1F)}), whole(window(0.0F, 0.1F)));
  // The selected row and the page change together.
  EXPECT_EQ(through_picture(r, {window(0.2F, 0.1F)}), whole(window(0.2F, 0.1F)));
  EXPECT_EQ(r.last_damage().areas, 2U);
  EXPECT_LT(r.last_damage().pixels, std::uint64_t{kW} * kH * 3 / 4) << "the rest of the sidebar is not drawn";
  // The page and the bar that reaches into it.
  EXPECT_EQ(through_picture(r, {window(0.4F, 0.5F)}), whole(window(0.4F, 0.5F)));
  EXPECT_EQ(r.last_damage().areas, 3U);
  EXPECT_LT(r.last_damage().pixels, std::uint64_t{kW} * kH * 4 / 5);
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

// Frosted glass over stripes, with a dot on it, a box beneath it and a box far from it: a small
// panel with its clock or its level meter. The glass blurs by 2 pixels and reads 8 beyond itself.
std::vector<Instance> frosted() {
  std::vector<Instance> out;
  for (float x = 0; x < kW; x += 6) out.push_back(record(0, {x, 0, 6, kH}, {0.9F, 0.2F + x / 200.0F, 0.1F, 1.0F}));
  out.push_back(record(0, {20, 18, 14, 14}, {0.1F, 0.8F, 0.2F, 1.0F}));  // beneath the glass
  out.push_back(testing::glass({24, 20, 40, 24}, 2.0F, 6.0F));
  out.push_back(record(0, {40, 28, 8, 8}, {1.0F, 1.0F, 1.0F, 1.0F}));    // the dot on it
  out.push_back(record(0, {80, 2, 12, 8}, {0.2F, 0.2F, 0.9F, 1.0F}));    // far from it
  return out;
}

// A frame with frosted glass redraws what changed, and all the glass reads only where what it
// reads changed or where it is drawn again: the frame is then the frame drawn whole. Glass over
// the desktop's picture reads the same pixels whatever changed in the frame.
TEST_F(DamageTest, FrostedGlassIsDrawnAgainOnlyWhereAChangeReachesIt) {
  const std::size_t n = frosted().size();
  const std::size_t beneath = n - 4, pane = n - 3, dot = n - 2, far = n - 1;
  struct Case {
    std::string name;
    std::function<void(std::vector<Instance>&)> apply;
    std::uint64_t at_most;  // pixels drawn again, read from the frame; over the desktop's picture
    std::uint64_t at_most_over_picture;
  };
  // The glass's reach is 56 × 40 pixels; a box is drawn again with two pixels around it.
  const std::vector<Case> cases = {
      {"nothing changes", [](auto&) {}, 0, 0},
      {"a box far from the glass changes", [&](auto& l) { l[far].fill = {0.9F, 0.9F, 0.1F, 1}; }, 16 * 12, 16 * 12},
      {"the dot on the glass changes", [&](auto& l) { l[dot].fill = {0.1F, 0.1F, 0.1F, 1}; }, 58 * 42, 12 * 12},
      {"the dot moves", [&](auto& l) { l[dot].rect[0] += 3; }, 58 * 42, 15 * 12},
      {"a box beneath the glass moves", [&](auto& l) { l[beneath].rect[1] += 2; }, 58 * 44, 18 * 20},
      {"the glass blurs more", [&](auto& l) { l[pane].params[0] = 3.0F; }, 70 * 54, 44 * 28},
      {"the glass moves", [&](auto& l) { l[pane].rect[0] -= 4; }, 62 * 42, 48 * 28},
  };
  std::vector<std::uint8_t> desktop(std::size_t{kW} * kH * 4);
  for (std::size_t i = 0; i < desktop.size(); ++i) desktop[i] = static_cast<std::uint8_t>((i / 4 % kW) / 5 % 2 ? 220 : 30 + i % 3 * 40);
  (void)whole({});
  for (const bool over_picture : {false, true}) {
    Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
    if (over_picture) {
      r.set_backdrop_under(device, device.queue(), desktop, kW, kH);
      reference->set_backdrop_under(device, device.queue(), desktop, kW, kH);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (over_picture ? ", over the desktop's picture" : ""));
      auto second = frosted();
      c.apply(second);
      (void)through_picture(r, {frosted()});
      EXPECT_EQ(through_picture(r, {second}), whole(second));
      EXPECT_FALSE(r.last_damage().whole);
      EXPECT_LE(r.last_damage().pixels, over_picture ? c.at_most_over_picture : c.at_most);
    }
    // A new picture of the desktop is read by records that did not change, and blurred anew.
    if (over_picture) {
      (void)through_picture(r, {frosted()});
      for (auto& byte : desktop) byte = static_cast<std::uint8_t>(255 - byte);
      r.set_backdrop_under(device, device.queue(), desktop, kW, kH);
      reference->set_backdrop_under(device, device.queue(), desktop, kW, kH);
      EXPECT_EQ(through_picture(r, {frosted()}), whole(frosted()));
      EXPECT_TRUE(r.last_damage().whole);
    }
  }
}

// A glyph page of 2048 × 64 rows whose masks are bands of coverage: glyph g covers the 8 × 8
// texels at (8 g, 0) with coverage that differs from glyph to glyph.
AtlasPage glyph_page(std::uint32_t glyphs) {
  AtlasPage page;
  page.width = 2048;
  page.height = 64;
  page.pixels.assign(std::size_t{2048} * 64, 0);
  for (std::uint32_t g = 0; g < glyphs; ++g) {
    for (std::uint32_t y = 0; y < 8; ++y) {
      for (std::uint32_t x = 0; x < 8; ++x) page.pixels[std::size_t{y} * 2048 + g * 8 + x] = static_cast<std::uint8_t>(40 + 20 * g + 12 * ((x + y) % 4));
    }
  }
  page.dirty = true;
  page.first_dirty_row = 0;
  page.end_dirty_row = 8;
  return page;
}

Instance glyph(float x, float y, std::uint32_t g) {
  Instance out = record(2, {x, y, 8, 8}, {0.9F, 0.9F, 0.8F, 1.0F});
  out.uv = {static_cast<float>(8 * g), 0, 8, 8};
  return out;
}

// A window of layers: a clipped panel whose content stays, a faded group, a blurred group over a
// box that moves, a line of text, and loose boxes.
std::vector<Instance> layered() {
  std::vector<Instance> out = {box({2, 2, 92, 60}, {0.1F, 0.12F, 0.1F, 1.0F})};
  Instance panel = Instance::begin_layer({4, 4, 40, 26}, {4, 4, 44, 30}, LayerStyle{1.0F, 0.0F, 6.0F, false});
  out.push_back(panel);
  out.push_back(box({6, 6, 50, 10}, {0.5F, 0.2F, 0.1F, 1.0F}));
  out.push_back(glyph(8, 18, 0));
  out.push_back(glyph(16, 18, 1));
  out.push_back(end_layer());
  out.push_back(group({50, 4, 40, 26}, 0.6F));
  out.push_back(box({52, 6, 20, 20}, {0.2F, 0.5F, 0.6F, 1.0F}));
  out.push_back(box({66, 12, 20, 14}, {0.6F, 0.6F, 0.1F, 1.0F}));
  out.push_back(end_layer());
  out.push_back(group({8, 34, 40, 26}, 1.0F, 2.5F));
  out.push_back(box({10, 36, 12, 12}, {0.7F, 0.7F, 0.7F, 1.0F}));
  out.push_back(box({26, 40, 14, 14}, {0.1F, 0.4F, 0.2F, 1.0F}));
  out.push_back(end_layer());
  out.push_back(glyph(56, 40, 2));
  out.push_back(glyph(64, 40, 3));
  out.push_back(box({60, 52, 24, 8}, {0.3F, 0.2F, 0.5F, 0.8F}, 1.0F));
  return out;
}

// A window drawn frame after frame, each a small step from the last: every frame is the frame
// drawn whole, and a layer whose content did not change is not drawn again.
TEST_F(DamageTest, EachFrameOfASequenceIsTheFrameDrawnWhole) {
  kept.glyph_pages = {glyph_page(4)};
  struct Step {
    std::string name;
    std::function<void(std::vector<Instance>&, PaintResources&)> apply;
    std::uint32_t layers_drawn;  // layer textures drawn again
  };
  const auto fill_glyph = [](PaintResources& r, std::uint32_t g) {
    auto grown = glyph_page(g + 1);
    r.glyph_pages[0].pixels = grown.pixels;
    r.glyph_pages[0].dirty = true;
    r.glyph_pages[0].first_dirty_row = 0;
    r.glyph_pages[0].end_dirty_row = 8;
  };
  const std::vector<Step> steps = {
      {"a loose box moves", [](auto& l, auto&) { l[16].rect[0] += 3; }, 0},
      {"the faded group fades on", [](auto& l, auto&) { l[6].fill[3] = 0.8F; }, 0},
      {"a box under the blur moves", [](auto& l, auto&) { l[12].rect[1] -= 2; }, 1},
      // Every layer's glyph texels may have moved: the panel and the blurred group, which the
      // panel's area meets, are drawn again; the faded group lies outside what the frame draws.
      {"the panel's text changes", [&](auto& l, auto& r) {
         fill_glyph(r, 4);
         l[4].uv[0] = 32;
       }, 2},
      {"a loose glyph changes", [](auto& l, auto&) { l[15].uv[0] = 8; }, 0},
      {"a box inside the faded group is removed", [](auto& l, auto&) { l.erase(l.begin() + 8); }, 1},
      {"the panel's clip grows", [](auto& l, auto&) { l[1].clip[2] = 48; }, 1},
      {"nothing changes", [](auto&, auto&) {}, 0},
      {"the blurred group goes", [](auto& l, auto&) { l.erase(l.begin() + 9, l.begin() + 13); }, 0},
  };
  Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
  auto list = layered();
  EXPECT_EQ(through_picture(r, {list}), whole(list));
  EXPECT_EQ(r.last_damage().layer_passes, 3U) << "the first frame draws every layer";
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.apply(list, kept);
    EXPECT_EQ(through_picture(r, {list}), whole(list));
    EXPECT_EQ(r.last_damage().layer_passes, step.layers_drawn);
  }
  // Drawn whole on demand: the picture and every layer again.
  r.set_full_redraw(true);
  list[16].rect[0] -= 3;
  EXPECT_EQ(through_picture(r, {list}), whole(list));
  EXPECT_TRUE(r.last_damage().whole);
  EXPECT_EQ(r.last_damage().layer_passes, 2U);
}

// A scroll bar fading frame after frame over a box: what lies beneath it is drawn once and kept,
// and every frame is still the frame drawn whole, also after the box beneath, the thumb or
// something far away changes while it fades.
TEST_F(DamageTest, AFadingLayerDrawsOverWhatLiesBeneathItKept) {
  struct Step {
    std::string name;
    std::function<void(std::vector<Instance>&)> apply;
    bool kept;  // drawn from what lies beneath, kept from the frame before
  };
  // The scroll bar's group is record 12, its thumb 13; the box beneath the thumb 11.
  const auto fade = [](float opacity) { return [opacity](std::vector<Instance>& l) { l[12].fill[3] = opacity; }; };
  const std::vector<Step> steps = {
      {"it starts to fade", fade(0.6F), false},
      {"it fades on", fade(0.5F), true},
      {"it fades on again", fade(0.45F), true},
      {"the box beneath changes as it fades", [](auto& l) {
         l[11].fill = {0.1F, 0.6F, 0.2F, 1.0F};
         l[12].fill[3] = 0.4F;
       }, false},
      {"it fades after the box changed", fade(0.35F), false},
      {"it fades on over the new box", fade(0.3F), true},
      {"the thumb moves", [](auto& l) { l[13].rect[1] += 6; }, false},
      {"it fades where the thumb went", fade(0.25F), false},
      {"it fades on there", fade(0.2F), true},
      {"a far box changes as it fades", [](auto& l) {
         l[0].fill = {0.9F, 0.9F, 0.1F, 1.0F};
         l[12].fill[3] = 0.15F;
       }, false},
      {"it fades on after that", fade(0.1F), false},
      {"nothing changes", [](auto&) {}, false},
      {"it fades out", fade(0.0F), true},
  };
  Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
  auto list = scene();
  list.insert(list.begin() + 11, box({84, 16, 10, 30}, {0.6F, 0.2F, 0.2F, 1.0F}));
  EXPECT_EQ(through_picture(r, {list}), whole(list));
  std::uint64_t drawn_whole = 0;  // fragments of the last frame that drew its area from the bottom
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.apply(list);
    EXPECT_EQ(through_picture(r, {list}), whole(list));
    if (step.kept) {
      EXPECT_LT(r.last_damage().shaded, drawn_whole);
    } else if (r.last_damage().pixels > 0) {
      drawn_whole = r.last_damage().shaded;
    }
  }
}

// A list of rows of cells, the fifth row in a translucent layer of its own: the background is
// record 0, the first four rows 1 to 48, the layer's begin record 49, its cells 50 to 61 and its
// end 62, and the last three rows 63 to 98.
std::vector<Instance> rows_of_cells() {
  std::vector<Instance> out = {record(0, {0, 0, 96, 64}, {0.08F, 0.09F, 0.1F, 1.0F})};
  for (int row = 0; row < 8; ++row) {
    if (row == 4) out.push_back(group({0, 32, 96, 8}, 0.7F));
    for (int cell = 0; cell < 12; ++cell) {
      const float shade = 0.2F + 0.05F * static_cast<float>((row + cell) % 5);
      const Vec4 at{8.0F * static_cast<float>(cell) + 1, 8.0F * static_cast<float>(row) + 1, 6, 6};
      out.push_back(box(at, {shade, 0.3F, 0.4F, 1.0F}));
    }
    if (row == 4) out.push_back(end_layer());
  }
  return out;
}

// A record that comes or goes far from another that changes shifts every record between them
// one place along: only the records that changed, came or went are drawn again, not all of
// those between, and each frame is the frame drawn whole.
TEST_F(DamageTest, ARecordThatComesOrGoesDrawsOnlyItselfAgain) {
  const Vec4 red{0.9F, 0.1F, 0.1F, 1.0F};
  // Each cell drawn again is its 6 × 6 with a few pixels around it: 12 × 12 at most.
  constexpr std::uint64_t kCell = 12U * 12U;
  const std::vector<Edit> edits = {
      {"the first cell changes and a cell near the end goes", [&](auto& l) {
         l[1].fill = red;
         l.erase(l.begin() + 95);
       }, true, 2 * kCell},
      {"the first cell changes and one comes near the end", [&](auto& l) {
         l[1].fill = red;
         l.insert(l.begin() + 95, box({2, 58, 4, 4}, red));
       }, true, 2 * kCell},
      {"a cell comes near the start and one goes near the end", [&](auto& l) {
         l.erase(l.begin() + 90);
         l.insert(l.begin() + 3, box({10, 2, 4, 4}, red));
       }, true, 2 * kCell},
      // The layer's texture holds its drawn cells: its reach, the row, is drawn again.
      {"a cell goes from the layer and a row above changes", [&](auto& l) {
         l[13].fill = red;
         l.erase(l.begin() + 55);
       }, true, kCell + 100U * 12U},
      {"a record of no size comes", [&](auto& l) {
         l[1].fill = red;
         Instance nothing = box({60, 50, 6, 0}, {0.02F, 0.02F, 0.02F, 0.02F});
         nothing.radii = {};
         l.insert(l.begin() + 90, nothing);
       }, true, kCell},
      // More records changed than the edits looked for: drawn as any change is.
      {"every cell changes and one goes", [&](auto& l) {
         for (auto& r : l) r.fill[0] *= 0.5F;
         l.erase(l.begin() + 40);
       }, false},
  };
  Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.name);
    auto first = rows_of_cells();
    auto second = first;
    edit.apply(second);
    EXPECT_EQ(through_picture(r, {first, second}), whole(second));
    EXPECT_LE(r.last_damage().pixels, edit.at_most);
    // And back: the record that went comes again, the one that came goes.
    EXPECT_EQ(through_picture(r, {first}), whole(first));
    EXPECT_LE(r.last_damage().pixels, edit.at_most);
  }
  // Frame after frame, a few cells come, go or change at places drawn by a fixed walk, the
  // layer's among them: each frame is the frame drawn whole, and none is drawn again whole.
  std::mt19937 walk(197);
  auto list = rows_of_cells();
  (void)through_picture(r, {list});
  for (int frame = 0; frame < 24; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    for (int edit = 0; edit < 1 + frame % 4; ++edit) {
      // Never the background, nor the layer's begin or end records.
      std::size_t at = 1 + walk() % (list.size() - 1);
      while (list[at].params[1] == 8.0F || list[at].params[1] == 9.0F) at = 1 + walk() % (list.size() - 1);
      const auto x = static_cast<float>(walk() % 11 * 8 + 2);
      const auto y = static_cast<float>(walk() % 8 * 8 + 2);
      switch (walk() % 3) {
        case 0: list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), box({x, y, 4, 4}, red)); break;
        case 1: list.erase(list.begin() + static_cast<std::ptrdiff_t>(at)); break;
        default: list[at].fill = {0.1F * static_cast<float>(walk() % 10), 0.5F, 0.5F, 1.0F}; break;
      }
    }
    EXPECT_EQ(through_picture(r, {list}), whole(list));
    EXPECT_LT(r.last_damage().pixels, std::uint64_t{kW} * kH);
  }
}

// A list of rows that look alike in a scroll view's clip, 10 pixels apart: a card and four marks
// each, and in the rows `hovered` names the marks again in a translucent layer, and a button.
std::vector<Instance> alike_rows(std::initializer_list<int> hovered) {
  const Vec4 clip{4, 2, 92, 62};
  std::vector<Instance> out = {record(0, {0, 0, 96, 64}, {0.08F, 0.09F, 0.1F, 1.0F})};
  for (int row = 0; row < 6; ++row) {
    const float y = 2.0F + 10.0F * static_cast<float>(row);
    const auto marks = [y](std::vector<Instance>& to) {
      for (int mark = 0; mark < 4; ++mark) {
        to.push_back(box({10.0F + 8.0F * static_cast<float>(mark), y + 2, 5, 4}, {0.8F, 0.8F, 0.8F, 1.0F}));
      }
    };
    std::vector<Instance> rows = {box({6, y, 84, 8}, {0.2F, 0.25F, 0.3F, 1.0F})};
    marks(rows);
    if (std::find(hovered.begin(), hovered.end(), row) != hovered.end()) {
      // The marks fading out in a layer of their own, as a label that gives way to a button.
      rows.push_back(group({8, y, 40, 8}, 0.6F));
      marks(rows);
      rows.push_back(end_layer());
      rows.push_back(box({72, y + 2, 12, 4}, {0.9F, 0.5F, 0.2F, 1.0F}));
    }
    for (Instance& r : rows) r.clip = clip;
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

// The pointer goes from one row of a list to another: the rows that change are drawn again, and
// the rows that look alike between them are not taken for a scroll.
TEST_F(DamageTest, AHoverInAListOfRowsThatLookAlikeIsNoScroll) {
  Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
  for (const auto& [from, to] : {std::pair{alike_rows({}), alike_rows({1, 4})}, {alike_rows({4}), alike_rows({0})}}) {
    EXPECT_EQ(through_picture(r, {from, to}), whole(to));
    EXPECT_EQ(r.last_damage().scrolled, 0U);
    // Each row that changed, 84 × 8 with a few pixels around it.
    EXPECT_LE(r.last_damage().pixels, 2U * 90U * 14U);
  }
}

// Swapchain images take turns: each is given what changed since it last showed a frame, and
// shows the frame drawn whole every time, whether it was one frame behind, several, or new.
TEST_F(DamageTest, EachTargetInTurnShowsTheFrameDrawnWhole) {
  Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
  std::vector<Offscreen> images;
  for (int i = 0; i < 3; ++i) images.push_back(Offscreen::with_format(device, kW, kH, gpu::TextureFormat::Rgba8Unorm));
  // Which image each frame goes to: two in turn, one kept back for a while, then the third new.
  const std::vector<std::size_t> turns = {0, 1, 0, 1, 1, 0, 2, 0, 1, 2};
  auto list = scene();
  for (std::size_t frame = 0; frame < turns.size(); ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    // Each frame moves something else: the areas of two frames differ.
    if (frame % 2 == 0) {
      list[0].rect[0] += 1;
    } else {
      list[10].rect[1] += 1;
    }
    Offscreen& image = images[turns[frame]];
    r.prepare(device, device.queue(), kept, list, kW, kH);
    auto encoder = device.create_command_encoder();
    r.draw_damaged(encoder, image.texture, kClear);
    image.copy(encoder);
    r.submit(device.queue(), std::move(encoder));
    EXPECT_EQ(image.read(device), whole(list));
    const bool first_time = std::find(turns.begin(), turns.begin() + static_cast<std::ptrdiff_t>(frame), turns[frame]) ==
                            turns.begin() + static_cast<std::ptrdiff_t>(frame);
    if (first_time) {
      EXPECT_EQ(r.last_damage().copied, std::uint64_t{kW} * kH);
    } else {
      EXPECT_LT(r.last_damage().copied, std::uint64_t{kW} * kH);
    }
  }
  // Drawn over outside the picture: the next copy into each is whole.
  r.forget_targets();
  list[0].rect[0] += 1;
  r.prepare(device, device.queue(), kept, list, kW, kH);
  auto encoder = device.create_command_encoder();
  r.draw_damaged(encoder, images[0].texture, kClear);
  r.submit(device.queue(), std::move(encoder));
  EXPECT_EQ(r.last_damage().copied, std::uint64_t{kW} * kH);
}

}  // namespace
}  // namespace kivra::render

namespace kivra::render {
namespace {

// A scroll view in a window, scrolled down by `offset` pixels: a header above it, rows of a
// rounded card, a soft shadow, text and a clipped inset in a clip (every fourth row in a layer of
// its own; rows wholly outside the clip are
// not in the list, as paint leaves them out), a translucent sticky header over the rows, a
// scroll bar's layer beside them, and a box below.
// The view's edges as they are drawn: hard, fading at the top and bottom, or rounded.
enum class Edges { hard, faded, rounded };

std::vector<Instance> scrolled(float offset, float tint = 0.0F, Edges edges = Edges::hard) {
  const Vec4 clip{4, 12, 80, 58};
  std::vector<Instance> out = {record(0, {0, 0, 96, 64}, {0.08F, 0.09F, 0.1F, 1.0F}),
                               box({2, 2, 92, 8}, {0.3F, 0.2F, 0.2F, 1.0F})};
  for (int row = 0; row < 12; ++row) {
    const float y = 12.0F + 10.0F * static_cast<float>(row) - offset;
    if (y + 10.0F <= clip[1] || y >= clip[3]) continue;
    Instance shadow = record(1, {8, y + 2, 60, 6}, {0, 0, 0, 0.4F});
    shadow.params[2] = 1.5F;
    Instance card = box({6, y, 70, 8}, {0.2F + 0.05F * static_cast<float>(row % 3) + tint, 0.3F, 0.4F, 0.9F}, 0.5F);
    Instance inset = box({60, y + 1, 12, 6}, {0.7F, 0.6F, 0.2F, 1.0F});
    // A clip of its own inside the view's, which moves with the row.
    inset.clip = {62, y + 2, 70, y + 6};
    Instance text = glyph(12, y, static_cast<std::uint32_t>(row % 4));
    for (Instance* r : {&shadow, &card, &inset, &text}) {
      if (r->clip == kNoClip) r->clip = clip;
      if (edges == Edges::faded) r->fade = pack_fade({0, 6, 0, 6}, clip, r->clip);
      if (edges == Edges::rounded && r->clip == clip) Instance::round_clip_corners(*r, {5, 5, 5, 5});
    }
    if (row % 4 == 2) {
      // A row in a translucent layer of its own, clipped by the view.
      Instance layer = group({6, y, 70, 8}, 0.7F);
      layer.clip = clip;
      if (edges == Edges::rounded) Instance::round_clip_corners(layer, {5, 5, 5, 5});
      out.insert(out.end(), {layer, shadow, card, text, inset, end_layer()});
    } else {
      out.insert(out.end(), {shadow, card, text, inset});
    }
  }
  out.push_back(box({4, 12, 76, 6}, {0.1F, 0.1F, 0.3F, 0.7F}));
  out.push_back(group({86, 12, 6, 46}, 0.8F));
  out.push_back(box({87, 12 + offset * 0.4F, 4, 12}, {0.8F, 0.8F, 0.8F, 1.0F}));
  out.push_back(end_layer());
  out.push_back(box({10, 59, 30, 4}, {0.5F, 0.5F, 0.1F, 1.0F}));
  return out;
}

// Each frame of a scroll made by moving the kept picture is the frame drawn whole, pixel for
// pixel; a whole-pixel step moves the picture and draws much less than the view, a step that
// is not whole, or a frame that changed everywhere, is drawn as any other change.
TEST_F(DamageTest, AScrollMovesThePictureAndEachFrameIsTheFrameDrawnWhole) {
  kept.glyph_pages = {glyph_page(4)};
  struct Step {
    std::string name;
    float offset;
    float tint;
    bool moves;  // made by moving the picture
    std::uint64_t at_most = std::uint64_t{kW} * kH;  // pixels drawn again, when it moves
  };
  // The view is 76 × 46 = 3496 pixels. A short step draws again the strip that came into view,
  // the sticky header's two places and the thumb's, each with a pixel around it: well under half.
  const std::vector<Step> steps = {
      {"one pixel down", 1, 0, true, 1400},
      {"three more", 4, 0, true, 1750},
      {"a row leaves at the top and one comes in", 11, 0, true, 2700},
      {"back up", 9, 0, true, 1750},
      {"half a pixel", 9.5F, 0, false},
      {"half a pixel back to whole pixels", 10, 0, false},
      {"a long step", 24, 0, true},
      // More rows come into view than stay in it: drawn as any change is.
      {"to the top", 0, 0, false},
      // The cards cover the view: it changed everywhere, and is drawn again whole.
      {"the cards change colour as the rows move", 3, 0.2F, false},
      {"nothing changes", 3, 0.2F, false},
  };
  Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
  std::vector<Instance> list;
  // The faded and rounded edges are drawn again with the strip, two bands of 7 and 11 rows more,
  // and rows there change as they move through them: of those, only the shortest step is judged
  // by what it draws.
  for (const auto& [edges, more] : {std::pair{Edges::hard, 0U}, {Edges::faded, 2U * 7U * 78U}, {Edges::rounded, 2U * 11U * 78U}}) {
    SCOPED_TRACE(static_cast<int>(edges));
    list = scrolled(0, 0, edges);
    EXPECT_EQ(through_picture(r, {list}), whole(list));
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      list = scrolled(step.offset, step.tint, edges);
      EXPECT_EQ(through_picture(r, {list}), whole(list));
      const FrameDamage& d = r.last_damage();
      EXPECT_FALSE(d.whole);
      if (edges != Edges::hard && step.offset != 1) continue;
      if (step.moves) {
        EXPECT_GT(d.scrolled, 0U);
        EXPECT_LE(d.pixels, step.at_most + more);
      } else {
        EXPECT_EQ(d.scrolled, 0U);
      }
    }
  }
  // With the moves off, a scroll is drawn as any other change.
  r.set_scroll_moves(false);
  list = scrolled(5);
  EXPECT_EQ(through_picture(r, {list}), whole(list));
  EXPECT_EQ(r.last_damage().scrolled, 0U);
}

// A scroll view whose last card crosses its bottom edge, scrolled down by `offset` pixels: the
// card with rounded corners is drawn in a layer the view clips (as paint draws a rounded clip that
// crosses the one around it), and holds only its rows that meet the view, so rows come into the
// layer as it scrolls up into view. Rows of plain records lie above it. `style` is the card's
// layer: plain, translucent or blurred.
std::vector<Instance> crossing_card(float offset, LayerStyle style = LayerStyle{1.0F, 0.0F, 0.0F, false}) {
  const Vec4 clip{4, 12, 80, 58};
  std::vector<Instance> out = {record(0, {0, 0, 96, 64}, {0.08F, 0.09F, 0.1F, 1.0F})};
  const auto rows = [&](std::vector<Instance>& into, float top, int count, Vec4 row_clip) {
    for (int row = 0; row < count; ++row) {
      const float y = top + 6.0F * static_cast<float>(row) - offset;
      if (y + 6.0F <= clip[1] || y >= clip[3]) continue;
      Instance line = box({10, y + 1, 40, 4}, {0.3F + 0.1F * static_cast<float>(row % 4), 0.5F, 0.3F, 1.0F});
      Instance text = glyph(56, y - 1, static_cast<std::uint32_t>(row % 4));
      line.clip = row_clip;
      text.clip = row_clip;
      into.insert(into.end(), {line, text});
    }
  };
  rows(out, 14, 4, clip);
  const float top = 40.0F - offset;
  Instance layer = Instance::begin_layer({6, top, 70, 60}, clip, style);
  Instance card = box({6, top, 70, 60}, {0.2F, 0.25F, 0.4F, 1.0F});
  out.insert(out.end(), {layer, card});
  rows(out, 44, 9, kNoClip);
  out.push_back(end_layer());
  // The scroll bar's thumb, which moves by less than the content.
  out.push_back(box({87, 12 + offset * 0.4F, 4, 12}, {0.8F, 0.8F, 0.8F, 1.0F}));
  return out;
}

// A card crossing the view's edge moves with the picture: each frame is the frame drawn whole.
// When a row comes into a plain or translucent card, only what came into view is drawn again,
// in the window and in the card's layer, not the card's whole part in view (70 × 23 = 1610
// pixels, the view 76 × 46); a card whose
// layer blurs is drawn again whole then, as any change inside a blur is.
TEST_F(DamageTest, ACardCrossingTheViewsEdgeMovesWithThePicture) {
  kept.glyph_pages = {glyph_page(4)};
  struct Case {
    std::string name;
    LayerStyle style;
    bool only_what_came_in;
  };
  const std::vector<Case> cases = {
      {"a plain card", LayerStyle{1.0F, 0.0F, 0.0F, false}, true},
      {"a translucent card", LayerStyle{0.7F, 0.0F, 0.0F, false}, true},
      {"a blurred card", LayerStyle{1.0F, 2.0F, 0.0F, false}, false},
  };
  struct Step {
    float offset;
    bool row_comes_into_the_card;
  };
  // The card's rows stay as they are, one comes into it, a row above leaves the view and one
  // comes back.
  const std::vector<Step> steps = {{2, false}, {5, true}, {9, false}, {10, false}, {7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
    auto list = crossing_card(0, c.style);
    EXPECT_EQ(through_picture(r, {list}), whole(list));
    for (const auto& step : steps) {
      SCOPED_TRACE(step.offset);
      list = crossing_card(step.offset, c.style);
      EXPECT_EQ(through_picture(r, {list}), whole(list));
      const FrameDamage& d = r.last_damage();
      EXPECT_FALSE(d.whole);
      if (!step.row_comes_into_the_card) continue;
      if (c.only_what_came_in) {
        EXPECT_GT(d.scrolled, 0U);
        EXPECT_LE(d.pixels, 1000U);
        // Its layer's texture is drawn only where the frame composites it.
        EXPECT_LE(d.layer_pixels, 1000U);
      } else {
        EXPECT_GE(d.pixels, 1610U);
      }
    }
  }
}

// Frosted glass beside the view, reading into it: the rows a scroll moves under its reach are
// pixels the glass reads, so it is drawn again with them, and each frame is the frame drawn whole.
TEST_F(DamageTest, GlassThatReadsIntoAScrolledViewIsDrawnAgainWithTheMove) {
  kept.glyph_pages = {glyph_page(4)};
  const auto glazed = [](float offset) {
    auto list = scrolled(offset);
    list.push_back(testing::glass({0, 28, 3, 8}, 2.0F));
    return list;
  };
  Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
  for (const float offset : {0.0F, 4.0F, 11.0F, 9.0F, 6.0F}) {
    SCOPED_TRACE(offset);
    const auto list = glazed(offset);
    EXPECT_EQ(through_picture(r, {list}), whole(list));
  }
}

// Two scrolls prepared before one draw: the first one's copy is not made, and the frame drawn is
// still the frame drawn whole. So is each frame drawn into two targets in turn, each of which
// takes the moved pixels too.
TEST_F(DamageTest, ScrollsBetweenDrawsAndAcrossTargetsAreTheFrameDrawnWhole) {
  kept.glyph_pages = {glyph_page(4)};
  Renderer r(device, gpu::TextureFormat::Rgba8Unorm);
  (void)through_picture(r, {scrolled(0)});
  EXPECT_EQ(through_picture(r, {scrolled(2), scrolled(5)}), whole(scrolled(5)));
  std::array targets{Offscreen::with_format(device, kW, kH, gpu::TextureFormat::Rgba8Unorm),
                     Offscreen::with_format(device, kW, kH, gpu::TextureFormat::Rgba8Unorm)};
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    const auto list = scrolled(static_cast<float>(6 + 3 * frame));
    auto& target = targets[static_cast<std::size_t>(frame) % 2];
    r.prepare(device, device.queue(), kept, list, kW, kH);
    auto encoder = device.create_command_encoder();
    r.draw_damaged(encoder, target.texture, kClear);
    target.copy(encoder);
    r.submit(device.queue(), std::move(encoder));
    EXPECT_EQ(target.read(device), whole(list));
    if (frame > 1) {
      EXPECT_GT(r.last_damage().scrolled, 0U);
    }
  }
}

}  // namespace
}  // namespace kivra::render
