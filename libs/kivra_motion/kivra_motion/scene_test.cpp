#include "kivra_motion/scene.hpp"
#include "kivra_motion/scene_props.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "support/temp_dir.hpp"

namespace kivra_motion::scene {
namespace {

using transition::PresencePose;
using transition::Spring;
using transition::Transition;

constexpr NodeId kA{1};
constexpr NodeId kB{2};
constexpr NodeId kC{3};

InsertSpec spec_at(Rect frame, std::optional<NodeId> parent = std::nullopt, Transition t = {}) {
  InsertSpec s;
  s.parent = parent;
  s.frame = frame;
  s.transition = t;
  return s;
}

Transition fade(float enter, float exit = 0.35F) {
  Transition t;
  t.enter = Spring{enter, 0.0F};
  t.exit = Spring{exit, 0.0F};
  t.enter_pose.opacity = 0.0F;
  return t;
}

// Sets a scene property's track at once, as the property interface does.
void set_prop(Scene& s, NodeId id, std::uint16_t prop, float v) { s.store.set<float>(id, PropId{prop}, 0, v); }

std::size_t presented_count(Scene& s, double t) {
  s.set_time(t);
  return s.frame().presented.size();
}

bool in(std::span<const NodeId> ids, NodeId id) { return std::ranges::find(ids, id) != ids.end(); }

curve::Anim spring_spec(float duration) {
  curve::Anim a;
  a.layer = Spring{duration, 0.0F};
  return a;
}

// A reader that kept the count hears of every node presented since, and of none once it fell so
// far behind that the note was dropped: it then reads every node again.
TEST(Scene, ThePresentedNoteNamesTheNodesPresentedSinceACount) {
  Scene s;
  s.insert(kA, spec_at({0, 0, 10, 10}), false);
  s.insert(kB, spec_at({0, 10, 10, 10}), false);
  (void)presented_count(s, 0.0);
  const std::uint64_t mark = s.presented_count();
  s.land_frame(kB, {5, 10, 10, 10});
  (void)presented_count(s, 0.1);
  const auto since = s.presented_since(mark);
  ASSERT_TRUE(since);
  EXPECT_TRUE(in(*since, kB));
  EXPECT_FALSE(in(*since, kA));
  for (int i = 0; i < 2000; ++i) {
    s.land_frame(kA, {static_cast<float>(i % 2), 0, 10, 10});
    (void)presented_count(s, 0.2);
  }
  EXPECT_FALSE(s.presented_since(mark)) << "dropped";
  const auto none = s.presented_since(s.presented_count());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Scene, PixelScaleAndReducedMotionMarkWhatTheyShould) {
  Scene s;
  EXPECT_EQ(s.pixel_scale(), 2.0F);
  s.set_pixel_scale(0.5F);
  EXPECT_EQ(s.pixel_scale(), 1.0F);
  s.set_pixel_scale(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(s.pixel_scale(), 1.0F);
  s.insert(kA, spec_at({0, 0, 10, 10}), false);
  EXPECT_EQ(presented_count(s, 0.0), 1U) << "an inserted node is presented";
  EXPECT_EQ(presented_count(s, 0.0), 0U) << "a still node is not";
  s.set_pixel_scale(2.0F);
  EXPECT_EQ(presented_count(s, 0.0), 1U);
  s.set_pixel_scale(2.0F);
  EXPECT_EQ(presented_count(s, 0.0), 0U) << "the same scale marks nothing";
  for (int i = 0; i < 2; ++i) {
    s.set_reduced_motion(true);
    EXPECT_EQ(presented_count(s, 0.0), 1U) << "reduced motion marks every node, turn " << i;
  }
}

TEST(Scene, PresenceProgressBlendsThePosesAndReducedMotionKeepsOnlyTheFade) {
  Transition t;
  t.enter_pose.opacity = 0.0F;
  t.enter_pose.scale = 0.9F;
  t.enter_pose.blur = 3.0F;
  t.enter_pose.edge_kind = 1;
  t.enter_pose.edge_feather = 4.0F;
  t.enter_pose.factor = 0.5F;
  Transition moved;
  moved.enter_pose.opacity = 0.0F;
  moved.enter_pose.offset = {0.0F, 8.0F};
  Scene s;
  s.insert(kA, spec_at({0, 0, 100, 20}, std::nullopt, t), true);
  s.insert(kB, spec_at({0, 40, 100, 20}, std::nullopt, moved), true);
  for (const NodeId id : {kA, kB}) {
    s.store.set<float>(id, PropId{kPresence}, 7, 0.4F);
    set_prop(s, id, kOpacity, 0.5F);
    set_prop(s, id, kScale, 0.8F);
  }
  s.frame();
  const Presented a = *s.presented(kA);
  EXPECT_NEAR(a.opacity, 0.4F * 0.5F, 1e-6);
  EXPECT_NEAR(a.scale_x, (0.6F * 0.9F + 0.4F) * 0.8F, 1e-6);
  EXPECT_NEAR(a.blur, 0.6F * 3.0F, 1e-5);
  EXPECT_NEAR(a.factor, 0.6F * 0.5F + 0.4F, 1e-6);
  EXPECT_NEAR(a.mask.insets[0], 0.6F * 100.0F, 1e-4) << "edge kind 1 reveals from the left";
  EXPECT_EQ(a.flags & (kHasMask | kHasBlur), kHasMask | kHasBlur);
  EXPECT_NEAR(s.presented(kB)->rect.y, 40.0F + 0.6F * 8.0F, 1.0F / 128);

  s.set_reduced_motion(true);
  s.frame();
  const Presented r = *s.presented(kA);
  EXPECT_NEAR(r.opacity, 0.2F, 1e-6) << "the fade stays";
  EXPECT_FLOAT_EQ(r.scale_x, 0.8F) << "scale 1 times the scale property";
  EXPECT_EQ(r.blur, 0.0F);
  EXPECT_TRUE(r.mask.is_none());
  EXPECT_EQ(r.factor, 1.0F);
  EXPECT_EQ(r.flags & (kHasMask | kHasBlur), 0U);
  EXPECT_EQ(s.presented(kB)->rect.y, 40.0F) << "no presence offset";
}

TEST(Scene, BlurAndSnappingFollowTheirThresholds) {
  struct Case {
    float blur;
    float shown;
    bool bit;
  };
  for (const Case c : {Case{0.01F, 0.0F, false}, Case{0.02F, 0.02F, true}}) {
    Scene s;
    s.insert(kA, spec_at({0, 0, 10, 10}), false);
    set_prop(s, kA, kBlur, c.blur);
    s.frame();
    EXPECT_FLOAT_EQ(s.presented(kA)->blur, c.shown) << c.blur;
    EXPECT_EQ((s.presented(kA)->flags & kHasBlur) != 0, c.bit) << c.blur;
  }
  struct Snap {
    float x;
    float want_x;
  };
  for (const Snap c : {Snap{10.003F, 10.0F}, Snap{10.005F, 10.0078125F}}) {
    Scene s;
    s.insert(kA, spec_at({c.x, 0, 20, 10}), false);
    s.frame();
    EXPECT_EQ(s.presented(kA)->rect.x, c.want_x) << c.x;
    EXPECT_EQ(s.presented(kA)->rect.width, 20.0F) << c.x;
  }
}

TEST(Scene, RemovedNodesAreReportedOnceAndAFadedExitEndsInItsFrame) {
  Scene s;
  s.insert(kA, spec_at({0, 0, 10, 10}), false);
  s.insert(kB, spec_at({0, 0, 10, 10}, std::nullopt, fade(0.3F, 0.4F)), false);
  s.frame();
  s.unmount(kA);
  s.set_time(0.01);
  EXPECT_TRUE(in(s.frame().removed, kA)) << "removed between frames: the next frame lists it";
  s.set_time(0.02);
  EXPECT_FALSE(in(s.frame().removed, kA)) << "and the one after does not";

  s.remove(kB);
  EXPECT_EQ(s.phase(kB)->first, 2U);
  double t = 0.02;
  bool gone = false;
  while (!gone && t < 2.0) {
    t += 1.0 / 120;
    s.set_time(t);
    const FrameOutput out = s.frame();
    if (in(out.removed, kB)) {
      gone = true;
      EXPECT_FALSE(s.contains(kB)) << "removed in the frame that lists it";
    } else {
      ASSERT_TRUE(s.presented(kB));
      EXPECT_GE(s.presented(kB)->opacity, 0.003921569F * 0.99F) << "at " << t;
    }
  }
  EXPECT_TRUE(gone);
}

TEST(Scene, QueriesOfUnknownOrUnpresentedNodesGiveNone) {
  Scene s;
  EXPECT_FALSE(s.phase(kA));
  s.insert(kA, spec_at({0, 0, 10, 10}), false);
  EXPECT_TRUE(s.phase(kA));
  EXPECT_FALSE(s.presented(kA)) << "not presented yet";
  EXPECT_FALSE(s.values(*s.slot(kA), kFill)) << "no fill track";
  EXPECT_DEATH(s.values(*s.slot(kA), 12), "index out of bounds: the len is 12 but the index is 12");
}

// The slot entries a listing reads in place of the records follow every change that writes the
// records' id, life, presence or phase, and a freed slot that another node takes names only it.
TEST(Scene, EachSlotsShownEntryFollowsItsRecord) {
  constexpr NodeId kD{4};
  Scene s;
  double t = 0.0;
  std::optional<std::uint32_t> c_slot;
  std::optional<std::uint32_t> d_slot;
  const auto tick = [&](double dt) {
    t += dt;
    s.set_time(t);
    s.frame();
  };
  const struct {
    const char* change;
    std::function<void()> apply;
  } changes[] = {
      {"inserted, not yet presented",
       [&] {
         s.insert(kA, spec_at({0, 0, 40, 40}, std::nullopt, fade(0.3F)), true);
         s.insert(kB, spec_at({0, 0, 10, 10}, kA), false);
         s.insert(kC, spec_at({10, 0, 10, 10}, kA), false);
       }},
      {"presented while fading in", [&] { tick(0.05); }},
      {"entered", [&] { tick(1.0); }},
      {"leaving", [&] { s.remove(kB); }},
      {"back before its exit ended", [&] { s.insert(kB, spec_at({0, 0, 10, 10}, kA), false); }},
      {"held leaving", [&] { s.hold_leaving(kC); }},
      {"unmounted", [&] { s.unmount(kC); }},
      {"its slot taken by a new node",
       [&] {
         s.insert(kD, spec_at({20, 0, 10, 10}, kA), false);
         d_slot = s.slot(kD);
       }},
      {"the new node presented", [&] { tick(0.05); }},
      {"entering again", [&] { s.reenter(kA); }},
      {"entered at once", [&] { s.enter_now(kA); }},
      {"travelled onto another node", [&] {
         LayoutAnim anim;
         anim.horizontal = anim.vertical = spring_spec(0.4F);
         anim.travel = true;
         s.travel_from(kB, kD, anim, 0.0F, 0.0F);
       }},
      {"after the travel", [&] { tick(0.1); }},
      {"an exit that ends", [&] {
         s.remove(kA);
         tick(2.0);
       }},
  };
  for (const auto& c : changes) {
    c.apply();
    ASSERT_TRUE(s.shown_agrees()) << c.change;
    for (const NodeId id : {kA, kB, kC, kD}) {
      const Scene::Shown shown = s.shown(id);
      const std::optional<Presented> presented = s.presented(id);
      ASSERT_EQ(shown.presented != nullptr, presented.has_value()) << c.change << " " << id.value;
      EXPECT_EQ(shown.leaving, s.leaving(id)) << c.change << " " << id.value;
      if (presented) {
        EXPECT_EQ(shown.presented->opacity, presented->opacity) << c.change << " " << id.value;
        EXPECT_EQ(shown.presented->phase, presented->phase) << c.change << " " << id.value;
      }
      if (const auto slot = s.slot(id)) {
        const auto in_slot = s.shown_in(*slot, id);
        ASSERT_TRUE(in_slot) << c.change << " " << id.value;
        EXPECT_EQ(in_slot->presented, shown.presented) << c.change << " " << id.value;
      }
    }
    if (!c_slot) c_slot = s.slot(kC);
    if (!s.contains(kC)) EXPECT_FALSE(s.shown_in(*c_slot, kC)) << c.change << ": a freed slot names no one";
  }
  EXPECT_EQ(d_slot, c_slot) << "the new node took the freed slot";
  EXPECT_FALSE(s.contains(kA));
}

TEST(Scene, AChildOfAMovingParentIsPresentedEveryFrameWithItsBits) {
  Scene s;
  s.insert(kA, spec_at({0, 0, 100, 100}), false);
  s.insert(kB, spec_at({10, 10, 20, 20}, kA), false);
  s.frame();
  LayoutAnim anim;
  anim.horizontal = anim.vertical = spring_spec(0.5F);
  s.set_frame_drawn(kA, {50, 0, 100, 100}, anim, {});
  for (int i = 1; i <= 5; ++i) {
    s.set_time(i / 60.0);
    const FrameOutput out = s.frame();
    const auto child = std::ranges::find_if(out.presented, [](const Presented& p) { return p.id == kB; });
    ASSERT_NE(child, out.presented.end()) << "frame " << i;
    EXPECT_NE(child->flags & kParentChanged, 0U);
    EXPECT_EQ((child->flags >> 16) & 0xFF, change_bits(kFrame)) << "the parent's frame bits";
    EXPECT_NEAR(child->rect.x, s.presented(kA)->rect.x + 10.0F, 1.0F / 64);
  }
  const auto [edges, error] = s.sampling_error();
  EXPECT_EQ(edges, 8U);
  EXPECT_LE(error, 1.0F / 128);
}

// Three generations, each sliding its own way: every node's presented edges match the exact
// edges that build on its ancestors', frame after frame, and a second reading agrees.
TEST(Scene, TheSamplingErrorOfNestedMovingNodesStaysBelowAPixelFraction) {
  constexpr NodeId kD{4};
  Scene s;
  s.insert(kA, spec_at({0, 0, 300, 300}), false);
  s.insert(kB, spec_at({10, 10, 200, 200}, kA), false);
  s.insert(kC, spec_at({5, 5, 100, 100}, kB), false);
  s.insert(kD, spec_at({40, 0, 50, 50}, kA), false);
  s.frame();
  LayoutAnim anim;
  anim.horizontal = anim.vertical = spring_spec(0.5F);
  s.set_frame_drawn(kA, {80, 0, 300, 300}, anim, {});
  s.set_frame_drawn(kB, {10, 60, 200, 200}, anim, {});
  s.set_frame_drawn(kC, {45, 5, 120, 100}, anim, {});
  for (int i = 1; i <= 8; ++i) {
    s.set_time(i / 60.0);
    (void)s.frame();
    const auto [edges, error] = s.sampling_error();
    EXPECT_EQ(edges, 16U) << "frame " << i;
    EXPECT_LE(error, 1.0F / 128) << "frame " << i;
    EXPECT_EQ(s.sampling_error(), (std::pair{edges, error})) << "frame " << i;
  }
  // Their exact edges read outside the pass are the grandchild's own, its ancestors' added.
  const auto c = s.slot(kC);
  ASSERT_TRUE(c);
  EXPECT_NEAR(s.exact_world(*c).at[0], s.presented(kC)->rect.x, 1.0F / 64);
}

// The sampling error is kept while the scene stands still: after each kind of change, read
// before the frame that presents it and after, it is what working it out again gives.
TEST(Scene, TheKeptSamplingErrorFollowsEveryKindOfChange) {
  struct Change {
    const char* what;
    std::function<void(Scene&)> make;
  };
  const auto slide = [](Scene& s) {
    LayoutAnim anim;
    anim.horizontal = anim.vertical = spring_spec(0.3F);
    s.set_frame_drawn(kB, {40.3F, 12.7F, 50.1F, 30.9F}, anim, {});
  };
  const std::vector<Change> changes{
      {"a frame set at once", [](Scene& s) { s.set_frame(kB, {20.2F, 30.6F, 40.3F, 40.1F}); }},
      {"a parent's frame set at once", [](Scene& s) { s.set_frame(kA, {5.5F, 3.3F, 200, 200}); }},
      {"a frame sliding", slide},
      {"an offset written into the store", [](Scene& s) {
         s.store.set<std::array<float, 2>>(kB, PropId{kOffset}, 0, std::array<float, 2>{3.3F, -4.1F});
       }},
      {"an offset the scene knows of, written into the store again", [](Scene& s) {
         s.store.set<std::array<float, 2>>(kB, PropId{kOffset}, 0, std::array<float, 2>{3.3F, -4.1F});
         (void)s.frame();
         (void)s.sampling_error();
         s.store.set<std::array<float, 2>>(kB, PropId{kOffset}, 0, std::array<float, 2>{-7.6F, 2.2F});
       }},
      {"a node inserted", [](Scene& s) { s.insert(kC, spec_at({1.1F, 2.2F, 10, 10}, kB), false); }},
      {"a node removed at once", [](Scene& s) { s.remove_now(*s.slot(kB)); }},
      {"the pixel scale", [](Scene& s) { s.set_pixel_scale(3.0F); }},
      {"reduced motion", [](Scene& s) { s.set_reduced_motion(true); }},
  };
  for (const Change& change : changes) {
    Scene s;
    s.insert(kA, spec_at({0.3F, 0.6F, 200, 200}), false);
    s.insert(kB, spec_at({10.1F, 10.7F, 50.2F, 30.3F}, kA), false);
    s.frame();
    // Read twice, so that the second reading is the kept one.
    (void)s.sampling_error();
    EXPECT_EQ(s.sampling_error(), s.sampling_error_afresh()) << change.what << ": at rest";
    change.make(s);
    EXPECT_EQ(s.sampling_error(), s.sampling_error_afresh()) << change.what << ": before its frame";
    for (int i = 1; i <= 30; ++i) {
      s.set_time(i / 60.0);
      EXPECT_EQ(s.sampling_error(), s.sampling_error_afresh()) << change.what << ": time " << i << " before its frame";
      (void)s.frame();
      EXPECT_EQ(s.sampling_error(), s.sampling_error_afresh()) << change.what << ": frame " << i;
    }
  }
}

TEST(Presence, PoseLanesAreClampedAsLanes) {
  PresencePose p;
  p.opacity = 1.7F;
  p.scale = 0.2F;
  EXPECT_EQ(enter_lanes(p)[0], 1.0F);
  EXPECT_FLOAT_EQ(enter_lanes(p)[1], 0.9F);
  p.wide_scale = true;
  EXPECT_FLOAT_EQ(enter_lanes(p)[1], 0.5F);
  p.scale = 3.0F;
  EXPECT_FLOAT_EQ(enter_lanes(p)[1], 1.1F);
  p.blur = 9.0F;
  EXPECT_EQ(enter_lanes(p)[6], 4.0F);
  p.offset = {0.0F, 8.0F};
  EXPECT_EQ(enter_lanes(p)[6], 0.0F);
  PresencePose exit;
  exit.opacity = 1.0F;
  EXPECT_EQ(exit_lanes(exit)[0], 0.0F);
}

TEST(Presence, AChildEntersOnlyUnderAParentFarEnoughIn) {
  for (const auto& [progress, want] : {std::pair{0.3F, 1U}, std::pair{0.7F, 0U}}) {
    Scene s;
    s.insert(kA, spec_at({0, 0, 100, 100}, std::nullopt, fade(0.5F)), true);
    s.store.set<float>(kA, PropId{kPresence}, 7, progress);
    s.insert(kB, spec_at({0, 0, 10, 10}, kA, fade(0.5F)), true);
    EXPECT_EQ(s.phase(kB)->first, want) << progress;
  }
  for (const float delay : {-1.0F, std::numeric_limits<float>::quiet_NaN()}) {
    Scene s;
    s.insert_delayed(kA, spec_at({0, 0, 10, 10}, std::nullopt, fade(0.3F)), true, delay);
    s.set_time(0.05);
    s.frame();
    EXPECT_GT(s.presented(kA)->opacity, 0.05F) << "no delay for " << delay;
  }
  EXPECT_DEATH(
      {
        Scene s;
        s.insert(NodeId{7}, spec_at({}, NodeId{3}), false);
      },
      "insert NodeId\\(7\\): parent NodeId\\(3\\) isn't in the scene");
}

TEST(Presence, RemovingAndReinsertingIsContinuous) {
  // A remove before the entrance showed anything removes at once.
  Scene s;
  s.insert_delayed(kA, spec_at({0, 0, 10, 10}, std::nullopt, fade(0.3F)), true, 1.0F);
  s.frame();
  s.remove(kA);
  EXPECT_FALSE(s.contains(kA));
  EXPECT_TRUE(in(s.frame().removed, kA));

  Transition t = fade(0.4F, 0.4F);
  t.enter_pose.offset = {0.0F, 10.0F};
  t.exit_pose.offset = {0.0F, -10.0F};
  t.exit_pose.scale = 0.9F;
  s.insert(kB, spec_at({0, 0, 50, 50}, std::nullopt, t), true);
  s.store.set<float>(kB, PropId{kPresence}, 7, 0.5F);
  s.frame();
  const auto same = [&](const char* what) {
    const Presented before = *s.presented(kB);
    s.frame();
    const Presented after = *s.presented(kB);
    EXPECT_NEAR(after.opacity, before.opacity, 0.01F) << what;
    EXPECT_NEAR(after.rect.y, before.rect.y, 1.0F / 64) << what;
    EXPECT_NEAR(after.scale_x, before.scale_x, 0.01F) << what;
  };
  s.remove(kB);
  same("remove at progress 0.5");
  s.set_transition(kB, fade(2.0F));
  EXPECT_EQ(s.node(*s.slot(kB)).transition, t) << "a leaving node keeps its transition";
  s.set_time(0.1);
  s.frame();
  s.reenter(kB);
  EXPECT_EQ(s.phase(kB)->first, 2U) << "reenter does nothing to a leaving node";
  s.insert(kB, spec_at({0, 0, 50, 50}, std::nullopt, t), true);
  EXPECT_EQ(s.phase(kB)->first, 0U);
  same("re-insert with animate");
  s.reenter(kB);
  EXPECT_EQ(s.phase(kB)->first, 0U) << "nor to an entering one";

  s.remove(kB);
  s.insert(kB, spec_at({5, 0, 50, 50}, std::nullopt, t), false);
  s.frame();
  EXPECT_EQ(s.phase(kB)->first, 1U);
  EXPECT_EQ(s.presented(kB)->opacity, 1.0F);
  EXPECT_EQ(s.presented(kB)->rect, (Rect{5, 0, 50, 50})) << "frame snapped";

  Transition next = t;
  next.exit = Spring{0.2F, 0.0F};
  s.set_transition(kB, next);
  EXPECT_EQ(s.node(*s.slot(kB)).transition.exit, next.exit) << "a present node takes its next exit";
}

TEST(Presence, CombinedMergesPoseByPose) {
  Transition slide;
  slide.enter_pose.offset = {0.0F, 8.0F};
  Transition fading;
  fading.enter_pose.opacity = 0.0F;
  fading.enter_pose.scale_origin = {0.0F, 1.0F};
  fading.enter_pose.blur = std::numeric_limits<float>::quiet_NaN();
  const Transition c = Transition::combined(slide, fading);
  EXPECT_EQ(c.enter_pose.offset, (std::array<float, 2>{0.0F, 8.0F}));
  EXPECT_EQ(c.enter_pose.opacity, 0.0F);
  EXPECT_EQ(c.enter_pose.scale_origin, fading.enter_pose.scale_origin);
  EXPECT_EQ(c.enter_pose.blur, 0.0F) << "a blur that is not a number is ignored";
  Transition scaled;
  scaled.enter_pose.scale = 0.9F;
  scaled.enter_pose.scale_origin = {0.0F, 0.0F};
  scaled.enter_pose.edge_kind = 2;
  const Transition k = Transition::combined(scaled, fading);
  EXPECT_EQ(k.enter_pose.scale_origin, (std::array<float, 2>{0.0F, 0.0F}));
  EXPECT_EQ(k.enter_pose.edge_kind, 2);
  EXPECT_EQ(Transition::combined(fading, scaled).enter_pose.edge_kind, 2) << "the second's when the first has none";
}

TEST(Travel, WidthLeadsShortensOnlyAHorizontalSpring) {
  LayoutAnim a;
  a.horizontal = spring_spec(0.5F);
  EXPECT_FLOAT_EQ(std::get<Spring>(a.width_leads().horizontal.layer).duration, 0.39F);
  LayoutAnim eased;
  eased.horizontal.layer = layer::Eased{0.5F, easing::Linear{}};
  EXPECT_EQ(std::get<layer::Eased>(eased.width_leads().horizontal.layer).duration, 0.5F);
  EXPECT_TRUE(LayoutAnim::instant().width_leads().is_instant());
}

TEST(Travel, RidersFollowAWidthChangeAtOnce) {
  Scene s;
  s.insert(kA, spec_at({0, 0, 100, 20}), false);
  s.insert(kB, spec_at({80, 0, 20, 20}, kA), false);
  s.insert(kC, spec_at({60, 0, 10, 20}, kA), false);
  s.set_ride_trailing(kB, true);
  s.set_ride_trailing(kC, true);
  LayoutAnim anim;
  anim.horizontal = anim.vertical = spring_spec(0.5F);
  s.frame();
  s.set_frame_drawn(kC, {60, 5, 10, 20}, anim, {});  // a running frame animation rides along
  s.set_time(0.1);
  s.frame();
  const float c_before = s.presented(kC)->rect.x;
  s.set_frame(kA, {0, 0, 120, 20});
  EXPECT_EQ(s.node(*s.slot(kB)).frame.x, 100.0F);
  s.frame();
  EXPECT_EQ(s.presented(kB)->rect.x, 100.0F) << "moved at once";
  EXPECT_NEAR(s.presented(kC)->rect.x, c_before + 20.0F, 1.0F / 64);
  EXPECT_EQ(s.values(*s.slot(kB), kFrame), std::nullopt) << "the shift is not animated";
}

TEST(Travel, FrameChangesSnapKeepOrAnimateEdgeByEdge) {
  Scene s;
  s.insert(kA, spec_at({0, 0, 100, 20}), false);
  s.frame();
  LayoutAnim anim;
  anim.horizontal = anim.vertical = spring_spec(0.5F);
  s.set_frame_drawn(kA, {50, 0, 100, 20}, anim, {});
  s.set_time(0.05);
  s.frame();
  // Heading within 0.001 of the new frame: the running motion stays.
  s.keep_near_targets = true;
  s.set_frame(kA, {50.0005F, 0, 100, 20});
  EXPECT_TRUE(s.store.track_running(*s.node(*s.slot(kA)).tracks[kFrame]));
  s.keep_near_targets = false;
  s.set_frame(kA, {20, 0, 100, 20});
  s.frame();
  EXPECT_EQ(s.presented(kA)->rect.x, 20.0F) << "an instant change snaps";

  // Leading and trailing edges: the leading edge is on the side the centre moves to.
  LayoutAnim edges;
  edges.edges = EdgeSpecs{spring_spec(0.05F), spring_spec(2.0F)};
  for (const float to : {60.0F, -20.0F}) {
    Scene e;
    e.insert(kA, spec_at({20, 0, 100, 20}), false);
    e.frame();
    e.set_frame_drawn(kA, {to, 0, 100, 20}, edges, {});
    e.set_time(0.3);
    e.frame();
    const Rect r = e.presented(kA)->rect;
    const float lead = to > 20.0F ? r.x + r.width : r.x;
    const float trail = to > 20.0F ? r.x : r.x + r.width;
    const float lead_to = to > 20.0F ? to + 100.0F : to;
    const float trail_to = to > 20.0F ? to : to + 100.0F;
    EXPECT_NEAR(lead, lead_to, 0.5F) << to;
    EXPECT_GT(std::abs(trail - trail_to), 5.0F) << to;
  }
}

TEST(Travel, PathsStartLandAndLead) {
  Scene s;
  s.insert(kA, spec_at({0, 0, 100, 20}), false);
  s.frame();
  LayoutAnim travel;
  travel.horizontal = travel.vertical = spring_spec(0.4F);
  travel.travel = true;
  s.set_frame_drawn(kA, {0, 0.0000001F, 100, 20}, travel, {});
  ASSERT_TRUE(s.node(*s.slot(kA)).path.active);
  std::array<float, 16> v{};
  std::array<float, 16> dv{};
  ASSERT_TRUE(s.store.sample_track(*s.node(*s.slot(kA)).tracks[kTravel], v, dv));
  EXPECT_EQ(dv[0], 0.0F) << "a start on the destination has no progress velocity";

  s.set_frame_drawn(kA, {40, 0, 100, 20}, travel, {});
  s.set_time(0.1);
  s.frame();
  const auto lead = s.path_lead(kA);
  ASSERT_TRUE(lead) << "same size, so the path leads";
  EXPECT_LT((*lead)[0], 0.0F) << "the path is behind the new place";
  s.set_frame_drawn(kA, {40, 0, 200, 20}, travel, {});
  EXPECT_FALSE(s.path_lead(kA)) << "a size change gives no lead";
  for (double t = 0.1; t < 3.0; t += 0.1) {
    s.set_time(t);
    s.frame();
  }
  EXPECT_FALSE(s.node(*s.slot(kA)).path.active) << "landed";
  EXPECT_EQ(s.presented(kA)->rect, (Rect{40, 0, 200, 20}));

  Scene r;
  r.set_reduced_motion(true);
  r.insert(kA, spec_at({0, 0, 100, 20}), false);
  r.frame();
  r.set_frame_drawn(kA, {40, 0, 100, 20}, travel, {});
  EXPECT_FALSE(r.node(*r.slot(kA)).path.active) << "reduced motion animates the frame instead";
  EXPECT_TRUE(r.node(*r.slot(kA)).tracks[kFrame]);
}


TEST(Props, AnimateSeedsFromTheBaseAndARequestThatChangesNothingTouchesNothing) {
  const support::TempDir dir;
  Scene s;
  s.set_trace(*trace::MotionTrace::create(dir.path() / "trace.jsonl", {}));
  s.insert(kA, spec_at({0, 0, 10, 10}), false);
  const curve::Anim spec = spring_spec(0.3F);
  s.animate(kA, PropId{kOpacity}, 0, spec, 1.0F);
  EXPECT_FALSE(s.store.find(kA, PropId{kOpacity})) << "at its base: no track";
  ASSERT_EQ(s.intents().size(), 1U);
  EXPECT_EQ(s.intents()[0].kind, 4U);
  EXPECT_EQ(s.intents()[0].value, 0.3F);
  s.animate(kA, PropId{kOpacity}, 0, spec, 0.5F);
  EXPECT_EQ(s.value<float>(kA, PropId{kOpacity}), 1.0F) << "seeded at the base, then moving";
  s.set_time(0.1);
  s.frame();
  const float mid = *s.value<float>(kA, PropId{kOpacity});
  EXPECT_LT(mid, 1.0F);
  EXPECT_GT(mid, 0.5F);
  s.animate(kA, PropId{200}, 0, spec, 7.0F);
  EXPECT_EQ(s.value<float>(kA, PropId{200}), 7.0F) << "a runtime property without a track jumps";
  s.animate_prop(kA, PropId{kRotation}, 0, 1.0F, 1e-6F, 0.0F);
  EXPECT_EQ(s.intents().back().value, 0.0F) << "the instant sentinel";
  s.frame();
  EXPECT_EQ(s.value<float>(kA, PropId{kRotation}), 1.0F) << "there by the next frame";
  s.animate_prop(kA, PropId{kRotation}, 0, 2.0F, 0.25F, 0.1F);
  EXPECT_EQ(s.intents().back().value, 0.25F);
}

TEST(Props, ValuesComeFromTracksOrBasesAndSetKeepsNearMotion) {
  Scene s;
  s.insert(kA, spec_at({0, 0, 10, 10}), false);
  EXPECT_FALSE((s.value<std::array<float, 2>>(kA, PropId{kTravel}))) << "travel has no base";
  EXPECT_EQ((s.value<std::array<float, 2>>(kA, PropId{kScale})), (std::array<float, 2>{1.0F, 0.0F}));
  EXPECT_EQ(s.value<Rect>(kA, PropId{kFrame}), (Rect{0, 0, 10, 10}));
  s.set(kB, PropId{kOpacity}, 0, 0.5F);
  s.store.set<float>(kB, PropId{kOpacity}, 0, 0.5F);
  EXPECT_FALSE(s.value<float>(kB, PropId{kOpacity})) << "an id outside the scene, whatever the store holds";

  s.set(kA, PropId{kScale}, 0, 1.0F);
  EXPECT_FALSE(s.store.find(kA, PropId{kScale})) << "the base value makes no track";
  s.animate(kA, PropId{kScale}, 0, spring_spec(0.5F), 2.0F);
  s.set_time(0.05);
  s.frame();
  s.keep_near_targets = true;
  s.set(kA, PropId{kScale}, 0, 2.0005F);
  EXPECT_TRUE(s.store.has_live_track(kA, PropId{kScale})) << "heading there already: left running";
  s.keep_near_targets = false;
  s.set(kA, PropId{kScale}, 0, 2.0005F);
  EXPECT_FALSE(s.store.has_live_track(kA, PropId{kScale})) << "without the flag it jumps";
  EXPECT_EQ(s.value<float>(kA, PropId{kScale}), 2.0005F);
}

TEST(Props, LandFrameLandsRunningMotionAndMovesRiders) {
  Scene s;
  s.insert(kA, spec_at({0, 0, 100, 20}), false);
  s.insert(kB, spec_at({80, 0, 20, 20}, kA), false);
  s.set_ride_trailing(kB, true);
  s.frame();
  s.land_frame(kA, {0, 0, 100, 20});
  EXPECT_FALSE(s.store.find(kA, PropId{kFrame})) << "nothing runs: nothing happens";
  LayoutAnim anim;
  anim.horizontal = anim.vertical = spring_spec(0.5F);
  s.set_frame_drawn(kA, {30, 0, 100, 20}, anim, {});
  s.set_time(0.05);
  s.frame();
  s.land_frame(kA, {30, 0, 100, 20});
  s.frame();
  EXPECT_EQ(s.presented(kA)->rect.x, 30.0F) << "a running frame motion is landed";
  s.land_frame(kA, {30, 0, 120, 20});
  s.frame();
  EXPECT_EQ(s.presented(kB)->rect.x, 130.0F) << "the rider moved by the 20 at once";
  EXPECT_TRUE(s.rests_at(kA, {30, 0, 120, 20}));
}

TEST(Props, TravelFromHandsOverPlaceRadiiAndFill) {
  const auto make = [](Scene& s) {
    InsertSpec from = spec_at({0, 0, 40, 40});
    from.radius = {20, 20, 20, 20};
    from.fill = {1, 0, 0, 1};
    s.insert(kA, from, false);
    InsertSpec to = spec_at({200, 100, 80, 30}, std::nullopt, fade(0.3F));
    to.radius = {4, 4, 4, 4};
    to.fill = {0, 0, 1, 1};
    s.insert(kB, to, false);
    s.frame();
  };
  LayoutAnim anim;
  anim.horizontal = anim.vertical = spring_spec(0.4F);
  anim.travel = true;
  Scene s;
  make(s);
  s.travel_from(kA, kB, anim, 0.0F, 0.0F);
  EXPECT_FALSE(s.contains(kA)) << "the source vanishes at once";
  s.frame();
  const Presented start = *s.presented(kB);
  EXPECT_EQ(start.rect, (Rect{0, 0, 40, 40}));
  EXPECT_EQ(start.opacity, 1.0F);
  EXPECT_EQ(start.radius[0], 20.0F);
  EXPECT_NEAR(start.fill.r, 1.0F, 1e-4);
  for (double t = 0.1; t < 3.0; t += 0.1) {
    s.set_time(t);
    s.frame();
  }
  EXPECT_EQ(s.presented(kB)->rect, (Rect{200, 100, 80, 30}));
  EXPECT_NEAR(s.presented(kB)->radius[0], 4.0F, 1e-3);
  EXPECT_NEAR(s.presented(kB)->fill.b, 1.0F, 1e-3);

  Scene r;
  make(r);
  r.set_reduced_motion(true);
  r.travel_from_rect(kB, {0, 0, 10, 10}, anim);
  EXPECT_FALSE(r.node(*r.slot(kB)).path.active) << "a rectangle travel under reduced motion changes nothing";
  r.travel_from(kA, kB, anim, 0.0F, 0.0F);
  EXPECT_EQ(r.phase(kA)->first, 2U) << "the source leaves as usual";
  EXPECT_EQ(r.phase(kB)->first, 0U) << "and the target enters plainly";
  EXPECT_FALSE(r.node(*r.slot(kB)).path.active);
}

}  // namespace
}  // namespace kivra_motion::scene
