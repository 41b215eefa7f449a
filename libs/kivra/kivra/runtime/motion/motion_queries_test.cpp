// The runtime's motion queries over a real arena: the unseen-motion mask, the live children's
// reach, whether anything moves, and node clocks under time scales.

#include <gtest/gtest.h>

#include "kivra/runtime/motion/motion_props.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_motion/looping.hpp"
#include "kivra_motion/transition.hpp"
#include "kivra/runtime/motion/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;

struct QueriedTree {
  bool second = true;
  float slow = 1.0F;
};

// root ─ a ─ a/b ─ a/b/c, and a lone d; the second child of "pair" may go.
el::El queried_tree_view(QueriedTree& s) {
  el::El pair = el::group().key("pair").column().size(100, 100).child(el::group().key("one").size(100, 30));
  if (s.second) pair = std::move(pair).child(el::group().key("two").size(100, 50).transition(kivra_motion::transition::Transition{}));
  el::El slowed = el::group().key("slowed").size(10, 10).child(
      el::group().key("dot").size(5, 5).looping(kivra_motion::looping::LoopSpec{kivra_motion::looping::Pulse{1.0F, 0.5F}, 2.0}));
  slowed.rare_mut().time_scale = s.slow;
  return el::group()
      .size(400, 300)
      .child(el::group().key("a").size(50, 50).child(el::group().key("b").size(20, 20).child(el::group().key("c").size(5, 5))))
      .child(el::group().key("d").size(10, 10))
      .child(std::move(pair))
      .child(std::move(slowed));
}

struct QueriedWindow {
  Harness<QueriedTree> h{QueriedTree{}, queried_tree_view};
  QueriedWindow() {
    h.advance(0.0);
    h.advance(1.0 / 60);
  }
  RuntimeCore& r() { return h.runtime(); }
  std::uint32_t at(const char* path) { return *r().find_path(path); }
};

TEST(UnseenMotion, TheMaskHidesWhatNothingUnderItShowsAndWhatIsNearlyTransparent) {
  QueriedWindow w;
  RuntimeCore& r = w.r();
  EXPECT_TRUE(MotionSteps::mark_tracked_ancestors(r).empty()) << "the switch is off";
  test_access(r).presence().hide_unseen = true;
  auto& seen = test_access(r).paint().paint_scratch.visible;
  ASSERT_EQ(seen.size(), r.arena().nodes.size());
  std::ranges::fill(seen, 0);
  seen[w.at("a/b/c")] = 1;
  test_access(r).arena().inherited[w.at("d")].opacity = 1.0F / 512.0F;
  seen[w.at("d")] = 1;
  std::vector<bool> hidden = MotionSteps::mark_tracked_ancestors(r);
  ASSERT_EQ(hidden.size(), r.arena().nodes.size());
  EXPECT_FALSE(hidden[w.at("a")]) << "a marked grandchild shows it";
  EXPECT_FALSE(hidden[w.at("a/b")]);
  EXPECT_FALSE(hidden[0]);
  EXPECT_FALSE(hidden[w.at("d")]) << "an opacity of exactly 1/512 is not hidden by it";
  EXPECT_TRUE(hidden[w.at("pair")]);
  test_access(r).arena().inherited[w.at("a")].opacity = 0.001F;
  EXPECT_TRUE(MotionSteps::mark_tracked_ancestors(r)[w.at("a")]) << "below 1/512";
  seen.pop_back();
  EXPECT_TRUE(MotionSteps::mark_tracked_ancestors(r).empty()) << "lists of other lengths";
}

TEST(LiveChildren, TheReachBelowTheBoxLeavesLeavingChildrenOut) {
  QueriedWindow w;
  RuntimeCore& r = w.r();
  // One 30 and one 50 point row in a 100 point box: the second ends 20 points above its bottom.
  EXPECT_DOUBLE_EQ(MotionSteps::first_live_child(r, w.at("pair")), -20.0);
  EXPECT_DOUBLE_EQ(MotionSteps::first_live_child(r, w.at("d")), -10.0) << "no children: minus its height";
  // While the second child leaves, it does not count.
  w.h.state().second = false;
  r.request_rebuild();
  w.h.advance(1.0 / 60);
  const std::uint32_t pair = w.at("pair");
  const auto leaving = std::ranges::count_if(r.arena().nodes, [&](const types::Node& n) {
    return n.parented() && n.parent == pair && r.motion().scene.phase(n.id) && r.motion().scene.phase(n.id)->first == 2;
  });
  ASSERT_EQ(leaving, 1) << "the second row is kept while it leaves";
  EXPECT_DOUBLE_EQ(MotionSteps::first_live_child(r, pair), -70.0);
}

TEST(NodeClocks, ATimeScaleSlowsTheSubtreesClockAndMovesItsLoopWithTheJump) {
  QueriedWindow w;
  RuntimeCore& r = w.r();
  const types::NodeId dot = r.arena().nodes[w.at("slowed/dot")].id;
  ASSERT_EQ(r.motion().node_time_scales.size(), r.arena().nodes.size());
  EXPECT_EQ(r.motion().node_time_scales[w.at("slowed/dot")], 1.0F);
  w.h.state().slow = 0.5F;
  r.request_rebuild();
  w.h.advance(1.0 / 60);
  EXPECT_EQ(r.motion().node_time_scales[w.at("slowed")], 0.5F);
  EXPECT_EQ(r.motion().node_time_scales[w.at("slowed/dot")], 0.5F) << "the parent's scale times its own";
  EXPECT_EQ(r.motion().scene.store.node_time_scale(dot), 0.5F);
  const double before = r.motion().scene.store.node_time(dot);
  w.h.advance(0.1);
  EXPECT_NEAR(r.motion().scene.store.node_time(dot) - before, 0.05, 1e-6) << "the clock runs at half speed";

  // Reset scales are 1, and nodes the scene does not hold are passed over.
  std::vector<float> scales;
  std::vector<types::Node> list(r.arena().nodes.begin(), r.arena().nodes.end());
  list.push_back(types::Node{});
  MotionSteps::apply_loop_tracks(r, list, scales, true);
  ASSERT_EQ(scales.size(), list.size());
  EXPECT_TRUE(std::ranges::all_of(scales, [](float s) { return s == 1.0F; }));
  EXPECT_EQ(r.motion().scene.store.node_time_scale(dot), 1.0F);
  // A clock that jumped carries its loop with it: the loop's phase is the same after.
  const double phase = r.motion().loops.at(dot).phase(r.motion().scene.store.node_time(dot));
  scales.clear();
  MotionSteps::apply_loop_tracks(r, r.arena().nodes, scales, false);
  EXPECT_EQ(r.motion().scene.store.node_time_scale(dot), 0.5F);
  EXPECT_NEAR(r.motion().loops.at(dot).phase(r.motion().scene.store.node_time(dot)), phase, 1e-9);
}

TEST(StillMoving, AScrollerInMotionOrAFlightKeepsTheWindowMoving) {
  QueriedWindow w;
  RuntimeCore& r = w.r();
  for (int i = 0; i < 120 && MotionSteps::is_moving(r); ++i) w.h.advance(1.0 / 60);
  EXPECT_FALSE(MotionSteps::is_moving(r)) << "at rest once the entrances settle";
  types::ScrollState& scroll = test_access(r).scrolling().scrolls[test_access(r).arena().nodes[w.at("pair")].id];
  scroll.y_velocity = 40.0F;
  EXPECT_TRUE(MotionSteps::is_moving(r));
  scroll.y_velocity = 0.0F;
  EXPECT_FALSE(MotionSteps::is_moving(r));
  test_access(r).flight().launches.launched.push_back(flights::Launched{test_access(r).arena().nodes[w.at("d")].id});
  EXPECT_TRUE(MotionSteps::is_moving(r));
}

TEST(UnsprungPose, TheFirstSpringingPoseChangeWithoutALiveSpring) {
  QueriedWindow w;
  RuntimeCore& r = w.r();
  const std::uint32_t a = w.at("a");
  const std::uint32_t d = w.at("d");
  test_access(r).arena().nodes[d].flags |= types::Node::pose_springs;
  const types::NodeId a_id = r.arena().nodes[a].id;
  const types::NodeId d_id = r.arena().nodes[d].id;
  const auto first = [&](std::vector<props::PropChange> changes) {
    return props::first_unsprung_pose(changes, r.arena().id_index, r.arena().nodes, r.motion().scene.store);
  };
  EXPECT_EQ(first({{true, 94, d_id}, {false, 3, d_id}, {false, 94, types::NodeId{999999}}, {false, 94, a_id}}),
            std::nullopt)
      << "a removal, another property, an unknown id and a node that does not spring";
  EXPECT_EQ(first({{false, 94, a_id}, {false, 94, d_id}}), d);
  (void)test_access(r).motion().scene.store.set(d_id, kivra_motion::props::PropId{94}, kivra_motion::scene::kFrameUnit, 0.0F);
  (void)test_access(r).motion().scene.store.animate(d_id, kivra_motion::props::PropId{94}, kivra_motion::scene::kFrameUnit, 5.0F,
                              kivra_motion::scene::spring_spec(0.3F, 0.0F));
  ASSERT_TRUE(r.motion().scene.store.has_live_track(d_id, kivra_motion::props::PropId{94}));
  EXPECT_EQ(first({{false, 94, d_id}}), std::nullopt) << "its spring already runs";
}

}  // namespace
}  // namespace kivra::runtime
