#include "kivra_ui/hud_lab.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "kivra_ui/scratch_window_test.hpp"

namespace tavrin::kivra_ui::hud_lab {
namespace {

TEST(HudLabSlider, DrawsTheFillToTheKnobsMiddleWithThePositionClamped) {
  const struct {
    float position;
    float fill;
    float knob;
  } cases[] = {{0, 7, 0}, {1, 200 - 7, 200 - 14}, {1.3f, 200 - 7, 200 - 14}, {-1, 7, 0}, {0.5f, 100, 93}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    const auto g = slider_geometry(200, c.position);
    EXPECT_FLOAT_EQ(g.fill_width, c.fill);
    EXPECT_FLOAT_EQ(g.knob_x, c.knob);
  }
}

class HudLabControls : public ScratchWindowTest {
 protected:
  std::size_t tunings() const {
    return static_cast<std::size_t>(std::count_if(hosts_.window->log.begin(), hosts_.window->log.end(),
                                                  [](const host::HostRequest& r) { return r.kind == host::HUD_TUNING; }));
  }
};

TEST_F(HudLabControls, AChoiceAlreadySetSendsNothingAndOtherChoicesSendTheTuning) {
  auto state = attached();
  state.hud_lab.copied = true;
  set_processing(state, 1);  // flow, the default
  EXPECT_EQ(tunings(), 0u);
  EXPECT_TRUE(state.hud_lab.copied) << "the flags stay";
  set_processing(state, 2);
  set_placement(state, 2);
  EXPECT_EQ(state.hud_lab.tuning.processing, kivra_hud::dot_scope::ProcessingStyle::pulse);
  EXPECT_EQ(state.hud_lab.tuning.placement, kivra_hud::dot_scope::Placement::notch);
  ASSERT_EQ(tunings(), 2u);
  EXPECT_FALSE(state.hud_lab.copied);
  EXPECT_EQ(hosts_.window->log.back().text, kivra_hud::dot_scope::to_json(state.hud_lab.tuning));
  EXPECT_EQ(kivra_hud::dot_scope::load(), state.hud_lab.tuning) << "the current tuning is replaced";
  kivra_hud::dot_scope::replace_current({});
}

TEST_F(HudLabControls, ThePretendNotchToggledTwiceRestoresTheTuningAndSendsTwice) {
  auto state = attached();
  const auto before = state.hud_lab.tuning;
  toggle_pretend_notch(state);
  EXPECT_TRUE(state.hud_lab.tuning.pretend_notch);
  toggle_pretend_notch(state);
  EXPECT_EQ(state.hud_lab.tuning, before);
  EXPECT_EQ(tunings(), 2u);
  kivra_hud::dot_scope::replace_current({});
}

TEST_F(HudLabControls, OnlyASaveTheHostTookReadsAsSaved) {
  auto state = attached();
  save(state);
  EXPECT_TRUE(state.hud_lab.saved);
  ASSERT_FALSE(hosts_.window->log.empty());
  EXPECT_EQ(hosts_.window->log.back().kind, host::HUD_SAVE);
  EXPECT_EQ(hosts_.window->log.back().text, kivra_hud::dot_scope::to_json({}) + "\n");

  hosts_.window->refusals[host::HUD_SAVE] = "Is a directory";
  save(state);
  EXPECT_FALSE(state.hud_lab.saved) << "a failed save reads Save";
  EXPECT_EQ(state.save_failure, "Is a directory");

  auto preview = DesktopWindowState::preview();
  save(preview);
  EXPECT_FALSE(preview.hud_lab.saved) << "without a host the save is dropped";
}

}  // namespace
}  // namespace tavrin::kivra_ui::hud_lab
