#include <gtest/gtest.h>

#include <cmath>

#include "kivra/motion_gate/recording_builder_test.hpp"

namespace kivra::motion_gate::check {
namespace {

using testing::brief;
using testing::RecordingBuilder;

TEST(MotionCheckDriver, RuleTable) {
  EXPECT_EQ(RULES.size(), 27U);
  EXPECT_EQ(RULES.front().name, "pop-in");
  EXPECT_EQ(RULES.back().name, "twice");
  EXPECT_EQ(limit("faint"), 0.25F);
  EXPECT_EQ(limit("cut-exit"), 0.05F);
  EXPECT_EQ(limit("loop-jump"), 0.03F);
  EXPECT_TRUE(std::isinf(limit("nope")));
  EXPECT_TRUE(0.25F * 24.0F <= 6.0F) << "the single-precision share holds exactly";
}

TEST(MotionCheckDriver, ShortNames) {
  struct Case {
    std::string_view name;
    std::string_view short_form;
  };
  for (const Case& c : {Case{"a", "a"}, Case{"a/b/c", "b/c"}, Case{"a/#1/#2", "a/#1/#2"}, Case{"#1/#2", "#1/#2"},
                        Case{"app/list/row/#3/title", "row/#3/title"}, Case{"a/#2", "a/#2"}}) {
    EXPECT_EQ(short_name(c.name), c.short_form) << c.name;
  }
}

TEST(MotionCheckDriver, TextFormPadsByCodePoints) {
  const Finding f{"ä/b", "y 1.0 → 2.0", "jump", 7};
  EXPECT_EQ(f.text(), "jump             ä/b" + std::string(41, ' ') + " @7    y 1.0 → 2.0");
  const Finding wide{std::string(50, 'e'), "d", "appear-then-jump", 12345};
  EXPECT_EQ(wide.text(), "appear-then-jump " + std::string(50, 'e') + " @12345 d") << "longer values are not cut";
}

TEST(MotionCheckDriver, EmptyAndWarmup) {
  RecordingBuilder empty;
  EXPECT_TRUE(check(empty.get()).empty());
  // Present from frame 0 to the end: no mount entry (frame 0 is the warm-up), no unmount entry.
  RecordingBuilder rec;
  rec.track("card").snap(0, {0, 0, 100, 100}).snap(1, {0, 0, 100, 100}).snap(2, {0, 0, 100, 100});
  rec.frames(3);
  EXPECT_TRUE(check(rec.get()).empty());
}

// A row that jumps at frame f and a card that pops in at frame f, both present to the end.
RecordingBuilder jump_and_pop(std::uint64_t f) {
  RecordingBuilder rec;
  auto row = rec.track("list/row");
  for (std::uint64_t i = 0; i <= f + 2; ++i) row.snap(i, {0, i < f ? 100.0F : 110.0F, 100, 40});
  rec.track("card").snap(f, {300, 0, 100, 100}).snap(f + 1, {300, 0, 100, 100}).snap(f + 2, {300, 0, 100, 100});
  rec.frames(f + 3);
  return rec;
}

TEST(MotionCheckDriver, SortedByFrameThenKind) {
  RecordingBuilder rec = jump_and_pop(10);
  EXPECT_EQ(brief(rec.get()), (std::vector<std::string>{
                                  "jump list/row @10 y 100.0 → 110.0 (+10.0 pt) in one frame",
                                  "pop-in card @10 mounted at opacity 1.00, 100×100 at (300,0) with no transition",
                              }));
  EXPECT_EQ(check(rec.get()), check(rec.get())) << "the same list twice";
}

TEST(MotionCheckDriver, LoadExcusal) {
  RecordingBuilder two_after = jump_and_pop(10);
  two_after.load(8);
  EXPECT_TRUE(check(two_after.get()).empty()) << "both two frames after the load";
  RecordingBuilder three_after = jump_and_pop(10);
  three_after.load(7);
  EXPECT_EQ(check(three_after.get()).size(), 2U);
}

TEST(MotionCheckDriver, MergeDropsWhatAnAncestorCovers) {
  // The list jerks one frame after its row; the row also jumps on x, which is never merged.
  RecordingBuilder rec;
  auto list = rec.track("list");
  auto row = rec.track("list/row", "list");
  const float list_y[] = {0, 0, 2, 17, 17, 17, 17, 17};
  const float row_y[] = {0, 2, 17, 17, 17, 17, 17, 17};
  for (std::uint64_t f = 0; f < 8; ++f) {
    list.snap(f, {0, list_y[f], 400, 300});
    row.snap(f, {f >= 5 ? 20.0F : 0.0F, 100 + row_y[f], 100, 40});
  }
  EXPECT_EQ(brief(rec.get()), (std::vector<std::string>{
                                  "jerk list @3 y step +2.0 → +15.0 pt/frame (120 → 900 pt/s)",
                                  "jump list/row @5 x 0.0 → 20.0 (+20.0 pt) in one frame",
                              }));
}

}  // namespace
}  // namespace kivra::motion_gate::check
