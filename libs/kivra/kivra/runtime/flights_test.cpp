#include "kivra/runtime/flights.hpp"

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

TEST(Launches, AFixMeasuresVelocityOnlyBetweenPassesAndTheOffsetDiesAway) {
  Flying f;
  EXPECT_EQ(f.launches.offset_fix(f.scene, kLaunched, {100, 0}, 1), (Pair{100 * -1.0F, 0}))
      << "at travel 0 the element shows at its start";
  f.run(0.05);
  const Pair offset = f.launches.offset_fix(f.scene, kLaunched, {110, 0}, 1);
  EXPECT_NEAR(f.launches.find(kLaunched)->velocity[0], 200.0F, 1e-3F);
  EXPECT_LT(offset[0], 0.0F);
  EXPECT_GT(offset[0], -110.0F);
  (void)f.launches.offset_fix(f.scene, kLaunched, {130, 0}, 1);
  EXPECT_NEAR(f.launches.find(kLaunched)->velocity[0], 200.0F, 1e-3F) << "a second fix in one pass measures nothing";
  EXPECT_EQ(f.launches.offset_fix(f.scene, NodeId{9}, {1, 1}, 1), (Pair{0, 0})) << "a node not in flight";
}

TEST(Launches, ARestartKeepsTheDrawnPositionAndAPathlessNodeNeverSettles) {
  Flying f;
  (void)f.launches.offset_fix(f.scene, kLaunched, {100, 0}, 1);
  f.run(0.1);
  const Pair at{100, 0};
  const Pair before = f.launches.offset_fix(f.scene, kLaunched, at, 2);
  const Lead lead = f.launches.restart(f.scene, kLaunched);
  EXPECT_NEAR(lead.offset[0], before[0], 1e-4F);
  const Launched& r = *f.launches.find(kLaunched);
  EXPECT_EQ(r.start, at) << "the element flies on from where it was drawn";
  EXPECT_NEAR(r.carried[0], before[0], 1e-4F);
  EXPECT_EQ(f.launches.restart(f.scene, NodeId{9}).offset, (Pair{0, 0}));
  EXPECT_FALSE(f.launches.settled(f.scene, kLaunched, 0.5F)) << "without a travel path";
}

}  // namespace
}  // namespace kivra::runtime::flights
