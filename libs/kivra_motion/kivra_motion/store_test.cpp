#include "kivra_motion/store.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>

#include "allocations/allocation_count.hpp"

namespace kivra_motion::store {
namespace {

using curve::Anim;
using value::Rect;

constexpr NodeId kNode{42};
constexpr PropId kOpacity{0};
constexpr PropId kFrame{1};
constexpr PropId kOffset{2};

Anim spring_anim(float duration = 0.3F, float bounce = 0.0F, std::uint64_t token = 0) {
  Anim a;
  a.layer = spring::Spring::new_(duration, bounce);
  a.token = token;
  return a;
}

Anim with_layer(layer::Layer l) {
  Anim a;
  a.layer = std::move(l);
  return a;
}

// A store with one one-lane track on the store clock, stepped in 1/60 s frames.
struct Rig {
  AnimationStore store;
  std::uint32_t track = 0;
  double now = 0.0;
  std::vector<MotionEvent> seen;

  explicit Rig(float initial = 0.0F, std::uint8_t unit = 3) {
    const float lane[] = {initial};
    track = store.ensure(kNode, kOpacity, unit, lane, 1);
  }
  bool animate(float target, Anim anim) {
    const float lane[] = {target};
    return store.animate_raw(track, lane, anim);
  }
  float value() const { return (*store.values_of(store.track_id(track)))[0]; }
  void frame(double dt = 1.0 / 60.0) {
    now += dt;
    store.set_time(now);
    store.tick();
    seen.insert(seen.end(), store.events().begin(), store.events().end());
  }
  void run(double seconds) {
    for (double end = now + seconds; now < end;) frame();
  }
  std::vector<Completed> completed() const {
    std::vector<Completed> out;
    for (const auto& e : seen) {
      if (const auto* c = std::get_if<Completed>(&e)) out.push_back(*c);
    }
    return out;
  }
  std::size_t settled() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(seen, [](const MotionEvent& e) { return std::holds_alternative<Settled>(e); }));
  }
};

TEST(AnimationStore, Cases) {
  struct Row {
    const char* name;
    std::function<void()> check;
  };
  const Row rows[] = {
      {"a start without a token completes the old token unfinished",
       [] {
         Rig rig;
         rig.animate(1.0F, spring_anim(0.3F, 0.0F, 5));
         rig.frame();
         rig.animate(0.5F, spring_anim());
         rig.frame();
         ASSERT_EQ(rig.completed().size(), 1U);
         EXPECT_EQ(rig.completed()[0].token, 5U);
         EXPECT_FALSE(rig.completed()[0].finished);
       }},
      {"a no-change start returns false and its token completes at once when at rest",
       [] {
         Rig rig(1.0F);
         EXPECT_FALSE(rig.animate(1.0F, spring_anim(0.3F, 0.0F, 7)));
         rig.frame();
         ASSERT_EQ(rig.completed().size(), 1U);
         EXPECT_TRUE(rig.completed()[0].finished);
         EXPECT_EQ(rig.completed()[0].token, 7U);
       }},
      {"a no-change start on a moving track hands it the token",
       [] {
         Rig rig;
         EXPECT_TRUE(rig.animate(1.0F, spring_anim(0.3F, 0.0F, 1)));
         rig.frame();
         EXPECT_FALSE(rig.animate(1.0F, spring_anim(0.3F, 0.0F, 2)));
         rig.run(2.0);
         const auto done = rig.completed();
         ASSERT_EQ(done.size(), 2U);
         EXPECT_EQ(done[0].token, 1U);
         EXPECT_FALSE(done[0].finished);
         EXPECT_EQ(done[1].token, 2U);
         EXPECT_TRUE(done[1].finished);
         EXPECT_EQ(rig.value(), 1.0F);
       }},
      {"instant writes at the next tick, settles and leaves the active list",
       [] {
         Rig rig;
         rig.animate(3.0F, with_layer(layer::Instant{}));
         EXPECT_EQ(rig.value(), 0.0F);
         EXPECT_TRUE(rig.store.running());
         rig.frame();
         EXPECT_EQ(rig.value(), 3.0F);
         EXPECT_EQ(rig.settled(), 1U);
         EXPECT_FALSE(rig.store.running());
         EXPECT_FALSE(rig.store.has_live_track(kNode, kOpacity));
       }},
      {"a delayed start cancels the lanes' queued starts and begins when due",
       [] {
         Rig rig;
         Anim later = spring_anim();
         later.delay = 1.0F;
         rig.animate(5.0F, later);
         later.delay = 0.5F;
         rig.animate(7.0F, later);
         EXPECT_EQ(rig.store.latest<float>(kNode, kOpacity), 7.0F);
         EXPECT_TRUE(rig.store.track_queued(rig.store.track_id(rig.track))) << "its target waits";
         rig.run(0.45);
         EXPECT_EQ(rig.value(), 0.0F);
         ASSERT_TRUE(rig.store.waiting_until());
         EXPECT_NEAR(*rig.store.waiting_until(), 0.5, 1e-9);
         rig.run(0.1);
         EXPECT_GT(rig.value(), 0.0F);
         EXPECT_FALSE(rig.store.track_queued(rig.store.track_id(rig.track))) << "started, it waits no more";
         rig.run(3.0);
         EXPECT_EQ(rig.value(), 7.0F);
       }},
      {"blend 2 keeps the old motion running and adds the new offset",
       [] {
         Rig rig;
         rig.animate(10.0F, spring_anim(1.0F));
         rig.run(0.2);
         float values[1], velocities[1];
         rig.store.sample_track(rig.store.track_id(rig.track), values, velocities);
         Anim add = spring_anim(1.0F);
         add.blend = 2;
         rig.animate(20.0F, add);
         float after[1], after_v[1];
         rig.store.sample_track(rig.store.track_id(rig.track), after, after_v);
         EXPECT_NEAR(after[0], values[0], 1e-4F) << "the added segment starts at the old target's offset";
         EXPECT_NEAR(after_v[0], velocities[0], 1e-3F) << "and keeps the lane's speed";
         rig.run(8.0);
         EXPECT_EQ(rig.value(), 20.0F);
       }},
      {"an additive start beyond eight segments folds them into one without a jump",
       [] {
         Rig rig;
         rig.animate(1.0F, spring_anim(2.0F));
         Anim add = spring_anim(2.0F);
         add.blend = 2;
         for (int i = 2; i <= 12; ++i) {
           rig.frame();
           float before[1], before_v[1];
           rig.store.sample_track(rig.store.track_id(rig.track), before, before_v);
           rig.animate(static_cast<float>(i), add);
           float after[1], after_v[1];
           rig.store.sample_track(rig.store.track_id(rig.track), after, after_v);
           EXPECT_NEAR(after[0], before[0], 1e-3F) << i;
           EXPECT_NEAR(after_v[0], before_v[0], 1e-2F) << i;
         }
         rig.run(20.0);
         EXPECT_EQ(rig.value(), 12.0F);
       }},
      {"a decay from rest stays on the current value",
       [] {
         Rig rig(4.0F);
         EXPECT_TRUE(rig.animate(100.0F, with_layer(layer::Decay{2.0F})));
         rig.frame();
         EXPECT_EQ(rig.value(), 4.0F);
         EXPECT_EQ(rig.store.latest<float>(kNode, kOpacity), 4.0F);
         EXPECT_FALSE(rig.store.running());
       }},
      {"a node at time scale 0 keeps its values and needs no frames",
       [] {
         Rig rig;
         rig.animate(1.0F, spring_anim(1.0F));
         rig.run(0.2);
         rig.store.set_node_time_scale(kNode, 0.0F);
         rig.frame();
         const float held = rig.value();
         rig.run(1.0);
         EXPECT_EQ(rig.value(), held);
         EXPECT_FALSE(rig.store.running());
         EXPECT_FALSE(rig.store.waiting_until());
         EXPECT_TRUE(rig.store.has_live_track(kNode, kOpacity));
         rig.store.set_node_time_scale(kNode, 0.0F);
         EXPECT_EQ(rig.store.node_time_scale(kNode), 0.0F);
         rig.store.set_node_time_scale(kNode, 1.0F);
         rig.frame(0.0);
         EXPECT_NEAR(rig.value(), held, 1e-6F) << "back on the store clock without a jump";
         rig.run(3.0);
         EXPECT_EQ(rig.value(), 1.0F);
       }},
      {"a reused slot's old id is refused",
       [] {
         Rig rig;
         const TrackId old = rig.store.track_id(rig.track);
         rig.store.unlink_node(kNode, rig.track);
         rig.store.free_track(rig.track);
         rig.store.free_track(rig.track);
         const float lane[] = {2.0F};
         const std::uint32_t again = rig.store.ensure(kNode, kOffset, 0, lane, 1);
         EXPECT_EQ(again, old.index);
         float out[1], vel[1];
         EXPECT_FALSE(rig.store.values_of(old));
         EXPECT_FALSE(rig.store.sample_track(old, out, vel));
         EXPECT_FALSE(rig.store.final_targets(old, out));
         EXPECT_TRUE(rig.store.final_targets(rig.store.track_id(again), out));
         EXPECT_EQ(out[0], 2.0F);
       }},
      {"removing a node frees its tracks, its clock use and reports its tokens unfinished",
       [] {
         Rig rig;
         const float lane[] = {0.0F};
         const std::uint32_t second = rig.store.ensure(kNode, kOffset, 0, lane, 1);
         const std::uint32_t third = rig.store.ensure(kNode, kFrame, 0, lane, 1);
         rig.store.unlink_node(kNode, second);
         rig.store.free_track(second);
         rig.store.set_node_time_scale(kNode, 0.5F);
         rig.animate(1.0F, spring_anim(0.3F, 0.0F, 4));
         EXPECT_TRUE(rig.store.is_node_animating(kNode));
         rig.store.remove_node(kNode);
         EXPECT_FALSE(rig.store.is_node_animating(kNode));
         EXPECT_FALSE(rig.store.values_of(rig.store.track_id(third)));
         EXPECT_FALSE(rig.store.find(kNode, kOpacity));
         EXPECT_EQ(rig.store.node_time_scale(kNode), 1.0F);
         EXPECT_FALSE(rig.store.running());
         rig.frame();
         ASSERT_EQ(rig.completed().size(), 1U);
         EXPECT_EQ(rig.completed()[0].token, 4U);
         EXPECT_FALSE(rig.completed()[0].finished);
       }},
      {"retarget statistics count moving springs of lengths and their largest velocity jump",
       [] {
         Rig rig(0.0F, 0);
         rig.store.retarget_stats = RetargetStats{};
         rig.animate(100.0F, spring_anim());
         EXPECT_EQ(rig.store.retarget_stats->count, 0U) << "the lane was at rest";
         rig.run(0.1);
         rig.animate(50.0F, spring_anim());
         EXPECT_EQ(rig.store.retarget_stats->count, 1U);
         EXPECT_LT(rig.store.retarget_stats->largest_jump, 0.01F) << "a retarget keeps the lane's speed";
       }},
      {"a track id changed twice in a frame appears twice",
       [] {
         Rig rig;
         rig.animate(1.0F, spring_anim());
         const float lane[] = {0.5F};
         rig.store.shift_lanes(rig.track, lane);
         rig.store.animate_raw(rig.track, std::span<const float>(lane), *std::make_unique<Anim>(spring_anim()));
         rig.frame();
         EXPECT_EQ(std::ranges::count(rig.store.changed(), rig.store.track_id(rig.track)), 2);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.check();
  }
}

// A node animates while one of its tracks runs, whether its id lies inside or outside the ids of
// the nodes that animate, as tracks start, stop and start again.
TEST(AnimationStore, ANodeAnimatesWhileOneOfItsTracksRuns) {
  AnimationStore store;
  const std::array<NodeId, 5> nodes{NodeId{10}, NodeId{20}, NodeId{30}, NodeId{40}, NodeId{50}};
  std::vector<std::uint32_t> tracks;
  const float lane[] = {0.0F};
  for (const NodeId node : nodes) tracks.push_back(store.ensure(node, kOpacity, 3, lane, 1));
  struct Step {
    const char* what;
    std::vector<std::pair<std::size_t, float>> starts;  // node, spring duration
    double run;                                         // seconds stepped after the starts
  };
  const std::vector<Step> steps = {
      {"the middle node alone", {{2, 0.3F}}, 0.0},
      {"a short one at the low end and a long one at the high end join", {{0, 0.1F}, {4, 2.0F}}, 0.0},
      {"the short one stops", {}, 0.6},
      {"a node between starts", {{1, 0.2F}}, 0.0},
      {"all but the long one stop", {}, 0.8},
      {"all stop", {}, 4.0},
      {"the low end starts again", {{0, 0.3F}}, 1.0 / 60.0},
  };
  double now = 0.0;
  float target = 1.0F;
  for (const Step& step : steps) {
    for (const auto& [k, duration] : step.starts) {
      const float to[] = {target += 1.0F};
      Anim anim = spring_anim(duration);
      store.animate_raw(tracks[k], to, anim);
    }
    for (const double end = now + step.run; now < end;) {
      now += 1.0 / 60.0;
      store.set_time(now);
      store.tick();
    }
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      EXPECT_EQ(store.is_node_animating(nodes[k]), store.track_running(store.track_id(tracks[k])))
          << step.what << ": node " << nodes[k].value;
    }
    EXPECT_FALSE(store.is_node_animating(NodeId{25})) << step.what << ": a node without tracks";
  }
}

// Asked of a set of properties at once, the store answers what asking each property would: the
// node's tracks are walked, and a set's numbers reach both of its words.
TEST(AnimationStore, ALiveTrackAmongSeveralProperties) {
  AnimationStore store;
  const float lane[] = {0.0F};
  // Tracks on properties in both words of a set; those on 1 and 93 run, those on 70 and 127 rest.
  for (const std::uint16_t p : {1, 70, 93, 127}) (void)store.ensure(kNode, PropId{p}, 3, lane, 1);
  const float to[] = {1.0F};
  for (const std::uint16_t p : {1, 93}) {
    Anim anim = spring_anim(1.0F);
    store.animate_raw(*store.find(kNode, PropId{p}), to, anim);
  }
  // Another node runs a track on every property asked, so that the node's own tracks decide.
  const NodeId other{kNode.value + 1};
  for (const std::uint16_t p : {2, 64, 70, 126, 127}) {
    (void)store.ensure(other, PropId{p}, 3, lane, 1);
    Anim anim = spring_anim(1.0F);
    store.animate_raw(*store.find(other, PropId{p}), to, anim);
  }
  struct Row {
    const char* name;
    props::PropSet set;
    bool live;
  };
  const Row rows[] = {
      {"a running track in the low word", {1}, true},
      {"a running track in the high word", {93}, true},
      {"resting tracks only", {70, 127}, false},
      {"properties the node has no track for", {2, 64, 126}, false},
      {"a running one among others", {0, 70, 93, 120}, true},
      {"a number past the set's room is never in it", {200}, false},
      {"two sets joined", props::PropSet{70} | props::PropSet{1}, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(store.has_live_track_among(kNode, row.set), row.live) << row.name;
  }
  EXPECT_FALSE(store.has_live_track_among(NodeId{7}, props::PropSet{1, 93})) << "a node without tracks";
  store.remove_node(kNode);
  EXPECT_FALSE(store.has_live_track_among(kNode, props::PropSet{1, 93})) << "a node whose tracks went";
  EXPECT_TRUE(store.has_live_track_among(other, props::PropSet{127})) << "the other node's tracks stay";
}

TEST(AnimationStore, ReducedMotionReplacesMovementByUnit) {
  struct Row {
    std::uint8_t unit;
    std::size_t layer;  // the layer's tag after the start
  } rows[] = {{0, 3}, {1, 3}, {2, 3}, {3, 1}, {4, 3}, {5, 1}, {6, 3}, {7, 1}, {8, 0}, {9, 0}};
  for (const Row& row : rows) {
    Rig rig(0.0F, row.unit);
    rig.store.set_reduced_motion(true);
    Anim anim = spring_anim();
    const float lane[] = {1.0F};
    rig.store.animate_raw(rig.track, lane, anim);
    EXPECT_EQ(anim.layer.index(), row.layer) << int(row.unit);
    if (const auto* eased = std::get_if<layer::Eased>(&anim.layer)) {
      EXPECT_EQ(eased->duration, 0.18F);
      EXPECT_EQ(eased->easing, (easing::Easing{easing::CubicBezier{0.42F, 0.0F, 0.58F, 1.0F}}));
    }
    Anim decay = with_layer(layer::Decay{1.0F});
    rig.store.animate_raw(rig.track, lane, decay);
    EXPECT_EQ(decay.layer.index(), 2U) << "decays are used unchanged";
  }
}

TEST(AnimationStore, RetargetsKeepValueAndVelocityContinuous) {
  Rig rig(0.0F, 3);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> target(-1.0F, 1.0F);
  std::uniform_real_distribution<float> bounce(-0.5F, 0.8F);
  std::uniform_int_distribution<int> frames(0, 12);
  for (int i = 0; i < 500; ++i) {
    for (int f = frames(random); f > 0; --f) rig.frame();
    float before[1], before_v[1], after[1], after_v[1];
    const TrackId id = rig.store.track_id(rig.track);
    rig.store.sample_track(id, before, before_v);
    Anim anim = spring_anim(0.4F, bounce(random));
    anim.blend = 1;
    rig.animate(target(random), anim);
    rig.store.sample_track(id, after, after_v);
    // Within 1e-5 of the values' own size: the new coefficients round at that scale.
    ASSERT_NEAR(after[0], before[0], 1e-5F * std::max(1.0F, std::fabs(before[0]))) << i;
    ASSERT_NEAR(after_v[0], before_v[0], 1e-5F * std::max(1.0F, std::fabs(before_v[0]))) << i;
  }
}

TEST(AnimationStore, EveryEventIsReadOnceAndSteadyStateAllocatesNothing) {
  AnimationStore store;
  constexpr int kTracks = 64;
  std::vector<std::uint32_t> tracks;
  for (int i = 0; i < kTracks; ++i) {
    const float lanes[4] = {0, 0, 10, 10};
    tracks.push_back(store.ensure(NodeId{static_cast<std::uint64_t>(i)}, kFrame, 0, lanes, 4));
  }
  std::mt19937 random(3);
  std::uniform_real_distribution<float> where(0.0F, 300.0F);
  std::uniform_int_distribution<int> pick(0, kTracks - 1);
  std::uint64_t token = 0;
  // Counted by token in room reserved up front, so that counting allocates nothing.
  std::vector<int> completions(8192, 0);
  double now = 0.0;
  const auto round = [&](int frames) {
    for (int f = 0; f < frames; ++f) {
      const std::uint32_t track = tracks[pick(random)];
      const float target[4] = {where(random), where(random), where(random), where(random)};
      Anim anim = spring_anim(0.3F, 0.2F, ++token);
      anim.delay = f % 3 == 0 ? 0.05F : 0.0F;
      anim.blend = f % 5 == 0 ? 2 : 0;
      store.animate_raw(track, target, anim);
      now += 1.0 / 60.0;
      store.set_time(now);
      store.tick();
      for (const MotionEvent& e : store.events()) {
        if (const auto* c = std::get_if<Completed>(&e)) ++completions.at(c->token);
      }
    }
  };
  round(2000);
  const std::uint64_t before = support::allocations::count();
  round(2000);
  EXPECT_EQ(support::allocations::count() - before, 0U) << "after warm-up nothing allocates";
  for (int i = 0; i < 600; ++i) {
    now += 1.0 / 60.0;
    store.set_time(now);
    store.tick();
    for (const MotionEvent& e : store.events()) {
      if (const auto* c = std::get_if<Completed>(&e)) ++completions.at(c->token);
    }
  }
  EXPECT_FALSE(store.running());
  for (std::uint64_t t = 1; t <= token; ++t) ASSERT_EQ(completions[t], 1) << "token " << t;
}

TEST(AnimationStore, WaitingUntilIsTheEarliestQueuedStart) {
  AnimationStore store;
  const float lane[] = {0.0F};
  const std::uint32_t a = store.ensure(NodeId{1}, kOpacity, 3, lane, 1);
  const std::uint32_t b = store.ensure(NodeId{2}, kOpacity, 3, lane, 1);
  store.set_node_time_scale(NodeId{2}, 0.5F);
  Anim anim = spring_anim();
  anim.delay = 2.0F;
  const float target[] = {1.0F};
  store.animate_raw(a, target, anim);
  anim.delay = 0.5F;
  store.animate_raw(b, target, anim);
  store.tick();
  ASSERT_TRUE(store.waiting_until());
  EXPECT_DOUBLE_EQ(*store.waiting_until(), 1.0) << "half a second on a half-speed clock";
  EXPECT_TRUE(store.running());
  EXPECT_TRUE(store.has_live_track(NodeId{2}, kOpacity));
  store.set_time(1.0);
  store.tick();
  EXPECT_FALSE(store.waiting_until()) << "a started motion needs frames now";
}

TEST(AnimationStore, TypedAccess) {
  AnimationStore store;
  const auto [id, changed] = store.set(kNode, kOpacity, 3, 0.5F);
  EXPECT_TRUE(changed);
  store.tick();
  store.tick();
  EXPECT_FALSE(store.set(kNode, kOpacity, 3, 0.5F).second) << "a resting track's own value changes nothing";
  store.tick();
  EXPECT_TRUE(store.events().empty());

  // Without a track, animate shows the value at once and starts no motion.
  const auto first = store.animate(kNode, kFrame, 0, Rect{10, 20, 30, 40}, spring_anim(0.3F, 0.0F, 9));
  EXPECT_TRUE(first.second);
  EXPECT_FALSE(store.has_live_track(kNode, kFrame));
  EXPECT_EQ(store.current<Rect>(kNode, kFrame), (Rect{10, 20, 30, 40}));
  const float* lanes = store.values_of(first.first)->data();
  EXPECT_EQ(lanes[2], 40.0F);
  EXPECT_EQ(lanes[3], 60.0F);

  Anim later = spring_anim();
  later.delay = 1.0F;
  store.animate(kNode, kFrame, 0, Rect{0, 0, 100, 100}, later);
  EXPECT_EQ(store.latest<Rect>(kNode, kFrame), (Rect{0, 0, 100, 100}));
  EXPECT_EQ(store.current<Rect>(kNode, kFrame), (Rect{10, 20, 30, 40}));
  EXPECT_TRUE(store.has_live_track(kNode, kFrame)) << "live while it waits";
  store.set_node_time_scale(kNode, 0.0F);
  store.tick();
  EXPECT_TRUE(store.has_live_track(kNode, kFrame)) << "and while its node is paused";
  EXPECT_FALSE(store.current<float>(NodeId{5}, kOpacity));
  EXPECT_EQ(store.velocity(kNode, kFrame), (std::array<float, 2>{0, 0}));
  // The last track in the store has one lane: its velocities read no lane beyond it.
  const NodeId last{77};
  store.animate(last, kOpacity, 3, 0.5F, spring_anim());
  store.tick();
  EXPECT_EQ((*store.velocity(last, kOpacity))[1], 0.0F);
  EXPECT_EQ((*store.velocity_now(last, kOpacity))[1], 0.0F);
}

TEST(AnimationStoreDeathTest, LaneCountsAreFixed) {
  AnimationStore store;
  const float lanes[17] = {};
  EXPECT_DEATH(store.ensure(kNode, kOpacity, 0, lanes, 0), "assertion failed: n > 0 && n <= MAX_LANES");
  EXPECT_DEATH(store.ensure(kNode, kOpacity, 0, lanes, 17), "assertion failed: n > 0 && n <= MAX_LANES");
  store.ensure(NodeId{42}, PropId{7}, 0, lanes, 4);
  EXPECT_DEATH(store.ensure(NodeId{42}, PropId{7}, 0, lanes, 2),
               "\tproperty PropId\\(7\\) of NodeId\\(42\\) was created with 4 lanes, used with 2");
  EXPECT_DEATH(store.set(NodeId{42}, PropId{7}, 0, 1.0F), "was created with 4 lanes, used with 1");
}

}  // namespace
}  // namespace kivra_motion::store
