#include "kivra/runtime/paint/cache_layer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kivra/runtime/paint/primitives.hpp"

namespace kivra::runtime::cache_layer {
namespace {

using render::Instance;
using render::Vec4;

constexpr NodeId kRoot{0x0001000200030004ULL};

// A layer at `origin` holding one box of `size` at (2, 3) inside it.
struct Layer {
  std::vector<Instance> draws;
  OpenCachedLayer open;
  Layer(std::array<float, 2> origin, std::array<float, 2> size, Vec4 colour = {1, 0, 0, 1}) {
    open.id = kRoot;
    open.origin = origin;
    open.size = size;
    draws.push_back(Instance::begin_layer({origin[0], origin[1], size[0], size[1]}, render::kNoClip, {}));
    draws.push_back(paint_helpers::rect_inst({origin[0] + 2, origin[1] + 3, size[0] - 4, size[1] - 6}, colour,
                                             render::kNoClip, {}, 0));
  }
};

std::uint64_t finish(Layer& layer, Caches& caches, FinishInputs in = {}) {
  std::uint64_t glyphs = 0;
  end_cached_layer(layer.draws, caches, layer.open, in, glyphs);
  const auto found = caches.entries.find(kRoot);
  return found == caches.entries.end() ? 0 : found->second.hash;
}

TEST(CacheLayer, TheHashFollowsContentNotPlace) {
  Caches caches;
  Layer here({10, 10}, {100, 60});
  const std::uint64_t h = finish(here, caches);
  Layer moved({11, 10}, {100, 60});
  EXPECT_EQ(finish(moved, caches), h) << "moving the whole layer by one pixel keeps the hash";
  Layer recoloured({10, 10}, {100, 60}, {std::bit_cast<float>(std::bit_cast<std::uint32_t>(1.0F) ^ 1U), 0, 0, 1});
  EXPECT_NE(finish(recoloured, caches), h) << "one bit of one colour changes it";
  // The begin instance carries the node id and the hash in 16-bit parts, keyed with params.w 1.
  const Instance& begin = moved.draws[0];
  EXPECT_EQ(begin.radii, (Vec4{4, 3, 2, 1}));
  EXPECT_EQ(begin.params[3], 1.0F);
  EXPECT_EQ(begin.uv[0], static_cast<float>(h & 0xFFFFU));
  EXPECT_EQ(moved.draws.back().kind(), 9.0F);
}

TEST(CacheLayer, BoundsPaddingAndTheLargestCachedLayer) {
  struct Case {
    const char* what;
    float width;
    float blur;
    bool cached;
    float bounds_x;  // the stamped rect's x
  };
  const Case cases[] = {
      {"4096 wide is cached", 4096, 0, true, 0},
      {"4097 wide is a plain layer", 4097, 0, false, 0},
      {"blur 10 pads by 30", 100, 10, true, -30},
      {"blur 100 pads by 192", 100, 100, true, -192},
  };
  for (const Case& c : cases) {
    Caches caches;
    Layer layer({0, 0}, {c.width, 60});
    FinishInputs in;
    in.blur = c.blur;
    finish(layer, caches, in);
    EXPECT_EQ(caches.entries.contains(kRoot), c.cached) << c.what;
    if (c.cached) {
      EXPECT_EQ(layer.draws[0].rect[0], c.bounds_x) << c.what;
    } else {
      EXPECT_EQ(layer.draws[0].params[3], 0.0F) << c.what << ": not keyed";
    }
  }
}

TEST(CacheLayer, ARotatedGlyphWidensTheBoundsAndAScopeEndPopsANestedTurn) {
  Caches caches;
  Layer layer({0, 0}, {10, 10});
  layer.draws.pop_back();
  Instance glyph = paint_helpers::rect_inst({100, 100, 40, 10}, {1, 1, 1, 1}, render::kNoClip, {}, 0);
  glyph.params = {static_cast<float>(M_PI / 2), 2, 1, 1};
  layer.draws.push_back(glyph);
  finish(layer, caches);
  const NodeCache& entry = caches.entries.at(kRoot);
  EXPECT_NEAR(entry.max[0], 125, 1e-3) << "a quarter turn stands the 40 x 10 glyph upright";
  EXPECT_NEAR(entry.max[1], 125, 1e-3);
  EXPECT_EQ(entry.pages, 1U) << "its atlas page is pinned with the entry";
  // A turned nested layer maps what it holds; after its scope end, content is unturned again.
  Layer nested({0, 0}, {10, 10});
  nested.draws.pop_back();
  Instance turned = Instance::begin_layer({0, 0, 10, 10}, render::kNoClip, {});
  turned.border = {0, static_cast<float>(M_PI / 2), 0, 0};
  nested.draws.push_back(turned);
  nested.draws.push_back(paint_helpers::rect_inst({20, 0, 10, 10}, {1, 1, 1, 1}, render::kNoClip, {}, 0));
  nested.draws.push_back(render::end_layer());
  nested.draws.push_back(paint_helpers::rect_inst({200, 0, 10, 10}, {1, 1, 1, 1}, render::kNoClip, {}, 0));
  finish(nested, caches);
  const NodeCache& turned_entry = caches.entries.at(kRoot);
  EXPECT_LT(turned_entry.min[0], -5) << "the turned box lies left of the pivot";
  EXPECT_NEAR(turned_entry.max[0], 211, 1e-3);
  EXPECT_NEAR(turned_entry.min[1], -1, 1e-3) << "the later box is not turned";
}

TEST(CacheLayer, HeldContentIsDroppedAndEmptyLayersLeave) {
  Caches caches;
  Layer first({0, 0}, {50, 50});
  const std::uint64_t h = finish(first, caches);
  caches.retained[kRoot] = h;
  Layer again({0, 0}, {50, 50});
  finish(again, caches);
  ASSERT_EQ(again.draws.size(), 2U) << "only the begin instance and the scope end remain";
  EXPECT_EQ(again.draws[1].kind(), 9.0F);
  Layer empty({0, 0}, {50, 50});
  empty.draws.pop_back();
  finish(empty, caches);
  EXPECT_TRUE(empty.draws.empty());
  EXPECT_FALSE(caches.entries.contains(kRoot));
  EXPECT_FALSE(caches.retained.contains(kRoot));
}

TEST(CacheLayer, ReuseAndScaleSettling) {
  Caches caches;
  Layer layer({0, 0}, {50, 50});
  layer.open.raster = 1;
  layer.open.content_scale = 1;
  layer.open.key = 7;
  FinishInputs done;
  done.generation = 3;
  caches.retained[kRoot] = finish(layer, caches, done);
  ReuseInputs in{1, 1, 10.0, 3, 7, false, 0, false};
  OpenCachedLayer open;
  open.id = kRoot;
  EXPECT_FALSE(reuse(caches, in, open));
  EXPECT_TRUE(open.elided) << "nothing changed since it was painted";
  struct Case {
    const char* what;
    ReuseInputs in;
  };
  for (const Case& c : {Case{"after a commit", {1, 1, 10.0, 4, 7, false, 0, false}},
                        Case{"another key", {1, 1, 10.0, 3, 8, false, 0, false}},
                        Case{"uncacheable", {1, 1, 10.0, 3, 7, true, 0, false}}}) {
    reuse(caches, c.in, open);
    EXPECT_FALSE(open.elided) << c.what;
  }
  // A zoom to twice the scale is drawn scaled from the texture while it settles...
  in.raster = 2;
  EXPECT_TRUE(reuse(caches, in, open));
  EXPECT_TRUE(open.elided);
  EXPECT_EQ(open.content_scale, 1.0F);
  std::vector<Instance> draws{Instance::begin_layer({0, 0, 50, 50}, render::kNoClip, {})};
  open.begin = 0;
  std::uint64_t glyphs = 0;
  end_cached_layer(draws, caches, open, {}, glyphs);
  EXPECT_EQ(draws[0].rect[2], 2 * (caches.entries.at(kRoot).max[0] - caches.entries.at(kRoot).min[0]))
      << "an elided layer at twice the scale covers twice the cached bounds";
  // ... and painted once the scale has held for a tenth of a second, unless it still animates.
  in.now = 10.2;
  reuse(caches, in, open);
  EXPECT_FALSE(open.elided);
  in.scale_motion = 2;
  reuse(caches, in, open);
  EXPECT_TRUE(open.elided);
}

TEST(CacheLayerDeathTest, AnElidedLayerWithoutAnEntryStops) {
  Caches caches;
  std::vector<Instance> draws{Instance::begin_layer({0, 0, 50, 50}, render::kNoClip, {})};
  OpenCachedLayer open;
  open.elided = true;
  std::uint64_t glyphs = 0;
  EXPECT_DEATH(end_cached_layer(draws, caches, open, {}, glyphs), "elided cache entry");
}

}  // namespace
}  // namespace kivra::runtime::cache_layer
