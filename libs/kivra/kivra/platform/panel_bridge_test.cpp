// The panel bridge's registries and its hit test, which follows the panel's input region.

#include "kivra/platform/panel_bridge.hpp"

#include <gtest/gtest.h>

namespace kivra::platform::x11::panel_bridge {
namespace {

TEST(PanelBridge, TheHitTestFollowsTheInputRegionUntilTheBridgeIsDropped) {
  auto state = std::make_shared<PointerState>(nullptr, 41);
  state->set_input(OverlayInput::Regions, PointerReading{}, false, {});
  (void)state->set_regions({{20, 4, 120, 34}}, PointerReading{}, false);
  {
    auto bridge = install(40, 41, 42, state, false);
    ASSERT_TRUE(bridge) << "installing always succeeds";
    ASSERT_TRUE(source(40));
    EXPECT_EQ(source(40)->panel, 41u);
    EXPECT_FALSE(source(40)->adopted);
    struct Case {
      float x, y;
      bool taken;
    };
    for (const Case c : {Case{30, 10, true}, Case{10, 10, false}, Case{120, 10, false}, Case{30, 34, false}}) {
      EXPECT_EQ(hit_test(42, c.x, c.y), c.taken) << c.x << "," << c.y;
    }
    ASSERT_TRUE(state->local_click(30, 10, true));
    EXPECT_TRUE(hit_test(42, 10, 10)) << "a captured press takes every click";
    state->reset();
    state->set_input(OverlayInput::None, PointerReading{}, false, {});
    EXPECT_FALSE(hit_test(42, 30, 10));
    state->set_input(OverlayInput::All, PointerReading{}, false, {});
    EXPECT_TRUE(hit_test(42, 500, 500));
    EXPECT_FALSE(reattach(41)) << "no view is ever lost";
    state->set_input(OverlayInput::None, PointerReading{}, false, {});
  }
  EXPECT_FALSE(source(40)) << "dropping the bridge takes its source out";
  EXPECT_TRUE(hit_test(42, 30, 10)) << "and its pointer state: the window's own rule again";
  EXPECT_EQ(repairs(), 0u);
}

}  // namespace
}  // namespace kivra::platform::x11::panel_bridge
