#include "kivra/runtime/motion/drivers.hpp"

#include <gtest/gtest.h>

#include "kivra/render/color_scene.hpp"
#include "kivra_motion/scene.hpp"
#include "support/temp_dir.hpp"

namespace kivra::runtime::drivers {
namespace {

namespace scene = kivra_motion::scene;
using kivra_motion::props::NodeId;
using kivra_motion::props::PropId;

constexpr NodeId kNode{9};
constexpr PropId kScale{89};
constexpr PropId kFill{64};

class Drivers : public ::testing::Test {
 protected:
  Drivers() {
    s.insert(kNode, scene::InsertSpec{}, false);
    s.set_trace(*kivra_motion::trace::MotionTrace::create(dir.path() / "trace.jsonl", {}));
  }
  // Advances the scene's clock and frame by `dt`.
  void run(double dt) {
    t += dt;
    s.set_time(t);
    s.frame();
  }
  support::TempDir dir;
  scene::Scene s;
  double t = 0.0;
};

TEST_F(Drivers, AnimateFromStartsAtItsStartAndSkipsWhatNeedNotMove) {
  animate_from(s, kNode, 89, 1, true, std::nullopt, 0.5F, 1.0F, 0.3F, 0.0F);
  EXPECT_EQ(s.value<float>(kNode, kScale), 0.5F) << "a snap jumps";
  EXPECT_TRUE(s.intents().empty()) << "and records no intent";

  const NodeId fresh{10};
  s.insert(fresh, scene::InsertSpec{}, false);
  animate_from(s, fresh, 89, 1, false, std::nullopt, 1.3F, 1.0F, 0.3F, 0.0F);
  EXPECT_EQ(s.value<float>(fresh, kScale), 1.0F) << "it starts from start";
  EXPECT_TRUE(s.store.has_live_track(fresh, kScale));
  run(0.05);
  const float early = *s.value<float>(fresh, kScale);
  EXPECT_GT(early, 1.0F);
  EXPECT_LT(early, 1.3F);
  const std::size_t intents = s.intents().size();
  animate_from(s, fresh, 89, 1, false, std::nullopt, 1.3F, 1.0F, 0.3F, 0.0F);
  EXPECT_EQ(s.intents().size(), intents) << "already heading for 1.3: nothing happens";
  run(0.05);
  EXPECT_GT(*s.value<float>(fresh, kScale), early) << "and the motion goes on";
}

TEST_F(Drivers, AColourGetsATrackOnlyWhenItMustMove) {
  const color::Color red{1, 0, 0, 1};
  const color::Color blue{0, 0, 1, 1};
  struct Case {
    const char* what;
    std::optional<color::Color> start;
    bool snap;
  };
  const NodeId ids[] = {NodeId{20}, NodeId{21}, NodeId{22}};
  const Case cases[] = {{"no start and no track", std::nullopt, false},
                        {"a start equal to the target and no track", blue, false},
                        {"a differing start, no track and snap", red, true}};
  for (std::size_t k = 0; k < 3; ++k) {
    s.insert(ids[k], scene::InsertSpec{}, false);
    animate_color_from(s, ids[k], 64, cases[k].start, blue, cases[k].snap, 0.3F, 0.0F);
    EXPECT_FALSE(s.store.find(ids[k], kFill).has_value()) << cases[k].what;
  }
  animate_color_from(s, kNode, 64, red, blue, false, 0.3F, 0.0F);
  EXPECT_TRUE(s.store.has_live_track(kNode, kFill)) << "a start that differs moves";
  run(0.05);
  const color::Color between = *s.value<color::Color>(kNode, kFill);
  EXPECT_GT(between.r, 0.01F);
  EXPECT_GT(between.b, 0.01F);
  animate_color_from(s, kNode, 64, red, red, true, 0.3F, 0.0F);
  const color::Color landed = *s.value<color::Color>(kNode, kFill);
  EXPECT_NEAR(landed.r, 1.0F, 1e-5F) << "with a track, a snap lands at once";
  EXPECT_NEAR(landed.b, 0.0F, 1e-5F);
  EXPECT_FALSE(s.store.has_live_track(kNode, kFill));
}

TEST_F(Drivers, LiveValuesAreConditionedAndFallsTakeTheSecondTiming) {
  using live::Lanes;
  using live::Read;
  std::optional<live::Timing> none;
  const auto set = [](float v) { return Read{Read::Kind::set, {v, 0, 0, 0}, {}, 0.0}; };
  live::drive_scene_prop(s, kNode, 0, 3, Lanes::unit, none, std::nullopt, set(1.4F));
  EXPECT_EQ(s.value<float>(kNode, PropId{0}), 1.0F) << "a live opacity of 1.4 shows as 1";
  live::drive_scene_prop(s, kNode, 5, 4, Lanes::non_negative, none, std::nullopt, set(-2.0F));
  EXPECT_EQ(s.value<float>(kNode, PropId{5}), 0.0F) << "a live blur of -2 shows as 0";
  live::drive_scene_prop(s, kNode, 3, 1, Lanes::non_negative, none, std::nullopt, set(0.5F));
  EXPECT_EQ(s.value<float>(kNode, PropId{3}), 0.5F) << "a live scale is one lane";

  // Opacity from 0.8: the fall to 0.2 takes the short second timing, the rise back the first.
  live::drive_scene_prop(s, kNode, 0, 3, Lanes::unit, none, std::nullopt, set(0.8F));
  const live::Timing slow{0.6F, 0.0F};
  const live::Timing fast{0.05F, 0.0F};
  std::optional<live::Timing> timing = slow;
  live::drive_scene_prop(s, kNode, 0, 3, Lanes::unit, timing, fast, Read{Read::Kind::animate, {0.2F}, {}, 0.0});
  EXPECT_EQ(timing->duration, fast.duration) << "the fall took the second timing into the copy";
  run(0.1);
  EXPECT_NEAR(*s.value<float>(kNode, PropId{0}), 0.2F, 0.01F);
  timing = slow;
  live::drive_scene_prop(s, kNode, 0, 3, Lanes::unit, timing, fast, Read{Read::Kind::animate, {0.8F}, {}, 0.0});
  EXPECT_EQ(timing->duration, slow.duration);
  run(0.1);
  EXPECT_LT(*s.value<float>(kNode, PropId{0}), 0.7F) << "the rise moves on the slow timing";
}

TEST_F(Drivers, APulseMovesToItsFirstValueThenToItsSecond) {
  using live::Read;
  std::optional<live::Timing> none;
  const Read pulse{Read::Kind::pulse, {0.9F}, {0.3F}, 0.0};
  live::drive_scene_prop(s, kNode, 0, 3, live::Lanes::unit, none, std::nullopt, pulse);
  EXPECT_EQ(s.value<float>(kNode, PropId{0}), 0.9F) << "without a timing a pulse shows its second value";

  // From 0.5, a pulse up to 1 and then down to 0 with a delay of 0: in the first 0.0001 s the
  // value still heads up.
  const NodeId other{11};
  s.insert(other, scene::InsertSpec{}, false);
  s.set(other, PropId{0}, 3, 0.5F);
  run(0.01);
  std::optional<live::Timing> timing = live::Timing{0.2F, 0.0F};
  live::drive_scene_prop(s, other, 0, 3, live::Lanes::unit, timing, std::nullopt, Read{Read::Kind::pulse, {0.0F}, {1.0F}, 0.0});
  run(0.00005);
  const auto early = s.store.velocity_now(other, PropId{0});
  ASSERT_TRUE(early);
  EXPECT_GT((*early)[0], 0.0F) << "the first move runs before the second";
  for (int k = 0; k < 100; ++k) run(0.01);
  EXPECT_NEAR(*s.value<float>(other, PropId{0}), 0.0F, 1e-3F) << "and the second lands";
}

TEST_F(Drivers, AStillNodeIsReusedOnlyWhenEveryConditionHolds) {
  run(0.0);
  const ReuseRecord base{kNode, {0, 0, 10, 10}, false, false, std::nullopt, 7};
  std::unordered_map<NodeId, SwapRecord, kivra_motion::props::NodeIdHash> swaps{{kNode, SwapRecord{0, 7}}};
  const NodeId moved[] = {kNode};
  const NodeId elsewhere[] = {NodeId{99}};
  ReuseLists lists{elsewhere, elsewhere, &swaps};
  EXPECT_TRUE(still_for_reuse(s, base, base, true, lists));
  struct Case {
    const char* what;
    void (*change)(ReuseRecord& now, ReuseRecord& before, ReuseLists& l, std::span<const NodeId> moved);
  };
  const Case cases[] = {
      {"another node", [](ReuseRecord& n, ReuseRecord&, ReuseLists&, auto) { n.id = NodeId{10}; }},
      {"another box", [](ReuseRecord& n, ReuseRecord&, ReuseLists&, auto) { n.box[2] = 11; }},
      {"a resting group", [](ReuseRecord&, ReuseRecord& b, ReuseLists&, auto) { b.group_rest = true; }},
      {"cold parts", [](ReuseRecord& n, ReuseRecord&, ReuseLists&, auto) { n.cold_parts = true; }},
      {"a travel started", [](ReuseRecord&, ReuseRecord&, ReuseLists& l, auto m) { l.travel_started = m; }},
      {"a new pixel ratio", [](ReuseRecord&, ReuseRecord&, ReuseLists& l, auto m) { l.ratio_changed = m; }},
      {"a swap of another layout", [](ReuseRecord& n, ReuseRecord&, ReuseLists&, auto) {
         n.swap_duration = 0.2F;
         n.layout_identity = 8;
       }},
  };
  for (const Case& c : cases) {
    ReuseRecord now = base;
    ReuseRecord before = base;
    ReuseLists l = lists;
    c.change(now, before, l, std::span<const NodeId>(moved));
    EXPECT_FALSE(still_for_reuse(s, now, before, true, l)) << c.what;
  }
  const NodeId absent{12};
  EXPECT_FALSE(still_for_reuse(s, ReuseRecord{absent}, ReuseRecord{absent}, false, lists)) << "not in the scene";
  s.animate_prop(kNode, PropId{0}, 3, 0.5F, 0.3F, 0.0F);
  EXPECT_FALSE(still_for_reuse(s, base, base, true, lists)) << "animating";
  EXPECT_TRUE(still_for_reuse(s, base, base, false, lists)) << "unless motion is not checked";

  EXPECT_TRUE(swap_settled(lists, kNode, -1.0F, 1)) << "no swap";
  EXPECT_FALSE(swap_settled(lists, NodeId{40}, 0.2F, 7)) << "no record";
  swaps[kNode].pending = 1;
  EXPECT_FALSE(swap_settled(lists, kNode, 0.2F, 7)) << "pending entries";
  swaps[kNode].pending = 0;
  EXPECT_TRUE(swap_settled(lists, kNode, 0.2F, 7));
}

}  // namespace
}  // namespace kivra::runtime::drivers
