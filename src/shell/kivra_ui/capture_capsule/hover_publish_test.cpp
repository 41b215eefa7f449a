// The hover step ends as the frame step does: what changed on the capsule is handed to the meter
// thread at once, and a hover report that changes nothing hands over nothing.

#include <gtest/gtest.h>

#include <limits>

#include "kivra/el/tx.hpp"
#include "kivra_ui/capture_capsule/capsule.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::capture_capsule {
namespace {

TEST(CapsuleHoverPublish, AHoverHandsTheMeterANewCounterAndARepeatedOneHandsNothing) {
  support::UiLanguageGuard language;
  CapsuleScene scene;
  scene.instant = true;
  auto& cells = *scene.meter;
  const struct {
    const char* name;
    float period;
    bool busy;
    bool hovered;
    float published;
    std::uint32_t wakes;
  } rows[] = {
      {"entering with a new counter publishes its period and wakes the idle meter", 0.5F, false, true, 0.5F, 1},
      {"leaving with a new counter raises a short period to 0.2", 0.05F, false, false, 0.2F, 2},
      {"a period that is not a number publishes 0.2", std::numeric_limits<float>::quiet_NaN(), false, true, 0.2F, 3},
      {"a busy meter gets the period but no wake", 0.7F, true, false, 0.7F, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cells.awake = row.busy;
    ++scene.surface.motion_counter;
    scene.surface.pulse_period = row.period;
    kivra::el::tx::Tx tx;
    hover(scene, row.hovered, tx);
    EXPECT_EQ(cells.pulse_period(), row.published);
    EXPECT_EQ(cells.wakes, row.wakes);
    EXPECT_EQ(scene.seen_counter, scene.surface.motion_counter);
  }

  // The same flag again: the new counter waits for the next frame step.
  cells.awake = false;
  ++scene.surface.motion_counter;
  scene.surface.pulse_period = 0.9F;
  kivra::el::tx::Tx again;
  hover(scene, false, again);
  EXPECT_EQ(cells.pulse_period(), 0.7F);
  EXPECT_EQ(cells.wakes, 3U);
  EXPECT_NE(scene.seen_counter, scene.surface.motion_counter);
  EXPECT_TRUE(again.wakes.empty());
}

}  // namespace
}  // namespace tavrin::kivra_ui::capture_capsule
