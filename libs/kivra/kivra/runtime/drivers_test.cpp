#include "kivra/runtime/drivers.hpp"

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

}  // namespace
}  // namespace kivra::runtime::drivers
