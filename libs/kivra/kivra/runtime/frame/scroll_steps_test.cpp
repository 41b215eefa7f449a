#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/scroll/scroll_watch.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

// A 100-point scroll view with a watcher, an at-end and a far-from-end handler, over five
// 60-point rows (a maximum of 200); the watcher records what it was told and the watch state it saw.
struct Seen {
  std::vector<el::layout_watch::ScrollPos> positions;
  std::vector<scroll_watch::WatchState> states;
};

el::handler_kinds::FlagTx flag(std::string name) {
  return el::handler_kinds::handler<void(states::States&, bool, el::tx::Tx&)>(
      [name](states::States& s, bool on, el::tx::Tx&) { s.get<Recording>().lines.push_back(name + (on ? " yes" : " no")); });
}

// A 60-point row that keeps its height inside the scroll view.
el::El row(std::string key) {
  el::El r = el::group().key(std::move(key)).size(200, 60);
  r.style.set_flex_shrink(0.0F);
  return r;
}

struct ScrollStepsView {
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  Harness<Recording> h;
  ScrollStepsView()
      : h(Recording{}, [seen = seen](Recording&) {
          auto watcher = std::make_shared<const std::function<void(const el::layout_watch::ScrollPos&)>>(
              [seen](const el::layout_watch::ScrollPos& pos) {
                seen->positions.push_back(pos);
                seen->states.push_back(scroll_watch::scroll_watch_state());
              });
          return el::group().padding(10).child(
              el::group()
                  .key("list")
                  .size(200, 100)
                  .column()
                  .scroll_y()
                  .watch_scroll(std::move(watcher))
                  .on_scroll_end(flag("end"))
                  .on_scroll_distance(30, flag("far"))
                  .child(row("a"))
                  .child(row("b"))
                  .child(row("c"))
                  .child(row("d"))
                  .child(row("e")));
        }) {
    h.advance(0.0);
    seen->positions.clear();
    seen->states.clear();
  }
  RuntimeCore& r() { return h.runtime(); }
  types::Node& node(std::string_view path) { return test_access(r()).arena().nodes[*r().find_path(path)]; }
  types::ScrollState& list() { return test_access(r()).scrolling().scrolls[node("list").id]; }
  std::vector<std::string>& lines() { return h.state().lines; }
};

TEST(ScrollSteps, AWatcherIsToldOncePerChangeWithTheUserFlagOnlyDuringItsCall) {
  ScrollStepsView s;
  // The watcher is followed from a container whose position nobody has been told yet.
  test_access(s.r()).scrolling().scrolls.erase(s.node("list").id);
  s.list().user_scrolled = true;
  s.h.advance(0.016);
  ASSERT_EQ(s.seen->positions.size(), 1U) << "the first frame delivers the position";
  EXPECT_FALSE(s.seen->states[0].user) << "a first delivery is never the user's";
  EXPECT_EQ(s.seen->positions[0].max_y, 200.0F);
  EXPECT_EQ(s.seen->positions[0].viewport_height, 100.0F);
  // The edge reports run their handlers and the view is built again: the new watcher is told
  // the same position once.
  s.h.advance(0.016);
  EXPECT_EQ(s.seen->positions.size(), 2U);
  s.h.advance(0.016);
  EXPECT_EQ(s.seen->positions.size(), 2U) << "nothing changed";
  s.list().y = 40;
  s.list().slack.track.current = 2;
  s.list().user_scrolled = true;
  // The watchers run on their own here: the frame's scroll step would land a slack that no row
  // stack holds.
  FrameSteps::run_scroll_watch(s.r(), false);
  ASSERT_EQ(s.seen->positions.size(), 3U);
  EXPECT_EQ(s.seen->positions[2].y, 42.0F) << "the slack is added to the vertical offset";
  EXPECT_TRUE(s.seen->states[2].user);
  EXPECT_EQ(scroll_watch::scroll_watch_state(), scroll_watch::WatchState{}) << "restored after the call";
  EXPECT_FALSE(s.list().user_scrolled) << "the user mark is read and cleared";
}

TEST(ScrollSteps, EdgeReportsFireOncePerChangeAndReachTheirHandlers) {
  ScrollStepsView s;
  struct Case {
    double y;
    std::vector<std::string> lines;  // reported by this frame's step and run in the next
  };
  // The maximum is 200; far means more than max(30, the view's 100 points) from the end.
  const std::vector<Case> cases{
      {0, {"end no", "far yes"}},
      {0, {}},
      {100, {"far no"}},  // exactly the view's height from the end is not far
      {199, {"end yes"}},  // exactly one point from the end counts
      {198.5, {"end no"}},
      {250, {"end yes"}},
  };
  for (const Case& c : cases) {
    s.lines().clear();
    s.list().y = c.y;
    s.h.advance(0.016);  // queues the reports
    s.h.advance(0.016);  // runs them
    EXPECT_EQ(s.lines(), c.lines) << "offset " << c.y;
  }
}

TEST(ScrollSteps, AnchoringCompensatesDriftsPastAFractionAndClampsToTheRange) {
  struct Case {
    double y;
    float expected;  // the kept offset of "list/b" from the view's top; it shows at 60 - y
    double y_after;
  };
  const std::vector<Case> cases{
      {50, 10.0F - 1.0F / 128.0F, 50},  // a drift under 1/64 point stays
      {50, 0, 60},                      // ten points of drift
      {195, -150, 200},                 // past the maximum
      {5, 80, 0},                       // above 0
  };
  for (const Case& c : cases) {
    ScrollStepsView s;
    s.list().y = c.y;
    test_access(s.r()).scrolling().keeps.push_back({.key = "list/b", .container = "list", .offset = c.expected});
    s.h.advance(0.016);
    EXPECT_DOUBLE_EQ(s.list().y, c.y_after) << c.y << " kept at " << c.expected;
    EXPECT_EQ(s.list().nudged, c.y_after != c.y);
  }
}

TEST(ScrollSteps, ThreeMovingIterationsPaintFourTimesAndAFourthMoveWaits) {
  ScrollStepsView s;
  // Two kept rows that cannot both stay put move the offset back and forth every iteration.
  s.list().y_max = 1000;
  for (int frame = 0; frame < 2; ++frame) {
    // Nothing animates in the list, so each frame's records end with it.
    test_access(s.r()).scrolling().keeps.push_back({.key = "list/b", .container = "list"});
    test_access(s.r()).scrolling().keeps.push_back({.key = "list/c", .container = "list"});
    test_access(s.r()).frame().paint_builds = 0;
    s.h.advance(0.016);
    EXPECT_EQ(s.r().frame().paint_builds, 4U) << "frame " << frame;
  }
  EXPECT_DOUBLE_EQ(s.list().y, 0.0) << "each frame ends where its third iteration left the offset";
}

TEST(ScrollSteps, RevealsJumpCentreKeepCoveringTargetsAndRetargetGlides) {
  struct Case {
    std::string key;
    bool centre;
    double y;
    double y_after;
  };
  // Rows sit at 0, 60 and 120 in content; the view shows 100 points.
  const std::vector<Case> cases{
      {"list/c", false, 0, 80},  // below: its bottom edge comes to the view's bottom
      {"list/a", false, 40, 0},  // above: its top comes to the view's top
      {"list/b", false, 30, 30}, // already inside
      {"list/a", true, 40, 0},   // centring clamps at 0
      {"list/c", true, 0, 100},  // centred: 120 - (100 - 60) / 2
  };
  for (const Case& c : cases) {
    ScrollStepsView s;
    s.list().y = c.y;
    test_access(s.r()).scrolling().reveals.push_back({c.key, "list", std::nullopt, c.centre});
    s.h.advance(0.016);
    EXPECT_DOUBLE_EQ(s.list().y, c.y_after) << c.key << " from " << c.y;
    EXPECT_TRUE(s.r().scrolling().reveals.empty()) << "a settled reveal is dropped";
  }
}

// A list that follows its bottom lets go of it when a kept or revealed row moves it up after
// layout, so the next frame's bottom following does not take it straight back down.
TEST(ScrollSteps, AKeptOrRevealedRowThatMovesAPinnedListUpUnpinsIt) {
  struct Case {
    const char* what;
    std::optional<sticky::Keep> keep;
    std::optional<sticky::Reveal> reveal;
    double y;
  };
  // Rows of 60 points under the view's 100; the view rests at its end, 200.
  const Case cases[] = {
      {"a row kept at the view's top", sticky::Keep{.key = "list/c", .container = "list", .offset = 0}, std::nullopt, 120},
      {"the first row revealed", std::nullopt, sticky::Reveal{"list/a", "list", std::nullopt, false}, 0},
  };
  for (const Case& c : cases) {
    Harness<Recording> h(Recording{}, [](Recording&) {
      return el::group().child(
          el::group().key("list").size(200, 100).column().scroll_pinned().child(row("a")).child(row("b")).child(row("c")).child(
              row("d")).child(row("e")));
    });
    h.advance(0.0);
    h.advance(0.016);
    RuntimeCore& r = h.runtime();
    const types::ScrollState& list = test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("list")].id);
    ASSERT_DOUBLE_EQ(list.y, 200.0);
    ASSERT_TRUE(list.pinned);
    if (c.keep) test_access(r).scrolling().keeps.push_back(*c.keep);
    if (c.reveal) test_access(r).scrolling().reveals.push_back(*c.reveal);
    h.advance(0.016);
    EXPECT_DOUBLE_EQ(list.y, c.y) << c.what;
    EXPECT_FALSE(list.pinned) << c.what;
    for (int frame = 0; frame < 5; ++frame) h.advance(0.016);
    EXPECT_DOUBLE_EQ(list.y, c.y) << c.what << ": the bottom following leaves it there";
  }
}

TEST(ScrollSteps, ARevealOfATargetTallerThanTheViewThatCoversItLeavesTheOffset) {
  const auto tall = [] {
    el::El r = el::group().key("tall").size(200, 300);
    r.style.set_flex_shrink(0.0F);
    return r;
  };
  Harness<Recording> h(Recording{}, [&](Recording&) {
    return el::group().child(el::group().key("list").size(200, 100).column().scroll_y().child(tall()));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  types::ScrollState& st = test_access(r).scrolling().scrolls[test_access(r).arena().nodes[*r.find_path("list")].id];
  st.y_max = 200;
  st.y = 50;
  test_access(r).scrolling().reveals.push_back({"list/tall", "list", std::nullopt, false});
  h.advance(0.016);
  EXPECT_DOUBLE_EQ(st.y, 50.0);
}

TEST(ScrollSteps, ARevealDuringAGlideRetargetsItAndSlowsAFasterGlide) {
  ScrollStepsView s;
  s.list().bottom_glide = true;
  s.list().y_velocity = 5000;  // toward the new target, far above the limit
  test_access(s.r()).scrolling().reveals.push_back({"list/c", "list", std::nullopt, false});
  s.h.advance(0.016);
  ASSERT_TRUE(s.list().bottom_target);
  EXPECT_NEAR(*s.list().bottom_target, 80.0, 0.05);
  // The frame's scroll step glided before paint; the reveal then only retargets.
  const double y = s.list().y;
  EXPECT_GT(y, 0.0);
  EXPECT_LT(y, 80.0);
  EXPECT_NEAR(s.list().y_velocity, 2 * std::numbers::pi / 0.32 * (*s.list().bottom_target - y), 0.1);
  EXPECT_EQ(s.r().scrolling().reveals.size(), 1U) << "the reveal stays while its glide runs";
}

}  // namespace
}  // namespace kivra::runtime

namespace kivra::runtime {
namespace {

TEST(ScrollEdgeFades, EachEdgeEasesInByTheContentHiddenPastItFullAfterFifteenPoints) {
  testing::Harness<testing::Recording> h(testing::Recording{}, [](testing::Recording&) {
    return el::group().child(
        el::group().key("list").size(200, 100).column().scroll_y().clip_fade(0, 10, 0, 10).bg({1, 1, 1, 1}).child(row("a"))
            .child(row("b")).child(row("c")).child(row("d")).child(row("e")));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const std::uint32_t list = *r.find_path("list");
  const std::uint32_t a = *r.find_path("list/a");
  EXPECT_EQ(r.arena().inherited[a].fade[1], 0.0F) << "a new view starts at the top, with nothing hidden above";
  struct Case {
    double y;
    float top;
    float bottom;
    float top_out = 0;  // how far the band of each edge moved out past the list's box
    float bottom_out = 0;
  };
  // The maximum is 200: the bottom edge hides all of it until the offset comes within 15. Half
  // way, the ramp is twice as long and starts half way up it, out past the edge.
  for (const Case c : {Case{0, 0, 10}, Case{7.5, 20, 10, 10}, Case{15, 10, 10}, Case{40, 10, 10},
                       Case{192.5, 10, 20, 0, 10}, Case{200, 10, 0}}) {
    types::ScrollState& st = test_access(r).scrolling().scrolls[test_access(r).arena().nodes[list].id];
    st.y_max = 200;
    st.y = c.y;
    h.advance(0.016);
    EXPECT_FLOAT_EQ(r.arena().inherited[a].fade[1], c.top) << "offset " << c.y;
    EXPECT_FLOAT_EQ(r.arena().inherited[a].fade[3], c.bottom) << "offset " << c.y;
    if (c.top > 0) EXPECT_FLOAT_EQ(r.arena().inherited[a].clip_second.y0, r.arena().nodes[list].box.y0 - c.top_out) << "offset " << c.y;
    if (c.bottom > 0) EXPECT_FLOAT_EQ(r.arena().inherited[a].clip_second.y1, r.arena().nodes[list].box.y1 + c.bottom_out) << "offset " << c.y;
  }
}

}  // namespace
}  // namespace kivra::runtime

namespace kivra::runtime {
namespace {

// A transcript: twenty 60-point rows in a 300-point view, the first growing by 40 points with every
// press of "grow", which also asks that row 10 stay where it is.
struct Transcript {
  float extra = 0.0F;
  bool anchoring = false;
  bool sticky_first = false;
};

el::El transcript_view(Transcript& t) {
  using namespace el::handler_kinds;
  el::El list = el::group().key("list").size(200, 300).column().scroll_y().anchoring(t.anchoring);
  for (int i = 0; i < 20; ++i) {
    el::El r = el::group().key("r" + std::to_string(i)).size(200, 60.0F + (i == 0 ? t.extra : 0.0F));
    if (i == 0 && t.sticky_first) r = std::move(r).sticky(el::Sticky{});
    r.style.set_flex_shrink(0.0F);
    list = std::move(list).child(std::move(r));
  }
  return el::group().column().child(el::group().key("grow").size(50, 20).on_press(
                                        handler<void(states::States&, el::tx::Tx&)>([](states::States& s, el::tx::Tx& tx) {
                                          s.get<Transcript>().extra += 40.0F;
                                          tx.keeps.push_back("r10");
                                        })))
      .child(std::move(list));
}

TEST(KeptPositions, AKeptRowStaysStillWhileRowsAboveItGrowOnlyInAnAnchoredRebuild) {
  for (const bool anchored : {false, true}) {
    Harness<Transcript> h(Transcript{}, transcript_view, 400.0F, 400.0F);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    types::ScrollState& before = test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("list")].id);
    before.y = 400;
    h.advance(0.016);
    test_access(r).scrolling().anchored_rebuild = anchored;
    r.post_action(action::Action::make<action::Kind::press>(action::Target{"grow"}));
    // The row's growth animates; the kept row stays put through every frame of it.
    for (int frame = 0; frame < 120; ++frame) h.advance(0.016);
    EXPECT_FLOAT_EQ(h.state().extra, 40.0F);
    const types::ScrollState& after = test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("list")].id);
    EXPECT_DOUBLE_EQ(after.y, anchored ? 440.0 : 400.0) << anchored;
    EXPECT_FALSE(r.scrolling().anchored_rebuild) << "the rebuild it served clears it";
  }
}

// Drawn at half size, the 40 points that grow above the kept row move it by 20 on screen: the
// offset takes the whole 40, the painted drift divided by the view's painted scale.
TEST(KeptPositions, AKeptRowInAViewDrawnAtHalfSizeMovesTheOffsetByTheGrowthInContentPoints) {
  Harness<Transcript> h(Transcript{}, transcript_view, 400.0F, 400.0F);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const types::NodeId list = r.arena().nodes[*r.find_path("list")].id;
  test_access(r).motion().scene.store.set<float>(list, kivra_motion::props::PropId{3}, 0, 0.5F);
  test_access(r).scrolling().scrolls.at(list).y = 400;
  h.advance(0.016);
  ASSERT_FLOAT_EQ(r.paint().paint_scratch.painted_scale[*r.find_path("list")], 0.5F);
  const auto painted_below_top = [&] {
    return r.paint().paint_scratch.screen[*r.find_path("list/r10")][1] - r.paint().paint_scratch.screen[*r.find_path("list")][1];
  };
  const float kept = painted_below_top();
  // Without motion the row grows at once: the correction must land in the frame's first move, as
  // a drift taken in painted points would leave an eighth of it after the frame's three moves.
  r.set_reduced_motion(true);
  test_access(r).motion().scene.set_reduced_motion(true);
  test_access(r).scrolling().anchored_rebuild = true;
  r.post_action(action::Action::make<action::Kind::press>(action::Target{"grow"}));
  h.advance(0.016);
  ASSERT_FLOAT_EQ(h.state().extra, 40.0F);
  EXPECT_NEAR(painted_below_top(), kept, 0.01);
  ASSERT_FLOAT_EQ(r.paint().paint_scratch.painted_scale[*r.find_path("list")], 0.5F) << "still drawn at half size";
  EXPECT_DOUBLE_EQ(r.scrolling().scrolls.at(list).y, 440.0);
}

TEST(KeptPositions, TheAutomaticAnchorIsTheFirstChildPaintedAcrossTheVisibleTop) {
  struct Case {
    const char* what;
    double y;
    bool sticky_first;
    std::optional<std::string> anchor;
  };
  // The list's view starts 20 points down the window; row i is painted at 20 + 60 i - y.
  const Case cases[] = {
      {"a first row ending 0.4 below the top is skipped", 59.6, false, "list/r1"},
      {"one ending 0.6 below it is taken", 59.4, false, "list/r0"},
      {"a sticky row is never the anchor", 59.4, true, "list/r1"},
      {"at the very top", 0.0, false, "list/r0"},
  };
  for (const Case& c : cases) {
    Harness<Transcript> h(Transcript{.anchoring = true, .sticky_first = c.sticky_first}, transcript_view, 400.0F, 400.0F);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("list")].id).y = c.y;
    h.advance(0.016);
    EXPECT_TRUE(FrameSteps::anchor_keys(r).empty()) << "only for an anchored rebuild";
    test_access(r).scrolling().anchored_rebuild = true;
    const std::vector<std::string> keys = FrameSteps::anchor_keys(r);
    EXPECT_EQ(keys.empty() ? std::nullopt : std::optional(keys.front()), c.anchor) << c.what;
  }
}


// A view pinned to its bottom over a row stack of five 60-point rows.
struct PinnedStack {
  Harness<Recording> h{Recording{}, [](Recording&) {
                         el::El rows = el::group().key("rows").w(200).column().growth(el::GrowthSpec{0, 0.3F, 0.0F, {}});
                         for (const char* k : {"r0", "r1", "r2", "r3", "r4"}) rows = std::move(rows).child(row(k));
                         return el::group().child(el::group().key("list").size(200, 100).column().scroll_pinned().child(std::move(rows)));
                       }};
  PinnedStack() {
    h.advance(0.0);
    h.advance(0.016);
  }
  RuntimeCore& r() { return h.runtime(); }
  std::uint32_t at(std::string_view path) { return *r().find_path(path); }
  types::ScrollState& list() { return test_access(r()).scrolling().scrolls.at(test_access(r()).arena().nodes[at("list")].id); }
  // A record of the last row, kept where it was painted.
  sticky::Keep kept_last_row() {
    const auto& screen = test_access(r()).paint().paint_scratch.screen;
    return sticky::Keep{.key = "list/rows/r4", .container = "list",
                        .offset = screen[at("list/rows/r4")][1] - screen[at("list")][1]};
  }
};

// A kept row that stays mounted is put back after layout; meanwhile its view lets go of its
// bottom while the row stack has just changed, and only then.
TEST(KeptPositions, AMountedKeptRowUnpinsItsViewOnlyWhileItsRowStackHasJustChanged) {
  for (const bool changed : {false, true}) {
    PinnedStack p;
    ASSERT_TRUE(p.list().pinned);
    test_access(p.r()).growth().stacks[test_access(p.r()).arena().nodes[p.at("list/rows")].id].changed = changed;
    test_access(p.r()).scrolling().keeps = {p.kept_last_row()};
    FrameSteps::restore_keeps(p.r());
    EXPECT_EQ(p.list().pinned, !changed) << changed;
    EXPECT_EQ(p.r().scrolling().keeps.size(), 1U);
  }
}

// A record that holds a stuck row in place lets go once that row's growth has settled in a view
// pinned to its bottom.
TEST(KeptPositions, ARecordPinningAStuckRowEndsOnceItsGrowthSettlesInAPinnedView) {
  struct Case {
    const char* what;
    float left;  // growth still to come, points
    bool pinned;
    bool kept;
  };
  const Case cases[] = {
      {"settled, pinned", 0.4F, true, false},
      {"still growing", 30.0F, true, true},
      {"settled, not pinned", 0.0F, false, true},
  };
  for (const Case& c : cases) {
    PinnedStack p;
    growth::GrowTrack& track = test_access(p.r()).growth().grow_tracks.at(test_access(p.r()).arena().nodes[p.at("list/rows")].id);
    track.current = track.target - c.left;
    p.list().pinned = c.pinned;
    sticky::Keep keep = p.kept_last_row();
    keep.stuck_row = "list/rows";
    test_access(p.r()).scrolling().keeps = {keep};
    FrameSteps::anchor_and_reveal(p.r());
    EXPECT_EQ(p.r().scrolling().keeps.size(), c.kept ? 1U : 0U) << c.what;
  }
}

// A 10,000-row virtual list of 20-point rows whose view mounts none of them.
struct UnmountedRows {
  Harness<Recording> h{Recording{}, [](Recording&) {
                         el::El list = el::group().key("list").size(300, 200000);
                         list.style.set_flex_shrink(0.0F);
                         return el::group().child(el::group().key("view").size(300, 400).column().scroll_y().child(std::move(list)));
                       }};
  UnmountedRows() {
    h.advance(0.0);
    el::virtual_list::VirtualList rows;
    std::vector<std::string> keys;
    for (int i = 0; i < 10000; ++i) keys.push_back("row-" + std::to_string(i));
    rows.set_keys(std::move(keys), 1, false, 0.0F);
    rows.set_estimate(20.0F);
    rows.viewport_height = 400.0F;
    rows.viewport_path = "view";
    rows.active = true;
    test_access(r()).virtual_rows().virtual_lists.emplace_back("view/list", std::move(rows));
  }
  RuntimeCore& r() { return h.runtime(); }
  types::ScrollState& view() { return test_access(r()).scrolling().scrolls.at(test_access(r()).arena().nodes[*r().find_path("view")].id); }
};

// A kept row that is not mounted after the rebuild is reached through the list's row table.
TEST(KeptPositions, AnUnmountedKeptRowBringsTheOffsetToItsPrefixPlaceClampedWithFewRebuilds) {
  UnmountedRows u;
  RuntimeCore& r = u.r();
  types::ScrollState& view = u.view();
  ASSERT_DOUBLE_EQ(view.y_max, 200000.0 - 400.0);
  struct Case {
    const char* row;
    double want;
  };
  // Its prefix place plus the element's 4 points below the row's top, less the 100 points it was
  // kept below the view's top; the last row's place lies past the end.
  for (const Case c : {Case{"row-5000", 5000 * 20.0 + 4 - 100}, Case{"row-9999", 200000.0 - 400.0}}) {
    view.y = 0;
    test_access(r).scrolling().keeps = {sticky::Keep{.key = std::string("view/list/") + c.row + "/title", .container = "view", .list = "view/list",
                            .row = c.row, .row_offset = 4, .offset = 100}};
    const std::uint64_t commits = r.arena().commit_count;
    FrameSteps::restore_keeps(r);
    EXPECT_DOUBLE_EQ(view.y, c.want) << c.row;
    EXPECT_TRUE(view.nudged);
    EXPECT_LE(r.arena().commit_count - commits, 4U) << "at most four further rebuilds";
    EXPECT_EQ(r.scrolling().keeps.size(), 1U) << "the record lives on for the pass after layout";
  }
}


// A reveal of a row that is not mounted scrolls to the row's prefix place and remounts (the first
// pass), then refines (the second) and finds nothing more to move; the row is named through the
// list's key or by its own key with a path below it.
TEST(ScrollReveals, AnUnmountedVirtualRowIsReachedInTwoPassesThroughTheRowTable) {
  for (const char* key : {"view/list/row-5000", "row-5000/title"}) {
    UnmountedRows u;
    const std::uint64_t commits = u.r().arena().commit_count;
    FrameSteps::run_scroll_reveal(u.r(), el::tx::ScrollReveal{key}, false);
    EXPECT_DOUBLE_EQ(u.view().y, 5000 * 20.0 + 20 - 400) << key << ": the row's bottom on the view's bottom";
    EXPECT_EQ(u.r().arena().commit_count - commits, 1U) << key << ": one remount between the passes";
    ASSERT_EQ(u.r().scrolling().reveals.size(), 1U) << key;
    EXPECT_EQ(u.r().scrolling().reveals[0].container, "view");
  }
}

}  // namespace
}  // namespace kivra::runtime
