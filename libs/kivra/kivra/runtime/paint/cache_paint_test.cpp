#include <gtest/gtest.h>

#include "kivra/el/visual.hpp"
#include "kivra/native_surface/native_surface.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/video/element.hpp"
#include "kivra/video/video.hpp"
#include "kivra/testing/runtime_access.hpp"
#include "kivra_motion/looping.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

// A cached card holding a button, beside an uncached footer.
el::El cached_card(Recording&) {
  el::El card = el::group()
                    .key("card")
                    .size(200, 120)
                    .bg({1, 1, 1, 1})
                    .child(el::group().key("button").size(80, 30).bg({0, 0, 1, 1}).hover_bg({0, 1, 0, 1}).on_press({}));
  card.visual.cached_root = true;
  return el::group().child(std::move(card)).child(el::group().key("footer").size(50, 20).bg({0, 0, 0, 1}));
}

std::size_t cached_kind_count(const RuntimeCore& r, float kind) {
  std::size_t n = 0;
  for (const render::Instance& i : r.draw_list()) n += i.kind() == kind ? 1 : 0;
  return n;
}

// What the renderer reports after a prepare: it keeps every keyed layer it was given.
void renderer_kept_everything(RuntimeCore& r) {
  for (const auto& [id, entry] : test_access(r).paint().paint_scratch.caches.entries) test_access(r).paint().paint_scratch.caches.retained[id] = entry.hash;
}

TEST(CachePaint, ACachedSubtreeIsPaintedAfterACommitAndElidedInTheNextFrame) {
  Harness<Recording> h(Recording{}, cached_card);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const types::NodeId card = r.arena().nodes.at(*r.find_path("card")).id;
  ASSERT_TRUE(r.paint().paint_scratch.caches.entries.contains(card));
  EXPECT_EQ(cached_kind_count(r, 0), 3U) << "frame 1 paints the card, its button and the footer";
  renderer_kept_everything(r);
  h.advance(0.016);
  EXPECT_EQ(cached_kind_count(r, 0), 1U) << "frame 2 draws only the footer itself";
  EXPECT_EQ(cached_kind_count(r, 8), 1U);
  EXPECT_EQ(cached_kind_count(r, 9), 1U);
  EXPECT_EQ(r.paint().display.hits.size(), 1U) << "the elided button still answers the pointer";
  // A hovered button changes the state hash: the layer is painted, then reused once it rests.
  test_access(r).motion().scene.set(r.arena().nodes.at(*r.find_path("card/button")).id, kivra_motion::props::PropId{73}, 3, 1.0F);
  h.advance(0.016);
  EXPECT_EQ(cached_kind_count(r, 0), 3U);
  renderer_kept_everything(r);
  h.advance(0.016);
  EXPECT_EQ(cached_kind_count(r, 0), 1U);
}

// A cached card showing a media element is painted again with each new picture of its surface,
// though its records stay the same; while the picture holds, the renderer's texture is drawn and
// the surface goes with the card's content, drawn in that texture already.
TEST(CachePaint, ACachedSubtreeWithAMediaElementIsDrawnAgainForEachNewPicture) {
  auto surface = std::make_shared<native_surface::NativeSurface>();
  const auto push_grey = [&](std::uint8_t value) {
    native_surface::BytesFrame frame;
    frame.width = 2;
    frame.height = 2;
    frame.plane0.assign(16, value);
    return surface->push_bytes(std::move(frame), value).has_value();
  };
  ASSERT_TRUE(push_grey(10));
  Harness<Recording> h(Recording{}, [&](Recording&) {
    el::El card = el::group().key("card").size(200, 120).bg({1, 1, 1, 1}).child(
        video::element(surface).key("video").size(100, 60));
    card.visual.cached_root = true;
    return el::group().child(std::move(card));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  ASSERT_EQ(r.surface_draws().size(), 1U);
  renderer_kept_everything(r);
  h.advance(0.016);
  EXPECT_TRUE(r.surface_draws().empty()) << "the same picture: the held texture shows it";
  EXPECT_EQ(cached_kind_count(r, 0), 0U);
  ASSERT_TRUE(push_grey(200));
  h.advance(0.016);
  ASSERT_EQ(r.surface_draws().size(), 1U) << "a new picture draws the card again";
  ASSERT_LT(r.surface_draws()[0].order, r.draw_list().size());
  EXPECT_EQ(r.draw_list()[r.surface_draws()[0].order].kind(), 0.0F) << "at its place holder";
}

// A media element scrolled past the window's edge inside a cached card pulls no frame, yet a
// change of its player (here its failure to open) still gives the card's layer a new hash.
TEST(CachePaint, ACulledMediaElementsPlayerChangeStillReachesItsCachedLayer) {
  const std::string missing = ::testing::TempDir() + "kivra-culled-video-missing.mkv";
  auto player = video::Shared::open(missing);
  auto surface = std::make_shared<native_surface::NativeSurface>(player);
  Harness<Recording> h(
      Recording{},
      [&](Recording&) {
        el::El card = el::group().key("card").size(200, 120).row().bg({1, 1, 1, 1})
                          .child(el::group().size(150, 60))
                          .child(video::element(surface).key("video").size(40, 40));
        card.visual.cached_root = true;
        return el::group().child(std::move(card));
      },
      100.0F, 100.0F);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const types::NodeId card = r.arena().nodes.at(*r.find_path("card")).id;
  ASSERT_TRUE(r.paint().paint_scratch.caches.entries.contains(card));
  EXPECT_TRUE(r.surface_draws().empty()) << "the element lies outside the window";
  const std::uint64_t before = r.paint().paint_scratch.caches.entries.at(card).hash;
  const std::uint64_t generation = player->generation();
  h.advance(0.016);
  EXPECT_EQ(r.paint().paint_scratch.caches.entries.at(card).hash, before) << "nothing changed: the same hash";
  player->ensure_info();
  ASSERT_GT(player->generation(), generation);
  h.advance(0.016);
  EXPECT_NE(r.paint().paint_scratch.caches.entries.at(card).hash, before);
  EXPECT_EQ(player->generation(), generation + 1) << "the culled element made the player do no work";
}

// The fold leaves a surface without a player out, and tells two players at one generation apart.
TEST(CachePaint, TheUnpulledFoldSkipsASurfaceWithoutAPlayerAndSeparatesTwoPlayers) {
  const native_surface::NativeSurface bare;
  EXPECT_EQ(video::fold_unpulled(77, bare), 77U);
  const std::string missing = ::testing::TempDir() + "kivra-fold-missing.mkv";
  const native_surface::NativeSurface one(video::Shared::open(missing));
  const native_surface::NativeSurface two(video::Shared::open(missing));
  const std::uint64_t a = video::fold_unpulled(0, one);
  EXPECT_NE(a, video::fold_unpulled(0, two));
  EXPECT_EQ(a, video::fold_generation(0, one.video()->generation(), one)) << "a pulled frame folds the same way";
  EXPECT_EQ(video::fold_unpulled(5, one), a + 5) << "folds add up";
}

// A dot that pulses inside a cached card draws the card again in every frame while it runs,
// so the pulse shows; held still, the card is elided again.
TEST(CachePaint, ALoopInsideACachedSubtreeDrawsItAgainWhileItRuns) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    el::El card = el::group().key("card").size(200, 120).bg({1, 1, 1, 1}).child(
        el::group().key("dot").size(20, 20).bg({1, 0, 0, 1}).looping(
            kivra_motion::looping::LoopSpec{kivra_motion::looping::Pulse{1.0F, 0.45F}, 2.0}));
    card.visual.cached_root = true;
    return el::group().child(std::move(card));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto dot_alpha = [&] {
    for (const render::Instance& i : r.draw_list()) {
      if (i.kind() == 0 && i.fill[0] > 0.0F && i.fill[1] == 0.0F) return i.fill[3];
    }
    return -1.0F;
  };
  renderer_kept_everything(r);
  h.advance(0.5);
  EXPECT_EQ(cached_kind_count(r, 0), 2U) << "the card is painted again: its dot has moved on";
  const float quarter = dot_alpha();
  EXPECT_LT(quarter, 1.0F);
  EXPECT_GT(quarter, 0.45F);
  renderer_kept_everything(r);
  h.advance(0.5);
  EXPECT_NEAR(dot_alpha(), 0.45F, 0.01F) << "at the far end of its pulse";

  test_access(r).motion().loops_held = true;
  r.request_rebuild();
  h.advance(0.016);
  renderer_kept_everything(r);
  h.advance(0.016);
  EXPECT_EQ(cached_kind_count(r, 0), 0U) << "held still, the card is drawn from its layer";
}

TEST(CachePaint, ASubtreeThatPaintsNothingLeavesTheListAndBothMaps) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    el::El card = el::group().key("card").size(200, 120);
    card.visual.cached_root = true;
    return el::group().child(std::move(card));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_EQ(cached_kind_count(r, 8), 0U);
  EXPECT_TRUE(r.paint().paint_scratch.caches.entries.empty());
  EXPECT_TRUE(r.paint().paint_scratch.caches.retained.empty());
}

TEST(CachePaint, AnOutOfFlowNodeBelowACachedRootMakesItDirty) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    el::El row = el::group().key("row").size(50, 20).bg({1, 0, 0, 1});
    row.visual.out_of_flow = true;
    el::El card = el::group().key("card").size(200, 120).bg({1, 1, 1, 1}).child(std::move(row));
    card.visual.cached_root = true;
    return el::group().child(std::move(card));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_EQ(r.paint().paint_scratch.cache_dirty.at(*r.find_path("card")), 1U);
  // Painted again rather than elided, its content came out the same: the renderer's texture
  // serves, and only the stamped layer is left.
  renderer_kept_everything(r);
  h.advance(0.016);
  EXPECT_EQ(cached_kind_count(r, 0), 0U);
  EXPECT_EQ(cached_kind_count(r, 8), 1U);
}

// A stuck row follows the scroll offsets, which the layer's key does not see: a cached list with a
// sticky header is painted afresh every frame, and its header moves with the scroll.
TEST(CachePaint, AStickyRowBelowACachedRootMakesItDirty) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    el::El list = el::group().key("list").size(200, 100).column().scroll_y().bg({1, 1, 1, 1});
    el::El section = el::group().key("s").column();
    section.style.set_flex_shrink(0.0F);
    el::El header = el::group().key("h").size(200, 20).bg({0, 0, 1, 1}).sticky(el::Sticky{el::StickyEdge::Top, 0.0F, false, {}});
    header.style.set_flex_shrink(0.0F);
    section = std::move(section).child(std::move(header));
    for (int row = 0; row < 10; ++row) {
      el::El r = el::group().size(200, 40).bg({0.8F, 0.8F, 0.8F, 1});
      r.style.set_flex_shrink(0.0F);
      section = std::move(section).child(std::move(r));
    }
    list = std::move(list).child(std::move(section));
    list.visual.cached_root = true;
    return el::group().child(std::move(list));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const std::uint32_t list = *r.find_path("list");
  const std::uint32_t header = *r.find_path("list/s/h");
  renderer_kept_everything(r);
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[list].id).y = 30;
  h.advance(0.016);
  EXPECT_GT(cached_kind_count(r, 0), 0U) << "painted again, not drawn from the held texture";
  EXPECT_FLOAT_EQ(r.paint().paint_scratch.stuck_shift.at(header), 30.0F);
  EXPECT_FLOAT_EQ(r.paint().paint_scratch.screen.at(header)[1], r.paint().paint_scratch.screen.at(list)[1]) << "held to the list's top";
}

// Scrolled content inside a cached card draws at its new offset: the environment key sums every
// scroll state's offsets, so a scroll between two frames paints the layer again, and once the
// offset rests the layer is drawn from the held texture once more.
TEST(CachePaint, AScrollBelowACachedRootPaintsTheLayerAgain) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    el::El list = el::group().key("list").size(200, 100).column().scroll_y().bg({1, 1, 1, 1});
    for (int row = 0; row < 6; ++row) {
      el::El r = el::group().size(200, 40).bg({0.8F, 0.8F, 0.8F, 1});
      r.style.set_flex_shrink(0.0F);
      list = std::move(list).child(std::move(r));
    }
    el::El card = el::group().key("card").size(220, 120).bg({0, 0, 0, 1}).child(std::move(list));
    card.visual.cached_root = true;
    return el::group().child(std::move(card));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const std::optional<std::uint32_t> list = r.find_path("card/list");
  ASSERT_TRUE(list);
  renderer_kept_everything(r);
  h.advance(0.016);
  ASSERT_EQ(cached_kind_count(r, 0), 0U) << "at rest the card is drawn from the held texture";
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*list].id).y = 30;
  h.advance(0.016);
  EXPECT_GT(cached_kind_count(r, 0), 0U) << "scrolled: painted again, not the old picture";
  renderer_kept_everything(r);
  h.advance(0.016);
  EXPECT_EQ(cached_kind_count(r, 0), 0U) << "resting at the new offset, the new texture serves";
}

}  // namespace
}  // namespace kivra::runtime
