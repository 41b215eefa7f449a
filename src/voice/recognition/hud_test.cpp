#include "recognition/hud.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kivra_hud/dot_scope/tuning.hpp"

namespace tavrin::recognition::hud {
namespace {

using kivra_hud::HudUpdate;

// The shell's wake rule stands behind the link; here each wake is only counted, so that what
// the link hands on is seen.
class HudPosts : public ::testing::Test {
 protected:
  void SetUp() override {
    link_.install([this] { ++wakes_; });
  }
  void drain() {
    while (auto message = receiver_.try_recv()) drained_.push_back(*message);
  }

  std::pair<kivra_hud::HudSender, base::Receiver<HudUpdate>> channel_ = base::channel<HudUpdate>(4);
  kivra_hud::HudSender& sender_ = channel_.first;
  base::Receiver<HudUpdate>& receiver_ = channel_.second;
  MainLoopLink link_;
  int wakes_ = 0;
  std::vector<HudUpdate> drained_;
};

TEST_F(HudPosts, LevelOfABuffer) {
  const float silence[] = {0, 0, 0};
  post_level(sender_, silence, &link_);
  const float loud[] = {0.5F, -1.0F, std::numeric_limits<float>::quiet_NaN(), 0.25F};
  post_level(sender_, std::span(loud).first(2), &link_);
  post_level(sender_, std::span(loud).last(2), &link_);  // a NaN does not become the peak
  post_level(sender_, {}, &link_);
  drain();
  ASSERT_EQ(drained_.size(), 3U);
  EXPECT_EQ(drained_[0], HudUpdate::level(0, 0));
  EXPECT_FLOAT_EQ(drained_[1].rms, std::sqrt(0.625F));
  EXPECT_FLOAT_EQ(drained_[1].peak, 1.0F);
  EXPECT_FLOAT_EQ(drained_[2].peak, 0.25F);
}

// Every queued update asks the main loop's wake rule, which coalesces them (one wake-pending flag
// for the whole process, tested with the shell).
TEST_F(HudPosts, BurstWhileTheMainThreadIsBusyQueuesOneWakeUp) {
  for (int i = 0; i < 3; ++i) post(sender_, HudUpdate::level(0.1F, 0.2F), &link_);
  EXPECT_EQ(wakes_, 3);
  drain();
  EXPECT_EQ(drained_.size(), 3U);
  post(sender_, HudUpdate{HudUpdate::Kind::recording_ended}, &link_);
  EXPECT_EQ(wakes_, 4);
}

TEST_F(HudPosts, NoWakeUpWhenTheSendFailsOrTheHudIsClosed) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sender_.try_send(HudUpdate{}));
  post(sender_, HudUpdate{}, &link_);  // queue full
  EXPECT_EQ(wakes_, 0);
  while (receiver_.try_recv()) {
  }
  link_.close();
  post(sender_, HudUpdate{}, &link_);
  EXPECT_EQ(wakes_, 0);
}

TEST_F(HudPosts, WithoutAMainLoopTheWakeFlagIsClearedAgain) {
  link_.install(nullptr);
  post(sender_, HudUpdate{}, &link_);
  EXPECT_EQ(wakes_, 0);
  drain();
  EXPECT_EQ(drained_.size(), 1U);  // the update still waits for the next turn
}

// The ready-ahead runs once per start while the HUD is there: not once the HUD went away, nor
// without one installed or without a link.
TEST_F(HudPosts, TheReadyAheadRunsUntilTheHudGoes) {
  int aheads = 0;
  ahead_of_start(&link_);
  link_.install_ahead([&aheads] { ++aheads; });
  ahead_of_start(&link_);
  ahead_of_start(nullptr);
  EXPECT_EQ(aheads, 1);
  EXPECT_EQ(wakes_, 0) << "the ahead wakes nobody";
  link_.close();
  ahead_of_start(&link_);
  EXPECT_EQ(aheads, 1);
}

TEST(DotScopeTuning, KeysMatchExactly) {
  struct Case {
    const char* key;
    std::uint8_t number;
  };
  for (const Case& c : std::initializer_list<Case>{{"columns", 0},
                                                   {"width", 3},
                                                   {"processing_width", 4},
                                                   {"processing", 22},
                                                   {"island_spread", 25},
                                                   {"Width", 26},
                                                   {"width ", 26},
                                                   {"", 26},
                                                   {"sparkle", 26}}) {
    EXPECT_EQ(kivra_hud::dot_scope::field_number(c.key), c.number) << c.key;
  }
}

}  // namespace
}  // namespace tavrin::recognition::hud
