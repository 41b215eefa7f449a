#include "kivra/runtime/motion/flights.hpp"

#include <gtest/gtest.h>

#include "kivra_motion/scene.hpp"
#include "kivra_motion/scene_props.hpp"

namespace kivra::runtime::flights {
namespace {

using kivra_motion::props::NodeId;
using kivra_motion::props::PropId;

constexpr NodeId kLaunched{3};

struct Flying {
  kivra_motion::scene::Scene scene;
  Launches launches;
  double t = 0.0;
  Flying() {
    scene.insert(kLaunched, kivra_motion::scene::InsertSpec{}, false);
    scene.set(kLaunched, PropId{11}, 1, std::array<float, 2>{0, 0});
    scene.animate_prop(kLaunched, PropId{11}, 1, std::array<float, 2>{1, 1}, 0.4F, 0.0F);
    launches.launched.push_back(Launched{kLaunched, {0, 0}});
  }
  void run(double dt) {
    t += dt;
    scene.set_time(t);
    scene.frame();
  }
};

TEST(Launches, AFixMeasuresVelocityOnlyBetweenSamplesOfOneArenaAndTheOffsetDiesAway) {
  Flying f;
  EXPECT_EQ(f.launches.offset_fix(f.scene, kLaunched, {100, 0}, 1), (Pair{100 * -1.0F, 0}))
      << "at progress 0 the element shows where it left";
  f.run(0.05);
  const Pair offset = f.launches.offset_fix(f.scene, kLaunched, {110, 0}, 1);
  EXPECT_NEAR(f.launches.find(kLaunched)->shift_velocity[0], 200.0F, 1e-3F);
  EXPECT_LT(offset[0], 0.0F);
  EXPECT_GT(offset[0], -110.0F);
  (void)f.launches.offset_fix(f.scene, kLaunched, {130, 0}, 1);
  EXPECT_NEAR(f.launches.find(kLaunched)->shift_velocity[0], 200.0F, 1e-3F) << "a second sample at one time measures nothing";
  f.run(0.05);
  (void)f.launches.offset_fix(f.scene, kLaunched, {500, 0}, 2);
  EXPECT_NEAR(f.launches.find(kLaunched)->shift_velocity[0], 200.0F, 1e-3F) << "nor one in another arena";
}

TEST(Launches, WithoutARecordOrASampleNothingIsDisplaced) {
  Flying f;
  const NodeId other{9};
  EXPECT_FALSE(f.launches.flying(other));
  EXPECT_TRUE(f.launches.flying(kLaunched));
  EXPECT_EQ(f.launches.lead(f.scene, other).offset, (Pair{0, 0}));
  EXPECT_EQ(f.launches.carried(f.scene, other), (Pair{0, 0}));
  EXPECT_EQ(f.launches.offset_fix(f.scene, other, {1, 1}, 1), (Pair{0, 0}));
  EXPECT_EQ(f.launches.restart(f.scene, other).offset, (Pair{0, 0}));
  // Never sampled: no displacement and no velocity, however far the launch shift lies.
  f.launches.find(kLaunched)->launch_shift = {40, 40};
  f.run(0.1);
  EXPECT_EQ(f.launches.lead(f.scene, kLaunched).offset, (Pair{0, 0}));
  EXPECT_EQ(f.launches.lead(f.scene, kLaunched).velocity, (Pair{0, 0}));
}

TEST(Launches, ARestartCarriesTheDrawnOffsetWhichFadesWithTheRestOfTheFlight) {
  Flying f;
  (void)f.launches.offset_fix(f.scene, kLaunched, {100, 0}, 1);
  f.run(0.1);
  const Pair before = f.launches.offset_fix(f.scene, kLaunched, {100, 0}, 1);
  const Lead lead = f.launches.restart(f.scene, kLaunched);
  EXPECT_NEAR(lead.offset[0], before[0], 1e-4F);
  Launched& r = *f.launches.find(kLaunched);
  EXPECT_EQ(r.launch_shift, (Pair{100, 0})) << "measured again from where it was drawn";
  EXPECT_NEAR(r.carried_offset[0], before[0], 1e-4F);
  EXPECT_NEAR(f.launches.carried(f.scene, kLaunched)[0], before[0], 1e-4F) << "all of it right after the restart";
  // With nothing left to go on an axis at the restart, that axis carries nothing.
  r.carried_offset = {1000, 1000};
  r.carried_left = {1e-4F, 0.5F};
  EXPECT_EQ(f.launches.carried(f.scene, kLaunched)[0], 0.0F);
  EXPECT_GT(f.launches.carried(f.scene, kLaunched)[1], 0.0F);
  // At progress 1 the displacement is gone, whatever the scroll did meanwhile.
  f.scene.set(kLaunched, PropId{11}, 1, std::array<float, 2>{1, 1});
  r.last_shift = {-300, 500};
  EXPECT_EQ(f.launches.lead(f.scene, kLaunched).offset, (Pair{0, 0}));
}

TEST(Launches, KeepDropsTheRecordsOfNodesThatNoLongerFly) {
  Launches l;
  l.launched = {Launched{NodeId{1}}, Launched{NodeId{2}}, Launched{NodeId{3}}};
  std::vector<Flight> list;
  register_flight(list, NodeId{3}, {});
  register_flight(list, NodeId{1}, {1, 2, 3, 4});
  register_flight(list, NodeId{3}, {5, 6, 7, 8});
  ASSERT_EQ(list.size(), 2U) << "one entry a node";
  EXPECT_EQ(list.back(), (Flight{NodeId{3}, {5, 6, 7, 8}})) << "the newest last";
  l.keep(list);
  ASSERT_EQ(l.launched.size(), 2U);
  EXPECT_EQ(l.launched[0].node, NodeId{1}) << "in their order";
  l.keep({});
  EXPECT_TRUE(l.launched.empty());
}

TEST(Flights, ALeadOfAQuarterDevicePixelCountsAsLanded) {
  struct Case {
    float pixel_scale;
    float shift;  // the launch lead is half of it, at progress 0.5
    bool landed;
  };
  const Case cases[] = {{2.0F, 0.25F, true}, {2.0F, 0.2502F, false}, {0.5F, 0.5F, true}, {0.5F, 0.5004F, false}};
  for (const Case& c : cases) {
    kivra_motion::scene::Scene scene;
    kivra_motion::scene::InsertSpec spec;
    spec.frame = {10, 20, 30, 40};
    scene.insert(kLaunched, spec, false);
    // A travel path that starts on the node's own frame leads by nothing; the launch does the rest.
    scene.travel_from_rect(kLaunched, {10, 20, 30, 40},
                           kivra_motion::scene::LayoutAnim{kivra_motion::scene::spring_spec(0.4F, 0.0F),
                                                           kivra_motion::scene::spring_spec(0.4F, 0.0F)});
    scene.set(kLaunched, PropId{11}, 1, std::array<float, 2>{0.5F, 0.5F});
    Launches launches;
    Launched r{kLaunched, {c.shift, 0}};
    r.sampled = 1;
    launches.launched.push_back(r);
    std::vector<Flight> list{{kLaunched, {10, 20, 30, 40}}, {NodeId{77}, {}}};
    const auto landed_now = landed(list, launches, scene, c.pixel_scale);
    EXPECT_EQ(landed_now.size(), c.landed ? 1U : 0U) << c.pixel_scale << " " << c.shift << " (a pathless entry never)";
    EXPECT_EQ(any_in_air(list, launches, scene, c.pixel_scale), !c.landed);
  }
}

}  // namespace
}  // namespace kivra::runtime::flights
