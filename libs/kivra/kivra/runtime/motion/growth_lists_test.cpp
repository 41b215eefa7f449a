// Growth lists: the rows of a growing stack each follow their laid-out height on a track stepped
// in fixed sub-steps of 1/240 s, rows that go fold away in place, growth above the viewport is taken
// by the scroll offset so that the rows on screen stay put, and content slides spring back.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kivra/el/virtual_rows.hpp"
#include "kivra/live/live.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/runtime/nodes/content_slide.hpp"
#include "kivra/runtime/motion/growth_rows.hpp"
#include "kivra/testing/gpu_frame.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/trak.hpp"
#include "kivra/runtime/motion/steps.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using content_slide::ContentSlides;
using content_slide::Slide;

// --- Content slides.

growth::GrowTrack slide_track(float current, float target) {
  growth::GrowTrack t = growth::GrowTrack::at(current, 0.0F, false, false);
  t.target = target;
  return t;
}

const kivra_motion::spring::Spring kSlideSpring = kivra_motion::spring::Spring::new_(0.3F, 0.0F);

TEST(ContentSlides, FollowTakesOnlyAnOffsetAgainstTheRowsRemainingGrowth) {
  struct Case {
    const char* name;
    float current, target, offset;
    float returned;
    std::size_t slides;
  };
  const Case cases[] = {
      {"against the growth", 10.0F, 30.0F, -20.0F, 0.0F, 1},
      {"along the growth", 10.0F, 30.0F, 20.0F, 20.0F, 0},
      {"growth of exactly 1/64 left", 10.0F, 10.0F + 1.0F / 64.0F, -5.0F, -5.0F, 0},
      {"a row at rest", 10.0F, 10.0F, -5.0F, -5.0F, 0},
  };
  for (const Case& c : cases) {
    ContentSlides s;
    EXPECT_EQ(s.follow(7, 1, slide_track(c.current, c.target), c.offset), c.returned) << c.name;
    EXPECT_EQ(s.slides.size(), c.slides) << c.name;
  }
  ContentSlides s;
  s.follow(7, 1, slide_track(10.0F, 30.0F), -8.0F);
  s.follow(8, 1, slide_track(10.0F, 30.0F), -1.0F);
  EXPECT_EQ(s.follow(7, 1, slide_track(10.0F, 30.0F), -4.0F), 0.0F);
  ASSERT_EQ(s.slides.size(), 2U);
  const auto folded = std::ranges::find(s.slides, 7U, &Slide::content_id);
  ASSERT_NE(folded, s.slides.end());
  EXPECT_EQ(folded->offset, -12.0F) << "a second follow folds the old offset in";
}

TEST(ContentSlides, ATiedSlideShrinksWithTheGrowthAndAFreeOneSpringsToRest) {
  ContentSlides s;
  s.follow(7, 1, slide_track(10.0F, 30.0F), -20.0F);
  // Half the growth done, no time: the tied slide halves without a velocity and no spring runs.
  EXPECT_TRUE(s.step(kSlideSpring, 1, slide_track(20.0F, 30.0F), 0));
  EXPECT_FLOAT_EQ(s.slides[0].offset, -10.0F);
  EXPECT_EQ(s.slides[0].velocity, 0.0F);
  EXPECT_EQ(s.slides[0].following, 1U);
  // The row's growth carries the content home: the tied slide ends with it.
  ContentSlides carried = s;
  EXPECT_FALSE(carried.step(kSlideSpring, 1, slide_track(30.0F, 30.0F), 1));
  // The row turns back before the content is home: the slide lets go and springs back freely.
  growth::GrowTrack back = slide_track(20.0F, 10.0F);
  EXPECT_TRUE(s.step(kSlideSpring, 1, back, 1));
  EXPECT_EQ(s.slides[0].following, 0U);
  EXPECT_GT(s.slides[0].offset, -10.0F);
  int steps = 0;
  while (s.step(kSlideSpring, 1, back, 4) && steps < 1000) ++steps;
  EXPECT_TRUE(s.empty()) << "a slide at rest is removed";
  const growth::GrowTrack rest = slide_track(30.0F, 30.0F);

  // A free slide at rest distance is kept while it still moves.
  struct Case {
    float velocity;
    bool kept;
  };
  for (const Case c : {Case{0.6F, true}, Case{0.4F, false}}) {
    ContentSlides free;
    free.slides.push_back(Slide{0, 0.0F, 3, 2, 0.007F, c.velocity});
    free.slides.push_back(Slide{0, 0.0F, 4, 5, 0.001F, 0.0F});  // another owner's, at rest
    free.step(kSlideSpring, 9, rest, 0);
    EXPECT_EQ(free.any_of(2), c.kept) << c.velocity;
    EXPECT_FALSE(free.any_of(5)) << "resting slides of every owner go";
  }
}

TEST(ContentSlides, LandAndKeepDropSlidesByOwner) {
  ContentSlides s;
  for (std::uint64_t owner : {1U, 2U, 3U, 2U}) s.slides.push_back(Slide{1, 0.0F, owner * 10, owner, -5.0F, 0.0F});
  s.land(2);
  EXPECT_EQ(s.slides.size(), 2U);
  const std::vector<std::uint64_t> keep{3};
  s.keep(keep);
  ASSERT_EQ(s.slides.size(), 1U);
  EXPECT_EQ(s.slides[0].owner, 3U);
}

// --- Growth lists in the runtime.

constexpr float kListWidth = 200.0F;
constexpr float kViewport = 100.0F;

struct GrowList {
  std::vector<float> heights{10, 20, 30};
  float width = kListWidth;
  std::uint8_t kind = 0;
  bool outer_scroll = false;  // the window's root scrolls too, around the list's own scroller
  bool follows_bottom = false;  // the list's scroller is pinned to its bottom
  std::vector<std::string> keys;  // a virtual list's row keys, one per height; else "v" and the index
  float estimate = 20.0F;          // the height a virtual list takes for a row it has not laid out
};

el::El grow_list_view(GrowList& s) {
  std::vector<el::El> rows;
  for (std::size_t i = 0; i < s.heights.size(); ++i) {
    const float shade = static_cast<float>(i % 3);
    el::El row = el::group().key("row" + std::to_string(i)).w(s.width).h(s.heights[i]).bg({shade == 0, shade == 1, shade == 2, 1});
    row.style.set_flex_shrink(0.0F);
    // The first row's content fills it, in a colour of its own.
    if (i == 0) row = std::move(row).child(el::group().key("fill").w(s.width).h(s.heights[0]).bg({1, 1, 0, 1}));
    rows.push_back(std::move(row));
  }
  el::El list = el::group().key("rows").w(s.width).column().gap(2).pt(4).pb(6).growth(el::GrowthSpec{s.kind, 0.3F, 0.0F, {}});
  list.style.set_flex_shrink(0.0F);
  el::El scroll = el::group().key("view").w(kListWidth).h(kViewport).column();
  scroll = (s.follows_bottom ? std::move(scroll).scroll_pinned() : std::move(scroll).scroll_y()).child(std::move(list).children(std::move(rows)));
  el::El root = el::group().size(kListWidth, kViewport).column().child(std::move(scroll));
  if (s.outer_scroll) return std::move(root).scroll_y();
  return root;
}

struct GrowLists {
  testing::Harness<GrowList> h;
  explicit GrowLists(GrowList s = {}) : h(std::move(s), grow_list_view, 200, 100) { h.advance(0.0); }
  RuntimeCore& r() { return h.runtime(); }
  std::uint32_t at(const std::string& path) { return *r().find_path(path); }
  types::Stack& stack() { return test_access(r()).growth().stacks.at(test_access(r()).arena().nodes[at("view/rows")].id); }
  growth::GrowTrack& row(int i) { return test_access(r()).growth().row_tracks.at(test_access(r()).arena().nodes[at("view/rows/row" + std::to_string(i))].id.value); }
  types::ScrollState& view() { return test_access(r()).scrolling().scrolls.at(test_access(r()).arena().nodes[at("view")].id); }
  void rebuild() {
    r().request_rebuild();
    h.advance(0.0);
  }
  // The row's top on screen: its layout top less the scroll offset.
  float shown_top(int i) { return r().arena().nodes[at("view/rows/row" + std::to_string(i))].box.y0 - static_cast<float>(view().y); }
};

TEST(GrowthLists, TheCommitListsTheRowsOnTracksAndTheExtentAddsLeadGapsAndTrail) {
  GrowLists g;
  const types::Stack& stack = g.stack();
  ASSERT_EQ(stack.rows.size(), 3U);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(stack.rows[i], g.r().arena().nodes[g.at("view/rows/row" + std::to_string(i))].id.value);
    EXPECT_EQ(g.row(i).current, g.h.state().heights[i]);
  }
  EXPECT_EQ(stack.lead, 4.0F);
  EXPECT_EQ(stack.trail, 6.0F);
  EXPECT_EQ(stack.gap, 2.0F);
  EXPECT_EQ(MotionSteps::growth_extent(g.r(), g.at("view/rows")), 74.0);
  EXPECT_EQ(MotionSteps::growth_extent(g.r(), g.at("view")), std::nullopt) << "no growth settings";
  EXPECT_EQ(g.r().arena().nodes[g.at("view/rows")].cold->growth->first, 0.3F) << "the settings sit on the cold record";

  // With no row measured the extent is the lead and the trail.
  test_access(g.r()).growth().row_tracks.clear();
  EXPECT_EQ(MotionSteps::growth_extent(g.r(), g.at("view/rows")), 10.0);

  // Paint names the rows it laid out by their ids.
  const std::vector<std::pair<std::uint32_t, float>> laid{{g.at("view/rows/row2"), 0.0F}, {g.at("view/rows/row0"), 1.0F}};
  const std::vector<types::NodeId> ids = growth_rows::row_ids<float>(laid, g.r().arena().nodes);
  EXPECT_EQ(ids, (std::vector{g.r().arena().nodes[g.at("view/rows/row2")].id, g.r().arena().nodes[g.at("view/rows/row0")].id}));
}

TEST(GrowthLists, ARowThatGrowsFollowsItsNewHeightInFixedSubSteps) {
  GrowLists g;
  g.h.state().heights[1] = 60;
  g.rebuild();
  EXPECT_EQ(g.row(1).target, 60.0F);
  EXPECT_EQ(g.row(1).current, 20.0F) << "no time has passed";
  EXPECT_TRUE(g.stack().growing);
  // 0.01 s is two sub-steps of 1/240 s; the rest waits for the next frame.
  test_access(g.r()).growth().growth_remainder = 0.0F;
  EXPECT_TRUE(g.r().step_motion_tracks(0.01F));
  EXPECT_NEAR(g.r().growth().growth_remainder, 0.01F - 2.0F / 240.0F, 1e-6F);
  const float after_two = g.row(1).current;
  EXPECT_GT(after_two, 20.0F);
  EXPECT_LT(*MotionSteps::growth_extent(g.r(), g.at("view/rows")), 4 + 10 + 2 + 60 + 2 + 30 + 6);
  // A stall of 3 s runs 240 sub-steps and drops the rest.
  g.r().step_motion_tracks(3.0F);
  EXPECT_LT(g.r().growth().growth_remainder, growth::kStep);
  EXPECT_EQ(g.row(1).current, 60.0F);
  EXPECT_EQ(MotionSteps::growth_extent(g.r(), g.at("view/rows")), 4 + 10 + 2 + 60 + 2 + 30 + 6);
  EXPECT_FALSE(g.r().step_motion_tracks(1.0F / 60.0F)) << "a row that moved in the last frame moves no more";
  EXPECT_FALSE(g.stack().moving);
  EXPECT_FALSE(g.stack().growing);
}

TEST(GrowthLists, ARowThatGoesFoldsAwayInPlaceAndIsDroppedOnceFolded) {
  GrowLists g;
  const std::uint64_t gone = g.r().arena().nodes[g.at("view/rows/row1")].id.value;
  g.h.state().heights = {10};
  g.rebuild();
  // Rows 1 and 2 went: both fold in place, behind the row that stays.
  ASSERT_EQ(g.stack().rows.size(), 3U);
  EXPECT_EQ(g.stack().rows[1], gone);
  EXPECT_TRUE(g.stack().leaving.contains(gone));
  g.h.advance(0.05);
  const float folding = g.r().growth().row_tracks.at(gone).current;
  EXPECT_LT(folding, 20.0F);
  EXPECT_GT(folding, 0.0F);
  for (int k = 0; k < 120 && g.stack().rows.size() > 1; ++k) g.h.advance(1.0 / 60.0);
  EXPECT_EQ(g.stack().rows.size(), 1U);
  EXPECT_FALSE(g.r().growth().row_tracks.contains(gone)) << "a folded row goes with its track";
  EXPECT_TRUE(g.stack().leaving.empty());
}

TEST(GrowthLists, LeavingRowsAndPendingTargetsFollowTheirTimes) {
  // Under reduced motion a leaving row vanishes in the frame its time comes.
  GrowLists g;
  const std::uint64_t row0 = g.stack().rows[0];
  g.r().set_reduced_motion(true);
  g.stack().leaving[row0] = g.r().clock().scene_time;
  g.r().step_motion_tracks(1.0F / 60.0F);
  EXPECT_EQ(g.stack().rows.size(), 2U);
  EXPECT_FALSE(g.r().growth().row_tracks.contains(row0));
  // A leaving row without a track goes at once.
  const std::uint64_t row1 = g.stack().rows[0];
  test_access(g.r()).growth().row_tracks.erase(row1);
  g.stack().leaving[row1] = g.r().clock().scene_time + 10.0;
  g.r().step_motion_tracks(0.0F);
  EXPECT_EQ(g.stack().rows.size(), 1U);
  // Targets waiting for their time keep a resting list moving, and apply once it is reached.
  const std::uint64_t row2 = g.stack().rows[0];
  g.stack().pending[row2] = 50.0F;
  g.stack().pending_from = g.r().clock().scene_time + 1.0;
  EXPECT_TRUE(g.r().step_motion_tracks(1.0F / 60.0F));
  EXPECT_TRUE(g.stack().moving);
  EXPECT_EQ(g.r().growth().row_tracks.at(row2).target, 30.0F);
  test_access(g.r()).clock().scene_time += 2.0;
  g.r().step_motion_tracks(1.0F / 60.0F);
  EXPECT_TRUE(g.stack().pending.empty());
  EXPECT_EQ(g.r().growth().row_tracks.at(row2).target, 50.0F);
}

// Of three rows told to grow far at once, only the next-to-last keeps to the lowered speed cap.
TEST(GrowthLists, OnlyTheNextToLastRowGrowsUnderTheLowerSpeedCap) {
  GrowLists g;
  for (int i = 0; i < 3; ++i) g.row(i).retarget(1000.0F);
  std::vector<float> fastest(3, 0.0F);
  test_access(g.r()).growth().growth_remainder = 0.0F;
  for (int k = 0; k < 480; ++k) {
    g.r().step_motion_tracks(growth::kStep);
    for (int i = 0; i < 3; ++i) fastest[i] = std::max(fastest[i], std::fabs(g.row(i).velocity));
  }
  EXPECT_GT(fastest[0], 690.0F);
  EXPECT_LE(fastest[1], 450.0F + 1e-3F) << "the next-to-last row";
  EXPECT_GT(fastest[2], 690.0F) << "the last row";
}

// A lift moves the nearest scroller, its range and the kept positions at or above the row, and
// nothing further out; a held scroller takes none of it and passes it on to no ancestor.
TEST(GrowthLists, ALiftMovesItsScrollerUnlessTheScrollerIsHeld) {
  for (const bool held : {false, true}) {
    GrowList list;
    list.heights = {40, 40, 40, 40, 40};
    list.outer_scroll = true;
    GrowLists g(list);
    types::ScrollState& outer = test_access(g.r()).scrolling().scrolls.at(test_access(g.r()).arena().nodes[0].id);
    g.view().y = 30.0;
    g.view().y_max = 30.0;
    g.view().hold = held;
    for (const char* kept : {"view/rows/row1", "view/rows/row3"}) {
      sticky::Keep keep;
      keep.key = kept;
      keep.container = "view";
      keep.offset = 50.0F;
      test_access(g.r()).scrolling().keeps.push_back(keep);
    }
    g.row(2).lifted_total = 5.0F;
    g.r().step_motion_tracks(1.0F / 240.0F);
    EXPECT_EQ(g.view().y, held ? 30.0 : 35.0) << held;
    EXPECT_EQ(g.view().y_max, held ? 30.0 : 35.0) << held << ": the range follows the lifted offset";
    EXPECT_EQ(g.r().scrolling().keeps[0].offset, held ? 50.0F : 45.0F) << held << ": a keep above the row";
    EXPECT_EQ(g.r().scrolling().keeps[1].offset, 50.0F) << held << ": a keep below the row";
    EXPECT_EQ(outer.y, 0.0) << held << ": no further scroller is tried";
    EXPECT_EQ(g.row(2).lifted_total, 0.0F) << "the lift is taken";
  }
}

// A keep riding row 1 moves by the row's height change times the ride factor, in the painted
// points of its scroller, until the row settles; keeps riding other rows or none stay.
TEST(GrowthLists, KeepsRidingARowMoveWithItsHeightChangeUntilItSettles) {
  GrowLists g;
  const std::uint64_t row1 = g.r().arena().nodes[g.at("view/rows/row1")].id.value;
  test_access(g.r()).growth().riding[row1] = "rider";
  test_access(g.r()).growth().riding[test_access(g.r()).arena().nodes[g.at("view/rows/row0")].id.value] = "other";
  g.row(1).ride = 1;
  g.row(1).ride_factor = 0.5F;
  g.row(1).retarget(60.0F);
  test_access(g.r()).paint().paint_scratch.painted_scale[g.at("view")] = 2.0F;
  for (const char* rides : {"rider", "other", ""}) {
    sticky::Keep keep{.key = "view/rows/row2", .container = "view", .offset = 50.0F};
    if (*rides != 0) keep.rides = rides;
    test_access(g.r()).scrolling().keeps.push_back(keep);
  }
  test_access(g.r()).growth().growth_remainder = 0.0F;
  g.r().step_motion_tracks(0.05F);
  const float grown = g.row(1).current - 20.0F;
  ASSERT_GT(grown, 0.0F);
  EXPECT_FLOAT_EQ(g.r().scrolling().keeps[0].offset, 50.0F - grown * 0.5F * 2.0F);
  g.r().step_motion_tracks(3.0F);
  ASSERT_EQ(g.row(1).current, 60.0F);
  EXPECT_FLOAT_EQ(g.r().scrolling().keeps[0].offset, 50.0F - 40.0F * 0.5F * 2.0F);
  EXPECT_EQ(g.row(1).ride, 0U) << "a settled row lets its riders go";
  g.row(1).retarget(20.0F);
  g.r().step_motion_tracks(3.0F);
  EXPECT_FLOAT_EQ(g.r().scrolling().keeps[0].offset, 10.0F) << "and moves them no more";
  EXPECT_EQ(g.r().scrolling().keeps[1].offset, 50.0F);
  EXPECT_EQ(g.r().scrolling().keeps[2].offset, 50.0F);
}

TEST(GrowthLists, PaintDrawsEachRowBelowTheShownHeightsOfTheRowsAboveIt) {
  GrowLists g;
  const auto drawn = [&](int i) { return g.r().paint().paint_scratch.screen[g.at("view/rows/row" + std::to_string(i))]; };
  const float row1_before = drawn(1)[1];
  g.h.state().heights[0] = 40.0F;
  g.rebuild();
  for (int frame = 0; frame < 3; ++frame) {
    g.h.advance(1.0 / 60.0);
    const float shown = g.row(0).current;
    ASSERT_GT(shown, 10.0F);
    ASSERT_LT(shown, 40.0F) << "still opening";
    // Drawn boxes land on whole pixels.
    EXPECT_NEAR(drawn(0)[3], shown, 0.5F) << "the row is drawn at its shown height";
    EXPECT_NEAR(drawn(1)[1], drawn(0)[1] + shown + 2.0F, 0.5F) << "the next row sits right below it";
    EXPECT_NEAR(drawn(2)[1], drawn(1)[1] + 20.0F + 2.0F, 1.0F);
    EXPECT_GT(drawn(1)[1], row1_before);
  }
  for (int k = 0; k < 120 && !g.row(0).at_rest(); ++k) g.h.advance(1.0 / 60.0);
  g.h.advance(1.0 / 60.0);
  EXPECT_FLOAT_EQ(drawn(1)[1], row1_before + 30.0F) << "at rest the rows are where layout put them";
  EXPECT_FLOAT_EQ(drawn(1)[1], g.r().arena().nodes[g.at("view/rows/row1")].box.y0);
}

// Where paint puts a row this frame, in layout points before scrolling: its top and shown height.
struct PaintedRow {
  float top, height;
};

PaintedRow painted_row(const RuntimeCore& r, std::uint32_t i) {
  const paint::Scratch& sc = r.paint().paint_scratch;
  return {r.arena().nodes[i].box.y0 + sc.growth_offset[i], sc.row_height[i] >= 0.0F ? sc.row_height[i] : r.arena().nodes[i].box.height()};
}

// Steps a row opening from nothing frame by frame: each row below sits exactly the shown heights
// and gaps of the rows above it lower, and the opening row clips its content while it grows.
void expect_rows_follow_the_opening_row(testing::Harness<GrowList>& h, const std::vector<std::uint32_t>& rows, float gap) {
  RuntimeCore& r = h.runtime();
  const paint::Scratch& sc = test_access(r).paint().paint_scratch;
  const growth::GrowTrack& opening = test_access(r).growth().row_tracks.at(test_access(r).arena().nodes[rows[0]].id.value);
  int growing_frames = 0;
  for (int frame = 0; frame < 120 && !opening.at_rest(); ++frame) {
    h.advance(1.0 / 60.0);
    for (std::size_t k = 1; k < rows.size(); ++k) {
      const PaintedRow above = painted_row(r, rows[k - 1]);
      const PaintedRow below = painted_row(r, rows[k]);
      EXPECT_FLOAT_EQ(below.top, above.top + above.height + gap) << "frame " << frame << ", row " << k;
    }
    const render::Vec4& top = sc.screen[rows[0]];
    EXPECT_GE(sc.screen[rows[1]][1], top[1] + top[3]) << "the row below never overlaps the opening row, frame " << frame;
    if (opening.current < opening.target - 0.01F) {
      ++growing_frames;
      EXPECT_EQ(sc.row_clip[rows[0]], opening.current) << "a growing row clips its content, frame " << frame;
    }
  }
  EXPECT_GT(growing_frames, 3) << "the row opened over several frames";
  h.advance(1.0 / 60.0);
  EXPECT_EQ(sc.row_clip[rows[0]], -1.0F) << "at its height the row no longer clips";
  for (const std::uint32_t i : rows) EXPECT_FLOAT_EQ(painted_row(r, i).top, r.arena().nodes[i].box.y0) << "at rest layout holds";
}

TEST(GrowthLists, ARowOpeningFromNothingPushesTheRowsBelowByExactlyItsShownHeight) {
  GrowLists g(GrowList{{0, 20, 30}});
  g.h.state().heights[0] = 40.0F;
  g.rebuild();
  expect_rows_follow_the_opening_row(g.h, {g.at("view/rows/row0"), g.at("view/rows/row1"), g.at("view/rows/row2")}, 2.0F);
}

TEST(GrowthLists, ARowWithinAHundredthOfItsTargetIsNeitherClippedNorLifting) {
  GrowLists g;
  const std::uint32_t i = g.at("view/rows/row1");  // laid out at 20
  struct Case {
    const char* name;
    float current, target;
    bool lifting;
    bool clipped;
  };
  const Case cases[] = {
      {"just under its target", 19.995F, 20.0F, false, false},
      {"just over its target", 20.005F, 20.0F, false, false},
      {"growing", 19.9F, 20.0F, false, true},
      {"shrinking", 25.0F, 20.0F, false, true},
      {"at a target its content has outgrown", 15.0F, 15.0F, false, true},
      {"lifting at its height", 20.0F, 20.0F, true, false},
  };
  for (const Case& c : cases) {
    growth::GrowTrack& t = g.row(1);
    t = growth::GrowTrack::at(c.current, 0.0F, false, false);
    t.target = c.target;
    t.lifting = c.lifting;
    t.lift_base = 5.0F;
    paint::Scratch sc;
    PaintSteps::paint_growth_rows(g.r(), sc);
    EXPECT_EQ(sc.row_height[i], c.current) << c.name;
    EXPECT_EQ(sc.row_clip[i], c.clipped ? c.current : -1.0F) << c.name;
    const std::vector<std::pair<std::uint32_t, float>> lifts =
        c.lifting ? std::vector<std::pair<std::uint32_t, float>>{{i, 5.0F}} : std::vector<std::pair<std::uint32_t, float>>{};
    EXPECT_EQ(sc.growth_lifts, lifts) << c.name;
  }
}

// 40 rows of a virtual growth list in a 100-point scroller, each row as high as the state says.
el::El grow_virtual_view(GrowList& s) {
  auto source = std::make_shared<el::virtual_rows::RowSource>();
  source->count = s.heights.size();
  source->key = [keys = s.keys](states::States&, std::uint64_t i) { return i < keys.size() ? keys[i] : "v" + std::to_string(i); };
  source->build = [heights = s.heights](states::States&, std::uint64_t i) {
    el::El row = el::group().w(kListWidth).h(heights[i]).bg({0, 1, 0, 1});
    row.style.set_flex_shrink(0.0F);
    return row;
  };
  el::El list = el::group().key("list").column().gap(2).growth(el::GrowthSpec{s.kind, 0.3F, 0.0F, {}}).virtual_rows(std::move(source), s.estimate);
  list.style.set_flex_shrink(0.0F);
  el::El scroller = el::group().key("view").w(kListWidth).h(kViewport).column().scroll_y().child(std::move(list));
  return el::group().size(kListWidth, kViewport).column().child(std::move(scroller));
}

TEST(GrowthLists, InAVirtualListARowOpeningFromNothingPushesTheMountedRowsBelowIt) {
  testing::Harness<GrowList> h(GrowList{std::vector<float>(40, 20.0F)}, grow_virtual_view, 200, 100);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  // Scrolled into the list, so the window starts below a spacer.
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("view")].id).y = 600.0;
  for (int k = 0; k < 3; ++k) h.advance(1.0 / 60.0);
  const auto row_at = [&](std::size_t i) { return r.find_path("view/list/v" + std::to_string(i)); };
  ASSERT_EQ(r.virtual_rows().virtual_lists.size(), 1U);
  const std::size_t first = r.virtual_rows().virtual_lists.front().second.start();
  ASSERT_GT(first, 0U) << "the first rows are not mounted";
  ASSERT_FALSE(row_at(0));
  // The row that opens is on screen, a little below the viewport's top, so that no scroll
  // compensation takes its growth.
  const double offset = r.scrolling().scrolls.at(r.arena().nodes[*r.find_path("view")].id).y;
  std::size_t opening = first + 1;
  while (row_at(opening) && r.arena().nodes[*row_at(opening)].box.y0 < offset + 10.0) ++opening;
  ASSERT_TRUE(row_at(opening) && row_at(opening + 1) && row_at(opening + 2));
  const float above_top = painted_row(r, *row_at(opening - 1)).top;
  h.state().heights[opening] = 0.0F;
  r.request_rebuild();
  for (int k = 0; k < 60; ++k) h.advance(1.0 / 60.0);
  ASSERT_EQ(painted_row(r, *row_at(opening)).height, 0.0F);
  h.state().heights[opening] = 40.0F;
  r.request_rebuild();
  h.advance(0.0);
  const growth::GrowTrack& track = test_access(r).growth().row_tracks.at(test_access(r).arena().nodes[*row_at(opening)].id.value);
  ASSERT_GT(track.target, track.current) << "the row opens on its track";
  ASSERT_GT(r.paint().paint_scratch.screen[*row_at(opening)][1], 0.0F) << "it opens on screen";
  expect_rows_follow_the_opening_row(h, {*row_at(opening), *row_at(opening + 1), *row_at(opening + 2)}, 2.0F);
  EXPECT_FLOAT_EQ(painted_row(r, *row_at(opening - 1)).top, above_top) << "the row above stays";
}

// A row above the anchor that grows or folds on its track would move the anchor by as much as the
// track has moved; the commit gives the row a fold hold, which moves the scroller with the track
// frame by frame, so the anchor stays where it showed. The anchor is the row under the pointer,
// else the row the virtual list keeps in place, the one the viewport's top cuts. Once the track rests the hold goes.
TEST(GrowthLists, ARowGrowingOrFoldingAboveTheAnchorLeavesTheAnchorWhereItShows) {
  struct Case {
    const char* name;
    bool pointer;   // the pointer rests on the anchor, two rows below the row that changes; else the
                    // row that changes is out of sight above the list's own anchor
    float height;   // the changing row's new height, from 20
  };
  const Case cases[] = {
      {"grows under the pointer", true, 60.0F},
      {"folds under the pointer", true, 4.0F},
      {"grows above the list's own anchor", false, 60.0F},
      {"folds above the list's own anchor", false, 4.0F},
  };
  for (const Case& c : cases) {
    testing::Harness<GrowList> h(GrowList{std::vector<float>(40, 20.0F)}, grow_virtual_view, 200, 100);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    types::ScrollState& view = test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("view")].id);
    // Row 30 shows a little below the top and row 29 is cut by the top: each row is 22 points
    // with its gap.
    view.y = 30 * 22 - 4;
    for (int k = 0; k < 3; ++k) h.advance(1.0 / 60.0);
    const auto node = [&](int i) { return *r.find_path("view/list/v" + std::to_string(i)); };
    const auto screen_top = [&](int i) { return r.paint().paint_scratch.screen[node(i)][1]; };
    // The list keeps the row cut by the viewport's top in place; the row above it is out of sight.
    const int changing = c.pointer ? 30 : 28;
    const int anchor = c.pointer ? 32 : 29;
    ASSERT_TRUE(r.find_path("view/list/v28")) << c.name << ": mounted above the viewport";
    ASSERT_GT(screen_top(30), 0.0F) << c.name;
    ASSERT_LT(screen_top(29), 0.0F) << c.name;
    if (c.pointer) h.move(100.0F, screen_top(anchor) + 10.0F);
    const float shown = screen_top(anchor);
    h.state().heights[changing] = c.height;
    r.request_rebuild();
    h.advance(1.0 / 60.0);
    ASSERT_EQ(r.growth().fold_holds.size(), 1U) << c.name;
    EXPECT_EQ(r.growth().fold_holds[0].anchor, "view/list/v" + std::to_string(anchor)) << c.name;
    EXPECT_EQ(r.growth().fold_holds[0].container, "view") << c.name;
    float worst = 0.0F;
    bool moved = false;
    for (int k = 0; k < 120; ++k) {
      const growth::GrowTrack& track = test_access(r).growth().row_tracks.at(test_access(r).arena().nodes[node(changing)].id.value);
      moved = moved || (track.current != 20.0F && track.current != c.height);
      worst = std::max(worst, std::fabs(screen_top(anchor) - shown));
      h.advance(1.0 / 60.0);
    }
    EXPECT_TRUE(moved) << c.name << ": the row went through heights between";
    EXPECT_LE(worst, 1.0F) << c.name;
    EXPECT_NEAR(screen_top(anchor), shown, 1.0F) << c.name;
    EXPECT_TRUE(r.growth().fold_holds.empty()) << c.name << ": the track rests";
    EXPECT_TRUE(r.growth().growth_names.empty()) << c.name;
  }
}

// A row that comes into a virtual list above the anchor: the list's anchor moves the scroll offset
// by the new row's height, and the rows on screen stay where they showed in every frame, also in a
// list whose rows slide in the scene when they move (they slide from where they showed).
TEST(GrowthLists, ARowComingAboveTheAnchorLeavesTheAnchorWhereItShowsInEveryFrame) {
  struct Case {
    const char* name;
    int top;  // the row the viewport's top cuts
    bool pointer;
    float estimate = 20.0F;
    std::uint8_t kind = 0;  // 2: the rows take their heights at once and slide in the scene
  };
  const Case cases[] = {
      {"the list's own anchor, the new row unmounted", 29, false},
      {"under the pointer, the new row unmounted", 29, true},
      {"the list's own anchor, the new row mounted", 2, false},
      {"under the pointer, the new row mounted", 2, true},
      {"under the pointer, rows lower than the estimate", 2, true, 28.0F},
      {"under the pointer, rows higher than the estimate", 2, true, 12.0F},
      {"the list's own anchor, rows lower than the estimate", 29, false, 28.0F},
      {"rows that slide, the list's own anchor, the new row unmounted", 29, false, 20.0F, 2},
      {"rows that slide, under the pointer, the new row mounted", 2, true, 20.0F, 2},
      {"rows that slide, under the pointer, rows lower than the estimate", 2, true, 28.0F, 2},
  };
  for (const Case& c : cases) {
    const bool pointer = c.pointer;
    GrowList list{std::vector<float>(40, 20.0F)};
    for (int i = 0; i < 40; ++i) list.keys.push_back("k" + std::to_string(i));
    list.estimate = c.estimate;
    list.kind = c.kind;
    testing::Harness<GrowList> h(std::move(list), grow_virtual_view, 200, 100);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("view")].id).y = (c.top + 1) * 22 - 4;
    for (int k = 0; k < 3; ++k) h.advance(1.0 / 60.0);
    const auto screen_top = [&](const std::string& key) { return r.paint().paint_scratch.screen[*r.find_path("view/list/" + key)][1]; };
    const std::string anchor = "k" + std::to_string(c.top + (pointer ? 3 : 1));
    if (pointer) h.move(100.0F, screen_top(anchor) + 10.0F);
    const float shown = screen_top(anchor);
    h.state().keys.insert(h.state().keys.begin(), "new");
    h.state().heights.insert(h.state().heights.begin(), 20.0F);
    r.request_rebuild();
    float worst = 0.0F;
    for (int k = 0; k < 60; ++k) {
      h.advance(1.0 / 60.0);
      worst = std::max(worst, std::fabs(screen_top(anchor) - shown));
    }
    EXPECT_LE(worst, 1.0F) << c.name;
  }
}

// In a list that mounts all its rows the commit already lands the rows above the viewport's top
// row; a row that grows between that row and the pointer's holds the pointer's row in place too.
TEST(GrowthLists, InAWholeListARowGrowingAboveThePointersRowLeavesThatRowWhereItShows) {
  GrowLists g(GrowList{{40, 40, 40, 40, 40, 40}});
  g.view().y = 10.0;
  for (int k = 0; k < 3; ++k) g.h.advance(1.0 / 60.0);
  const auto screen_top = [&](int i) { return g.r().paint().paint_scratch.screen[g.at("view/rows/row" + std::to_string(i))][1]; };
  g.h.move(100.0F, screen_top(2) + 10.0F);
  const float shown = screen_top(2);
  g.h.state().heights[1] = 80.0F;
  g.r().request_rebuild();
  g.h.advance(1.0 / 60.0);
  ASSERT_EQ(g.r().growth().fold_holds.size(), 1U);
  float worst = 0.0F;
  for (int k = 0; k < 120; ++k) {
    worst = std::max(worst, std::fabs(screen_top(2) - shown));
    g.h.advance(1.0 / 60.0);
  }
  EXPECT_LE(worst, 1.0F);
  EXPECT_NEAR(g.view().y, 50.0, 1.0) << "the scroller took the row's growth";
  EXPECT_TRUE(g.r().growth().fold_holds.empty());
}

// At the end of its scroller a list has nothing below to hold: the hold of a row that folds above
// the pointer's row goes at the first frame pass that finds the scroller at its end, while the row
// still folds, and the scroller then keeps to its end.
TEST(GrowthLists, AFoldHoldLetsGoOnceItsScrollerSitsAtItsEnd) {
  testing::Harness<GrowList> h(GrowList{std::vector<float>(40, 20.0F)}, grow_virtual_view, 200, 100);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  types::ScrollState& view = test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("view")].id);
  view.y = 1e6;
  for (int k = 0; k < 4; ++k) h.advance(1.0 / 60.0);
  ASSERT_GE(view.y, view.y_max - 0.5);
  const auto node = [&](int i) { return *r.find_path("view/list/v" + std::to_string(i)); };
  h.move(100.0F, r.paint().paint_scratch.screen[node(38)][1] + 10.0F);
  h.state().heights[37] = 4.0F;
  r.request_rebuild();
  h.advance(1.0 / 60.0);
  const growth::GrowTrack& track = test_access(r).growth().row_tracks.at(test_access(r).arena().nodes[node(37)].id.value);
  ASSERT_EQ(track.fold_share, 1.0F) << "the folding row follows its hold wholly";
  h.advance(1.0 / 60.0);
  EXPECT_TRUE(r.growth().fold_holds.empty());
  EXPECT_FALSE(track.at_rest()) << "released while the row still folds";
  EXPECT_EQ(view.at_end, 1U);
  for (int k = 0; k < 120; ++k) h.advance(1.0 / 60.0);
  EXPECT_GE(view.y, view.y_max - 0.5);
}

// A row below the anchor moves nothing above it, and makes no hold.
TEST(GrowthLists, ARowGrowingBelowThePointersRowMakesNoHold) {
  testing::Harness<GrowList> h(GrowList{std::vector<float>(40, 20.0F)}, grow_virtual_view, 200, 100);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  h.advance(1.0 / 60.0);
  h.move(100.0F, 10.0F);
  h.state().heights[2] = 60.0F;
  r.request_rebuild();
  h.advance(1.0 / 60.0);
  EXPECT_TRUE(r.growth().fold_holds.empty());
  EXPECT_EQ(r.scrolling().scrolls.at(r.arena().nodes[*r.find_path("view")].id).y, 0.0);
}

// A scroll lets go only of the rows that left, so each record must end up holding exactly the
// rows the list now tracks, whichever way the window moved; a track set by someone else for a row
// no list holds goes as well.
TEST(GrowthLists, AsAVirtualListScrollsItsRecordsHoldExactlyTheRowsOfItsWindow) {
  testing::Harness<GrowList> h(GrowList{std::vector<float>(40, 20.0F)}, grow_virtual_view, 200, 100);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const types::NodeId stray{0xfeedU};
  const auto keys_of = [](const auto& map) {
    std::vector<std::uint64_t> keys;
    for (const auto& [key, value] : map) keys.push_back(key);
    std::ranges::sort(keys);
    return keys;
  };
  for (const double y : {300.0, 320.0, 600.0, 580.0, 0.0, 700.0}) {
    test_access(r).growth().row_tracks.try_emplace(stray.value);
    test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("view")].id).y = y;
    r.request_rebuild();
    h.advance(1.0 / 60.0);
    const types::Stack& stack = test_access(r).growth().stacks.at(test_access(r).arena().nodes[*r.find_path("view/list")].id);
    std::vector<std::uint64_t> rows = stack.rows;
    std::ranges::sort(rows);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.size(), r.virtual_rows().virtual_lists.front().second.mounted_count()) << "at " << y;
    EXPECT_EQ(keys_of(stack.tops), rows) << "at " << y;
    EXPECT_EQ(keys_of(stack.heights), rows) << "at " << y;
    EXPECT_EQ(keys_of(stack.fold_at), rows) << "at " << y;
    EXPECT_EQ(keys_of(r.growth().row_tracks), rows) << "at " << y;
  }
}

// Rows of a virtual list that takes its heights at once still slide to their new places.
TEST(GrowthLists, InAVirtualListWithoutGrowthMotionTheRowsBelowAGrownRowSlideDown) {
  GrowList s{std::vector<float>(40, 20.0F)};
  s.kind = 2;
  testing::Harness<GrowList> h(std::move(s), grow_virtual_view, 200, 100);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto screen_top = [&](int row) { return r.paint().paint_scratch.screen[*r.find_path("view/list/v" + std::to_string(row))][1]; };
  h.advance(1.0 / 60.0);
  ASSERT_FLOAT_EQ(screen_top(2), 44.0F);
  h.state().heights[1] = 40.0F;
  r.request_rebuild();
  h.advance(1.0 / 60.0);
  h.advance(1.0 / 60.0);
  EXPECT_GT(screen_top(2), 44.0F) << "on its way";
  EXPECT_LT(screen_top(2), 64.0F) << "not there at once";
  for (int k = 0; k < 120; ++k) h.advance(1.0 / 60.0);
  EXPECT_FLOAT_EQ(screen_top(2), 64.0F);
}

// The first pixel row down the middle column that is pure green: the top of the second row.
int green_top(const std::vector<std::uint8_t>& rgba) {
  for (std::uint32_t y = 0; y < 100; ++y) {
    const std::size_t at = (static_cast<std::size_t>(y) * 200 + 100) * 4;
    if (rgba[at] == 0 && rgba[at + 1] == 255 && rgba[at + 2] == 0) return static_cast<int>(y);
  }
  return -1;
}

TEST(GrowthListsOnGpu, TheRowBelowAnOpeningRowSlidesDownWithItThroughTheRenderer) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  GrowLists g;
  EXPECT_EQ(green_top(testing::draw_on_gpu(*gpu, g.r(), 200, 100, "closed")), 16);
  g.h.state().heights[0] = 40.0F;
  g.rebuild();
  g.h.advance(0.05);
  const std::vector<std::uint8_t> frame = testing::draw_on_gpu(*gpu, g.r(), 200, 100, "opening");
  const int opening = green_top(frame);
  EXPECT_GT(opening, 16);
  EXPECT_LT(opening, 46);
  // The gap above the second row stays clear: the opening row's content is clipped to it.
  const std::size_t gap = (static_cast<std::size_t>(opening - 1) * 200 + 100) * 4;
  EXPECT_EQ(frame[gap + 2], 255) << "not the first row's yellow content";
  for (int k = 0; k < 120 && !g.row(0).at_rest(); ++k) g.h.advance(1.0 / 60.0);
  g.h.advance(1.0 / 60.0);
  EXPECT_EQ(green_top(testing::draw_on_gpu(*gpu, g.r(), 200, 100, "open")), 46);
}

// --- Fold hold.

TEST(GrowthLists, GrowthAboveTheViewportIsTakenByTheScrollOffset) {
  GrowLists g(GrowList{std::vector<float>(10, 30.0F)});
  g.view().y = 150.0;
  g.h.advance(1.0 / 60.0);
  const float row5 = g.shown_top(5);
  const double offset = g.view().y;
  // A row above the viewport grows by 50 points: the visible rows stay where they are.
  g.h.state().heights[1] = 80.0F;
  g.rebuild();
  EXPECT_EQ(g.view().y, offset + 50.0);
  EXPECT_EQ(g.shown_top(5), row5);
  // A row inside the viewport that grows pushes only what is below it.
  g.h.state().heights[6] = 60.0F;
  g.rebuild();
  EXPECT_EQ(g.view().y, offset + 50.0);
  EXPECT_EQ(g.shown_top(5), row5);
  // A row above that shrinks gives the room back.
  g.h.state().heights[1] = 30.0F;
  g.rebuild();
  EXPECT_EQ(g.view().y, offset);
  EXPECT_EQ(g.shown_top(5), row5);
}

TEST(GrowthLists, ASnappingCommitRestsEveryTrackAtItsNewHeight) {
  GrowLists g;
  g.h.state().heights = {40, 50, 60};
  test_access(g.r()).commit().step_context.snap = true;
  g.rebuild();
  test_access(g.r()).commit().step_context.snap = false;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g.row(i).current, g.h.state().heights[i]) << i;
    EXPECT_TRUE(g.row(i).at_rest()) << i;
  }
  // A row whose key is reset enters as new, at its height, with no growth carried over.
  g.h.state().heights[1] = 10;
  g.rebuild();
  ASSERT_FALSE(g.row(1).at_rest());
  test_access(g.r()).presence().reset_keys.insert("view/rows/row1");
  g.rebuild();
  EXPECT_EQ(g.row(1).current, 10.0F);
  EXPECT_TRUE(g.row(1).at_rest());
  // A list without growth animation rests at each new height too.
  GrowLists plain(GrowList{{10, 20, 30}, kListWidth, 2});
  plain.h.state().heights[0] = 90;
  plain.rebuild();
  EXPECT_EQ(plain.row(0).current, 90.0F);
}

TEST(GrowthLists, OnlyAWidthChangeOfMoreThanAQuarterPointOpensTheFoldWindow) {
  struct Case {
    float narrower;
    bool opens;
  };
  for (const Case c : {Case{0.25F, false}, Case{0.2F, false}, Case{1.0F, true}}) {
    GrowLists g;
    g.h.state().width = kListWidth - c.narrower;
    g.rebuild();
    EXPECT_EQ(g.stack().folding(g.r().clock().now), c.opens) << c.narrower;
    if (c.opens) EXPECT_EQ(g.stack().held.size(), 3U) << "the rows hold their heights while they reflow";
  }
}

// --- Rows that shrink, rows that lift, and the last row's reveal.

// A row that shrinks while it still shows taller hides what it loses above it: the shown height
// and the lift add up to what was shown, and the part already stuck past the scroller's edge goes
// at once. Rows that hide more than the offset above the viewport can take keep a share to fold.
TEST(GrowthLists, AShrinkingRowHidesAboveItWhileItsBottomStays) {
  struct Case {
    float stuck;     // how far the last paint pushed row 1 past the scroller's edge
    double offset;   // the scroller's offset before the shrink
    std::optional<float> share;
  };
  for (const Case c : {Case{0.0F, 0.0, 1.0F}, Case{15.0F, 0.0, 1.0F}, Case{0.0F, 10.0, 0.75F}, Case{0.0F, 60.0, std::nullopt}}) {
    GrowLists g(GrowList{{40, 40, 40}});
    g.view().y = c.offset;
    test_access(g.r()).paint().paint_scratch.stuck_shift.assign(test_access(g.r()).arena().nodes.size(), 0.0F);
    test_access(g.r()).paint().paint_scratch.stuck_shift[g.at("view/rows/row1")] = c.stuck;
    g.h.state().heights[1] = 20.0F;
    g.h.state().heights[2] = 20.0F;
    g.rebuild();
    const growth::GrowTrack& row1 = g.row(1);
    EXPECT_EQ(row1.target, 20.0F) << c.stuck;
    EXPECT_FLOAT_EQ(row1.current, 40.0F - c.stuck) << c.stuck << ": the stuck part goes at once";
    EXPECT_FLOAT_EQ(row1.current + row1.lift(), 40.0F) << c.stuck << ": the bottom stays";
    EXPECT_EQ(row1.fold_share, c.share) << c.offset;
    EXPECT_EQ(g.r().growth().hidden_above.at(g.r().arena().nodes[g.at("view/rows/row1")].id.value), "view/rows/row1");
    EXPECT_FALSE(g.r().growth().hidden_above.contains(g.r().arena().nodes[g.at("view/rows/row0")].id.value)) << "a row that kept its height";
    for (int k = 0; k < 240 && !(g.row(1).at_rest() && g.row(2).at_rest()); ++k) g.h.advance(1.0 / 60.0);
    EXPECT_EQ(g.row(1).current + g.row(1).lift(), 20.0F) << "the hide ends at the new height";
    g.rebuild();
    EXPECT_TRUE(g.r().growth().hidden_above.empty()) << "and the row leaves the table";
  }
  // Growth hides nothing.
  GrowLists g(GrowList{{40, 40, 40}});
  g.h.state().heights[1] = 60.0F;
  g.rebuild();
  EXPECT_EQ(g.row(1).lift(), 0.0F);
  EXPECT_TRUE(g.r().growth().hidden_above.empty());
}

// A row that grows while a width change holds the heights rides up by the lift it had plus what it
// grew past its held height. In a list that follows its bottom the row gets a keep that holds what
// it has still to grow and rides the row down to nothing as it settles.
TEST(GrowthLists, ARowGrowingWhileTheFoldHoldsRidesUpAndALiftedRowOfAPinnedListIsKept) {
  for (const bool pinned : {true, false}) {
    GrowList list{{40, 40, 40}};
    list.follows_bottom = pinned;
    GrowLists g(list);
    const std::uint64_t id = g.r().arena().nodes[g.at("view/rows/row1")].id.value;
    // The row still lifts 5 points from an earlier hide.
    g.row(1).lifting = true;
    g.row(1).lift_base = 5.0F;
    g.row(1).lift_slope = 0.0F;
    g.h.state().width = kListWidth - 1.0F;
    g.h.state().heights[1] = 70.0F;
    g.rebuild();
    ASSERT_TRUE(g.stack().folding(g.r().clock().now)) << pinned;
    const growth::GrowTrack& row1 = g.row(1);
    EXPECT_TRUE(row1.holding) << pinned;
    EXPECT_FLOAT_EQ(row1.hold_goal, 70.0F) << pinned << ": 40 shown + 5 lifted + 30 grown, up to the target";
    EXPECT_EQ(g.row(0).holding, false) << "a row that did not grow";
    const auto keep = std::ranges::find(g.r().scrolling().keeps, std::string("view/rows/row1"), &sticky::Keep::key);
    EXPECT_EQ(keep != g.r().scrolling().keeps.end(), pinned);
    EXPECT_EQ(g.r().growth().riding.contains(id), pinned);
    EXPECT_EQ(row1.ride, pinned ? 1U : 0U);
    if (!pinned) continue;
    ASSERT_NE(keep, g.r().scrolling().keeps.end());
    EXPECT_EQ(keep->container, "view");
    EXPECT_EQ(keep->rides, std::optional<std::string>("view/rows/row1"));
    EXPECT_EQ(g.r().growth().riding.at(id), "view/rows/row1");
    EXPECT_FLOAT_EQ(keep->offset, 30.0F) << "what the row has still to grow";
    for (int k = 0; k < 240 && g.row(1).ride != 0; ++k) g.h.advance(1.0 / 60.0);
    EXPECT_EQ(g.row(1).ride, 0U) << "the settled row lets its keep go";
    const auto settled = std::ranges::find(g.r().scrolling().keeps, std::string("view/rows/row1"), &sticky::Keep::key);
    ASSERT_NE(settled, g.r().scrolling().keeps.end());
    EXPECT_NEAR(settled->offset, 0.0F, 0.5F) << "less the last bit of lift the hold hands to the scroller";
  }
}

// A reveal of the list, or of what holds it inside its scroller, goes on to the last row when that
// row only now enters; a reveal in another scroller, and a commit whose last row stays, leave it.
TEST(GrowthLists, ARevealOfTheListGoesToALastRowThatEntersNow) {
  GrowList list{{40, 40, 40}};
  list.outer_scroll = true;
  GrowLists g(list);
  // The commit alone: the frame after it lets go of reveals that nothing moves under.
  const auto commit = [&] {
    test_access(g.r()).scrolling().reveals.clear();
    for (const char* container : {"view", "elsewhere"}) {
      sticky::Reveal reveal;
      reveal.key = "view/rows";
      reveal.container = container;
      test_access(g.r()).scrolling().reveals.push_back(reveal);
    }
    g.r().request_rebuild();
    g.r().rebuild(el::tx::Tx{});
    return std::pair{g.r().scrolling().reveals.at(0).key, g.r().scrolling().reveals.at(1).key};
  };
  EXPECT_EQ(commit(), std::pair(std::string("view/rows"), std::string("view/rows"))) << "no row entered";
  g.h.state().heights.push_back(30.0F);
  EXPECT_EQ(commit(), std::pair(std::string("view/rows/row3"), std::string("view/rows")));
}

// A live text row's track heads for its laid-out height less the lag of its last line, which fills
// as it streams in; a plain text row heads for its laid-out height.
struct LiveRows {
  live::LiveText status = live::LiveText::new_("Listening");
};

el::El live_rows_view(LiveRows& s) {
  el::El live = el::text("Listening").key("live").w(180).px(6).live_text(s.status);
  el::El plain = el::text("Listening").key("plain").w(180).px(6);
  el::El list = el::group().key("rows").w(kListWidth).column().growth(el::GrowthSpec{0, 0.3F, 0.0F, {}});
  el::El view = el::group().key("view").size(kListWidth, kViewport).column().scroll_y().child(
      std::move(list).child(std::move(live)).child(std::move(plain)));
  return el::group().size(kListWidth, kViewport).column().child(std::move(view));
}

TEST(GrowthLists, ALiveTextRowTargetsItsHeightLessItsLastLinesLag) {
  Runtime<LiveRows> runtime(LiveRows{}, testing::text_config(kListWidth, kViewport), live_rows_view);
  testing::HarnessCore h(runtime);
  RuntimeCore& r = runtime;
  h.advance(0.0);
  const std::uint32_t live = *r.find_path("view/rows/live");
  const std::uint32_t plain = *r.find_path("view/rows/plain");
  ASSERT_TRUE(r.layout().text_layouts.at(live));
  const float content = (r.arena().nodes[live].box.width() - 12.0F) * r.window().pixel_scale;
  const float lag = text::line_metrics::stream_height_lag(*r.layout().text_layouts[live], content, r.window().pixel_scale);
  ASSERT_GT(lag, 1.0F) << "one short line lags by about half its height";
  EXPECT_FLOAT_EQ(r.growth().row_tracks.at(r.arena().nodes[live].id.value).target, r.arena().nodes[live].box.height() - lag);
  EXPECT_EQ(r.growth().row_tracks.at(r.arena().nodes[plain].id.value).target, r.arena().nodes[plain].box.height());
}

}  // namespace
}  // namespace kivra::runtime
