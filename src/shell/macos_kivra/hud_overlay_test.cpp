#include "macos_kivra/hud_overlay.hpp"

#include <gtest/gtest.h>

namespace tavrin::macos_kivra {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using K = kivra_hud::HudUpdate::Kind;

TEST(HudOverlay, ShowsWhileDictatingAndHidesAfterTheOutcomesHold) {
  const struct {
    const char* name;
    kivra_hud::HudUpdate update;
    int at_ms;
    bool show;
    nanoseconds hide_after;
  } steps[] = {
      {"recording shows", {K::recording_started}, 0, true, nanoseconds::max()},
      {"processing keeps it", kivra_hud::HudUpdate::job(K::job_queued, 1), 1000, true, nanoseconds::max()},
      {"done waits out the 200 ms, then holds", kivra_hud::HudUpdate::job(K::job_finished, 1), 1050, true,
       milliseconds(150 + 240)},
      {"a new recording shows again", {K::recording_started}, 2000, true, nanoseconds::max()},
      {"a failed recording holds 600 ms", {K::failed}, 2500, true, milliseconds(600)},
      {"a cancel hides at once", {K::recording_cancelled}, 3000, false, nanoseconds::zero()},
  };
  HudScene scene{kivra_hud::Hud::fresh({}, kivra_hud::Instant{})};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const auto v = apply_to_scene(scene, s.update, kivra_hud::Instant{} + milliseconds(s.at_ms));
    EXPECT_EQ(v.show, s.show);
    EXPECT_EQ(v.hide_after, s.hide_after);
    EXPECT_EQ(scene.shown, s.show);
  }
}

}  // namespace
}  // namespace tavrin::macos_kivra
