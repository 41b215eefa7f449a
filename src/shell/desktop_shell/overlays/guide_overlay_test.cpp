#include "desktop_shell/overlays/guide_overlay.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"

namespace tavrin::desktop_shell::inline overlays {
namespace {

using namespace std::chrono_literals;

// The guide host on a manual clock's main-loop timers, over a scripted desk: what each timer turn
// presents, and the timer's period.
class GuideHostTest : public ::testing::Test {
 protected:
  GuideHost& host() {
    if (!host_) {
      guide::GuideDesk desk{
          .windows = [this] { return windows_; },
          .visible_frames = [] { return std::vector<guide::Rect>{{0, 0, 1920, 1080}}; },
          .granted = [this](int) { return granted_; },
          .settings_running = [this] { return running_; },
          .open_settings = [this](int) { ++links_; },
          .reduce_motion = [this] { return reduce_motion_; },
          .pointer = [] { return guide::Point{100, 100}; },
          .app_windows = [] { return std::vector<guide::Rect>{{0, 0, 980, 760}}; },
          .app_name = "Tavrin",
          .settings_owners = {"Tavrin"},
      };
      host_.emplace(std::move(desk), timers_, [this](const GuideLook& look) { looks_.push_back(look); });
    }
    return *host_;
  }
  // Moves the clock in steps of `step` and runs the timers due after each.
  void run_for(base::Clock::duration total, base::Clock::duration step = 1ms) {
    for (base::Clock::duration gone{}; gone < total; gone += step) {
      clock_.advance(step);
      timers_.run_due();
    }
  }
  void settings_open() { windows_ = {{"Tavrin", 0, {100, 100, 980, 760}}}; }

  base::ManualClock clock_;
  kivra::platform::MainTimers timers_{clock_};
  std::optional<GuideHost> host_;
  std::vector<guide::ListedWindow> windows_;
  bool granted_ = false;
  bool running_ = true;
  bool reduce_motion_ = true;
  int links_ = 0;
  std::vector<GuideLook> looks_;
};

TEST_F(GuideHostTest, AShownGuideIsPlacedAndFollowedEveryStepUntilGranted) {
  settings_open();
  host().show(1);
  ASSERT_FALSE(looks_.empty());
  ASSERT_TRUE(looks_.back().panel);
  EXPECT_EQ(looks_.back().panel->height, 116);
  EXPECT_EQ(looks_.back().origin, (guide::Point{100 + 980 - 480 - 16, 100 + 760 - 116 - 16}));
  EXPECT_EQ(looks_.back().panel_alpha, 1);
  EXPECT_EQ(host().period(), std::optional<base::Clock::duration>(120ms));

  // The settings window moves: the next follow step, not before, moves the panel.
  windows_ = {{"Tavrin", 0, {0, 0, 980, 760}}};
  run_for(119ms);
  EXPECT_EQ(looks_.back().origin->x, 100 + 980 - 480 - 16);
  run_for(1ms);
  EXPECT_EQ(looks_.back().origin, (guide::Point{980 - 480 - 16, 760 - 116 - 16}));

  // Granted while up: gone within one step, and the timer stops.
  granted_ = true;
  run_for(120ms);
  EXPECT_FALSE(looks_.back().panel);
  EXPECT_FALSE(host().period());
  const auto presented = looks_.size();
  run_for(1s, 10ms);
  EXPECT_EQ(looks_.size(), presented) << "nothing runs once the guide has closed";
}

TEST_F(GuideHostTest, TheCardFliesInAtTheAnimationRateThenRestsInThePanel) {
  settings_open();
  reduce_motion_ = false;
  host().show(1);
  ASSERT_TRUE(looks_.back().fly_in);
  EXPECT_EQ(looks_.back().panel_alpha, 0) << "the panel fades in as the card lands";
  EXPECT_EQ(host().period(), std::optional<base::Clock::duration>(std::chrono::duration_cast<base::Clock::duration>(
                                 std::chrono::duration<double>(1.0 / 120))));
  run_for(300ms);
  ASSERT_TRUE(looks_.back().fly_in);
  const double halfway = looks_.back().panel_alpha;
  run_for(400ms);
  EXPECT_FALSE(looks_.back().fly_in) << "landed after 0.62 s";
  EXPECT_EQ(looks_.back().panel_alpha, 1);
  EXPECT_LT(halfway, 1);
  EXPECT_EQ(host().period(), std::optional<base::Clock::duration>(120ms));
}

TEST_F(GuideHostTest, AClosedSettingsWindowWaitsThenOpensTheLinkAgainAndClosingItEndsTheGuide) {
  running_ = false;
  host().show(2);
  EXPECT_EQ(links_, 1);
  EXPECT_FALSE(looks_.back().panel) << "not placed while no settings window shows";
  EXPECT_EQ(host().period(), std::optional<base::Clock::duration>(100ms)) << "the launch watch's step";
  run_for(500ms, 10ms);
  settings_open();
  run_for(100ms, 10ms);
  ASSERT_TRUE(looks_.back().panel);
  EXPECT_EQ(looks_.back().panel->height, 60);
  run_for(1300ms, 10ms);
  EXPECT_EQ(links_, 3) << "the link again 0.35 s and 1.2 s after the window appeared";
  windows_.clear();
  run_for(120ms, 10ms);
  EXPECT_FALSE(looks_.back().panel) << "an attached guide closes with the settings";
  EXPECT_FALSE(host().period());
}

TEST(GuideViews, ThePanelHoldsItsLineAndTheCardOnlyOnceItHasLanded) {
  GuideLook look;
  look.app_name = "Tavrin";
  look.panel = guide::guide_panel(1, "Tavrin");
  look.origin = guide::Point{0, 0};
  const auto keys = [](const kivra::el::El& root) {
    std::vector<std::string> out;
    for (const auto& child : root.kids) out.push_back(child.key_text.value_or(""));
    return out;
  };
  EXPECT_EQ(keys(guide_panel_view(look, false)), (std::vector<std::string>{"guide-line", "guide-card"}));
  look.fly_in = guide::FlyInFrame{};
  EXPECT_EQ(keys(guide_panel_view(look, false)), (std::vector<std::string>{"guide-line"}));
  EXPECT_EQ(keys(guide_card_view(look, true)), (std::vector<std::string>{"guide-card"}));
  look.panel = guide::guide_panel(2, "Tavrin");
  look.fly_in.reset();
  EXPECT_EQ(keys(guide_panel_view(look, false)), (std::vector<std::string>{"guide-line"})) << "the microphone has no card";
}

}  // namespace
}  // namespace tavrin::desktop_shell::overlays
