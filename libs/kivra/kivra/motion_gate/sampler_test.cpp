#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra/motion_gate/sampler.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::motion_gate {
namespace {

struct Card {
  float x = 10;
};

TEST(MotionSampler, SamplesTheRuntimesFrames) {
  testing::Harness<Card> h{Card{}, [](Card& c) {
                             return el::group().key("stage").child(
                                 el::group().key("card").absolute(c.x, 20).size(100, 40).bg({1, 0, 0, 1}).motion(1e-6F, 0.0F));
                           }};
  h.advance(0.0);
  Sampler sampler(400, 300, 60);
  sampler.frame(h.runtime(), true);
  EXPECT_EQ(h.runtime().frame().reasons, 0) << "the view-run reasons are read and cleared";
  h.advance(1.0 / 60.0);
  sampler.input("script");
  sampler.frame(h.runtime(), false);
  h.with_tx([](Card& c, el::tx::Tx&) { c.x = 60; });
  h.advance(1.0 / 60.0);
  sampler.frame(h.runtime(), false);

  const check::Recording& rec = sampler.recording();
  EXPECT_EQ(rec.frames, 3U);
  EXPECT_EQ(rec.changed, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(rec.inputs, (std::vector<std::pair<std::uint64_t, std::string>>{{1, "script"}}));
  ASSERT_EQ(rec.grids.size(), 3U);
  EXPECT_EQ(rec.grids[0], rec.grids[1]) << "an unchanged display list shares its grid";
  EXPECT_NE(rec.grids[1], rec.grids[2]) << "a changed one makes a new grid";
  const auto card = rec.track_index.find("card");
  ASSERT_NE(card, rec.track_index.end());
  const check::Track& track = rec.tracks[card->second];
  ASSERT_EQ(track.snaps.size(), 3U);
  EXPECT_EQ(track.snaps[2].second.rect, (check::Rect{60, 20, 100, 40}));
  EXPECT_NE(track.snaps[0].second.flags & check::kShows, 0);
  ASSERT_EQ(track.paints.size(), 3U);
  ASSERT_TRUE(track.paints[0]);
  EXPECT_EQ(track.paints[0]->fill, (check::paint::Colour{1, 0, 0, 1}));
  EXPECT_TRUE(track.parent.has_value()) << "under the root's track";
}

// A paint hook's box is one track over the listing: its box cut to the window, its opacity, its
// colour, painted above every element; a shape without a colour still shows.
TEST(MotionSampler, APaintHooksBoxesAreTracksOverTheElements) {
  testing::Harness<Card> h{Card{}, [](Card& c) {
                             return el::group().key("stage").child(el::group().key("card").absolute(c.x, 20).size(100, 40).bg({1, 0, 0, 1}));
                           }};
  h.advance(0.0);
  Sampler sampler(400, 300, 60);
  const std::vector<app::PaintedBox> frame0{{"hud/capsule", 350, -10, 100, 40, 0.5F, {0.2F, 0.4F, 0.2F, 0.97F}},
                                            {"hud/ring", 0, 0, 10, 10, 1.0F, {}}};
  sampler.frame(h.runtime(), true, frame0);
  h.advance(1.0 / 60.0);
  sampler.frame(h.runtime(), true);

  const check::Recording& rec = sampler.recording();
  const auto capsule = rec.track_index.find("hud/capsule");
  ASSERT_NE(capsule, rec.track_index.end());
  const check::Track& track = rec.tracks[capsule->second];
  ASSERT_EQ(track.snaps.size(), 1U) << "a frame that draws no capsule records none";
  const check::Snap& snap = track.snaps[0].second;
  EXPECT_EQ(snap.rect, (check::Rect{350, -10, 100, 40}));
  EXPECT_EQ(snap.visible, (check::Rect{350, 0, 50, 30})) << "cut to the window";
  EXPECT_FLOAT_EQ(snap.opacity, 0.5F);
  EXPECT_NE(snap.flags & check::kShows, 0);
  EXPECT_FALSE(track.parent.has_value());
  ASSERT_EQ(track.paints.size(), 1U);
  ASSERT_TRUE(track.paints[0]);
  EXPECT_EQ(track.paints[0]->fill, (check::paint::Colour{0.2F, 0.4F, 0.2F, 0.97F}));
  const check::Track& card = rec.tracks[rec.track_index.at("card")];
  ASSERT_TRUE(card.paints[0]);
  const check::Track& ring = rec.tracks[rec.track_index.at("hud/ring")];
  EXPECT_NE(ring.snaps[0].second.flags & check::kShows, 0) << "no colour of its own, shown by its opacity";
  ASSERT_TRUE(ring.paints[0]);
  EXPECT_GT(track.paints[0]->z_order, card.paints[0]->z_order) << "drawn over the display list";
  EXPECT_GT(ring.paints[0]->z_order, track.paints[0]->z_order) << "in the hook's order";
}

// While a menu plays its exit, the retained tree lists only the nodes that stay: the menu, what it
// holds and a pane beside it still declare the motions their elements declare.
TEST(MotionSampler, DeclaredMotionsHoldWhileANodeLeaves) {
  struct Open {
    bool open = true;
  };
  testing::Harness<Open> h{Open{}, [](Open& o) {
                             el::El stage = el::group().key("stage").size(400, 300);
                             std::move(stage).child(el::group().key("pane").size(100, 40).bg({0, 0, 1, 1}).motion_intent(0x02));
                             if (!o.open) return stage;
                             kivra_motion::transition::Transition fade;
                             fade.exit = {0.3F, 0.0F};
                             fade.exit_pose.opacity = 0.0F;
                             return std::move(stage).child(el::group().key("menu").size(200, 80).bg({1, 1, 1, 1}).motion_intent(0x20).transition(fade).child(
                                 el::group().key("item").size(180, 20).bg({1, 0, 0, 1})));
                           }};
  h.advance(0.0);
  h.with_tx([](Open& o, el::tx::Tx&) { o.open = false; });
  h.advance(0.0);
  h.advance(0.05);
  ASSERT_NE(h.runtime().commit().retained_tree.nodes.size(), h.runtime().arena().nodes.size()) << "the menu is kept behind";
  std::map<std::string, std::pair<std::uint16_t, bool>> seen;
  for (const check::Element& e : elements_of(h.runtime())) seen[e.path] = {e.intent, e.exiting};
  using Seen = std::pair<std::uint16_t, bool>;
  EXPECT_EQ(seen["pane"], (Seen{0x02, false}));
  EXPECT_EQ(seen["menu"], (Seen{0x20, true}));
  EXPECT_EQ(seen["menu/item"], (Seen{0x20, true})) << "with its parent's";
}

// The sampler keeps its room, its tracks' places and their last frames from one frame to the
// next; what it records is what the plain path records: each frame listed afresh, painted by the
// probe's map, and sampled by name. Over a scripted scene (rows moving, mounting, fading out as
// they leave, texts changing, a second element under one key) every track matches field for field.
struct Script {
  int step = 0;
};

el::El scripted(Script& s) {
  el::El list = el::group().key("list").column().gap(2).absolute(10, 10.0F - static_cast<float>(s.step % 7));
  kivra_motion::transition::Transition fade;
  fade.exit = {0.1F, 0.0F};
  fade.exit_pose.opacity = 0.0F;
  const int first = s.step % 4;
  for (int i = first; i < first + 5; ++i) {
    el::El row = el::group().key("row-" + std::to_string(i)).size(120, 16).bg({0.1F * static_cast<float>(i % 5), 0.3F, 0.5F, 1}).transition(fade);
    const std::string text = i == first ? std::to_string(s.step) + " new" : "Row " + std::to_string(i);
    list = std::move(list).child(std::move(row).child(el::text_owned(text)));
  }
  if (s.step % 5 == 2) list = std::move(list).child(el::group().key("row-" + std::to_string(first)).size(60, 10).bg({1, 1, 1, 1}));
  return el::group().key("stage").child(std::move(list).motion(0.05F, 0.0F));
}

void expect_same_track(const check::Track& a, const check::Track& b) {
  SCOPED_TRACE(a.name);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.parent, b.parent);
  EXPECT_EQ(a.texts, b.texts);
  EXPECT_EQ(a.values, b.values);
  EXPECT_EQ(a.first_text, b.first_text);
  ASSERT_EQ(a.snaps.size(), b.snaps.size());
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (std::size_t i = 0; i < a.snaps.size(); ++i) {
    const check::Snap& x = a.snaps[i].second;
    const check::Snap& y = b.snaps[i].second;
    EXPECT_EQ(a.snaps[i].first, b.snaps[i].first);
    EXPECT_EQ(x.rect, y.rect);
    EXPECT_EQ(x.visible, y.visible);
    EXPECT_EQ(x.scroll, y.scroll);
    EXPECT_EQ(bits(x.opacity), bits(y.opacity));
    EXPECT_EQ(bits(x.scale), bits(y.scale));
    EXPECT_EQ(bits(x.loop_phase), bits(y.loop_phase));
    EXPECT_EQ(x.flags, y.flags);
  }
  ASSERT_EQ(a.paints.size(), b.paints.size());
  for (std::size_t i = 0; i < a.paints.size(); ++i) {
    ASSERT_EQ(a.paints[i].has_value(), b.paints[i].has_value()) << "snap " << i;
    if (a.paints[i]) EXPECT_TRUE(check::same_bits(*a.paints[i], *b.paints[i])) << "snap " << i;
  }
}

void expect_same_tracks(const check::Recording& fast, const check::Recording& plain) {
  ASSERT_EQ(fast.frames, plain.frames);
  ASSERT_EQ(fast.tracks.size(), plain.tracks.size());
  for (std::size_t t = 0; t < fast.tracks.size(); ++t) expect_same_track(fast.tracks[t], plain.tracks[t]);
}

// Over 70 frames the sampler hands its held snaps to the tracks several times on its own and once when
// read half way; its rasters, built in the room it keeps, are each frame's own.
TEST(MotionSampler, RecordsWhatThePlainPathRecords) {
  testing::Harness<Script> h{Script{}, scripted};
  h.advance(0.0);
  Sampler sampler(400, 300, 60);
  check::Recording plain(400, 300, 60);
  for (int f = 0; f < 70; ++f) {
    if (f > 0) {
      h.with_tx([](Script& s, el::tx::Tx&) { ++s.step; });
      h.advance(1.0 / 60.0);
    }
    check::PaintMap paints;
    for (const auto& [key, probed] : runtime::paint_probe::paint_probe(h.runtime())) {
      paints.emplace(check::PaintKey{key.name, key.exiting}, paint_of(probed));
    }
    plain.sample_with(elements_of(h.runtime()), &paints);
    sampler.frame(h.runtime(), true);
    const check::raster::Grid grid = check::raster::rasterize_with(h.runtime().draw_list(), h.runtime().paint().display.icon_keys,
                                                                   400, 300, h.runtime().window().pixel_scale);
    ASSERT_NE(sampler.recording().grids.back(), nullptr);
    EXPECT_EQ(sampler.recording().grids.back()->cells, grid.cells) << "frame " << f;
    if (f == 40) {
      SCOPED_TRACE("read half way");
      expect_same_tracks(sampler.recording(), plain);
    }
  }
  const check::Recording& fast = sampler.recording();
  expect_same_tracks(fast, plain);
  bool left = false;
  for (const check::Track& track : fast.tracks) {
    left = left || std::ranges::any_of(track.snaps, [](const auto& s) { return (s.second.flags & check::kExiting) != 0; });
  }
  EXPECT_TRUE(left) << "rows leave through their fade";
  EXPECT_GT(fast.tracks.size(), 12U) << "rows mount and unmount";
}

// A holding recording whose elements carry path numbers settles to what sampling in place by name
// records: a second element under one name, a leaving copy beside its live element, a vanishing
// and returning element, frames without a paint map (the next pads the paints, handing the held
// snaps over first), paints that change and return, and a read half way.
TEST(MotionSampler, HeldFramesSettleToWhatInPlaceSamplingRecords) {
  check::Recording plain(100, 50, 60);
  check::Recording held(100, 50, 60);
  held.hold(true);
  std::map<std::string, std::uint32_t> numbers;
  const auto element = [](std::string path, std::optional<std::size_t> parent) {
    check::Element e;
    e.path = std::move(path);
    e.parent = parent;
    e.rect = e.visible = {0, 0, 50, 20};
    e.role = "group";
    return e;
  };
  for (int f = 0; f < 90; ++f) {
    std::vector<check::Element> els{element("app", std::nullopt), element("app/a", 0)};
    els[1].rect[1] = static_cast<float>(f % 3);
    els[1].text = f % 9 < 4 ? "Save" : "Done";
    if (f < 40 || f >= 45) els.push_back(element("app/b", 0));
    if (f % 7 == 3) els.push_back(element("app/a", 0));
    if (f % 11 == 5) {
      check::Element leaving = element("app/a", 0);
      leaving.exiting = true;
      leaving.opacity = 0.5F;
      els.push_back(leaving);
    }
    check::PaintMap paints;
    check::paint::Paint a;
    a.fill = {0.1F * static_cast<float>(f / 4 % 3), 0.2F, 0.3F, 1};
    paints.emplace(check::PaintKey{"app/a", false}, a);
    if (f % 5 != 0) paints.emplace(check::PaintKey{"app/b", false}, check::paint::Paint{});
    const bool mapped = f % 13 != 6;
    std::vector<check::Element> numbered = els;
    for (check::Element& e : numbered) e.name_id = numbers.try_emplace(e.path, static_cast<std::uint32_t>(numbers.size())).first->second;
    plain.sample_with(els, mapped ? &paints : nullptr);
    held.sample_with(numbered, mapped ? &paints : nullptr);
    if (f == 50) held.settle();
  }
  held.settle();
  expect_same_tracks(held, plain);
  EXPECT_EQ(held.tracks.size(), 4U) << "app, a, b and the leaving copy of a";
}

}  // namespace
}  // namespace kivra::motion_gate
