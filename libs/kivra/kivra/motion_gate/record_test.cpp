#include <gtest/gtest.h>

#include <cmath>

#include "kivra/motion_gate/check.hpp"
#include "kivra/motion_gate/sampler.hpp"

namespace kivra::motion_gate::check {
namespace {

Element element(std::string path, std::optional<std::size_t> parent = std::nullopt) {
  Element e;
  e.path = std::move(path);
  e.parent = parent;
  e.rect = e.visible = {0, 0, 50, 20};
  e.role = "group";
  return e;
}

std::vector<std::string> names(const Recording& rec) {
  std::vector<std::string> out;
  for (const Track& t : rec.tracks) out.push_back(t.name);
  return out;
}

TEST(MotionRecording, FrameWithoutElements) {
  Recording rec(100, 50, 60);
  rec.push_commit(false, 0);
  rec.sample_with({}, nullptr);
  rec.grid(nullptr);
  rec.tooltip(std::nullopt);
  rec.changed.push_back(true);
  EXPECT_EQ(rec.frames, 1U);
  EXPECT_EQ(rec.commits.size(), 1U);
  EXPECT_EQ(rec.instant.size(), 1U);
  EXPECT_EQ(rec.grids.size(), 1U);
  EXPECT_EQ(rec.tooltips.size(), 1U);
  EXPECT_TRUE(rec.tracks.empty());
}

TEST(MotionRecording, CommitReasons) {
  Recording rec(100, 50, 60);
  rec.push_commit(false, 0x20F);
  rec.push_commit(true, 0x10);
  EXPECT_EQ(rec.commits, (std::vector<std::pair<bool, std::uint16_t>>{{false, 0xF}, {true, 0}}));
  EXPECT_EQ(rec.instant, (std::vector<bool>{true, false}));
}

TEST(MotionRecording, LeavingNamesAndDuplicates) {
  Recording rec(100, 50, 60);
  Element live = element("list/row");
  Element leaving = element("list/row");
  leaving.exiting = true;
  Element alone = element("list/other");
  alone.exiting = true;
  Element twin = element("list/other");
  twin.exiting = true;
  twin.rect = {9, 9, 9, 9};
  rec.sample_with(std::vector{live, leaving, alone, twin}, nullptr);
  EXPECT_EQ(names(rec), (std::vector<std::string>{"list/row", "list/row (leaving)", "list/other"}));
  ASSERT_EQ(rec.tracks[2].snaps.size(), 1U) << "a second element of one name changes nothing";
  EXPECT_EQ(rec.tracks[2].snaps[0].second.rect, (Rect{0, 0, 50, 20}));
  EXPECT_EQ(rec.tracks[2].snaps[0].second.flags & kExiting, kExiting);
}

TEST(MotionRecording, TextsAndValues) {
  Recording rec(100, 50, 60);
  const auto frame = [&rec](std::optional<std::string> label, std::optional<std::string> field) {
    Element text = element("label");
    text.text = std::move(label);
    Element input = element("field");
    input.focusable = true;
    input.role = "textbox";
    input.text = std::move(field);
    rec.sample_with(std::vector{text, input}, nullptr);
  };
  frame("A", std::nullopt);
  frame("B", "");
  frame("A", "x");
  frame("A", std::nullopt);
  frame("B", std::nullopt);
  const Track& label = rec.tracks[0];
  const Track& field = rec.tracks[1];
  EXPECT_EQ(label.texts, (std::vector<std::pair<std::uint64_t, std::string>>{{0, "A"}, {1, "B"}, {2, "A"}, {4, "B"}}));
  EXPECT_EQ(label.first_text, "A");
  EXPECT_EQ(field.values, (std::vector<std::pair<std::uint64_t, std::string>>{{2, "x"}, {3, ""}}))
      << "nothing until a value, then its clearing";
  EXPECT_TRUE(field.texts.empty());
}

TEST(MotionRecording, ShowsAndParents) {
  Recording rec(100, 50, 60);
  Element holder = element("holder");
  Element inner = element("holder/inner", 0);
  Element leaf = element("holder/inner/leaf", 1);
  leaf.opacity = 0.5F;
  Element bare = element("bare");
  Element bare_child = element("bare/faint", 3);
  bare_child.opacity = 0.0F;
  Element early = element("early", 6);  // its parent comes later
  Element later = element("later");
  rec.sample_with(std::vector{holder, inner, leaf, bare, bare_child, early, later}, nullptr);
  const auto shows = [&rec](std::size_t t) { return (rec.tracks[t].snaps[0].second.flags & kShows) != 0; };
  EXPECT_TRUE(shows(0)) << "a container shows through a showing descendant";
  EXPECT_TRUE(shows(1));
  EXPECT_TRUE(shows(2));
  EXPECT_FALSE(shows(3)) << "no fill, no text, no showing child";
  EXPECT_FALSE(shows(4));
  EXPECT_EQ(rec.tracks[1].parent, 0U);
  EXPECT_EQ(rec.tracks[2].parent, 1U);
  EXPECT_EQ(rec.tracks[5].parent, std::nullopt) << "its parent comes later";
}

TEST(MotionRecording, PaintsBelongToSnaps) {
  Recording rec(100, 50, 60);
  PaintMap paints;
  paint::Paint p;
  p.z_order = 3;
  paints.emplace(PaintKey{"a", false}, p);
  rec.sample_with(std::vector{element("a")}, nullptr);
  rec.sample_with(std::vector{element("a")}, &paints);
  rec.sample_with(std::vector{element("b")}, &paints);
  ASSERT_EQ(rec.tracks[0].paints.size(), 2U);
  EXPECT_FALSE(rec.tracks[0].paints[0]) << "padded for the snap sampled without a map";
  EXPECT_EQ(rec.tracks[0].paints[1]->z_order, 3U);
  ASSERT_EQ(rec.tracks[1].paints.size(), 1U);
  EXPECT_FALSE(rec.tracks[1].paints[0]) << "no entry under its key";
}

TEST(MotionRecording, GridsArePadded) {
  Recording rec(100, 50, 60);
  rec.sample_with({}, nullptr);
  rec.sample_with({}, nullptr);
  rec.sample_with({}, nullptr);
  auto g = std::make_shared<const raster::Grid>();
  rec.grid(g);
  rec.tooltip(Rect{1, 2, 3, 4});
  ASSERT_EQ(rec.grids.size(), 3U);
  EXPECT_EQ(rec.grids[0], nullptr);
  EXPECT_EQ(rec.grids[2], g);
  ASSERT_EQ(rec.tooltips.size(), 3U);
  EXPECT_EQ(rec.tooltips[2], (Rect{1, 2, 3, 4}));
}

TEST(MotionRecording, DisplayListHash) {
  std::vector<render::Instance> one(2);
  one[1].rect = {1, 2, 3, 4};
  std::vector<render::Instance> same = one;
  EXPECT_EQ(display_hash(one), display_hash(same));
  same[1].fill[0] = 0.5F;
  EXPECT_NE(display_hash(one), display_hash(same)) << "one changed instance";
  EXPECT_NE(display_hash(one), display_hash(std::span(one).first(1)));
}

}  // namespace
}  // namespace kivra::motion_gate::check
