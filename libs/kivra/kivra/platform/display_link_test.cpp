// The display link: its frame rules over synthetic instants, and its thread on a manual clock:
// ticks at the link's period, one wake per outstanding tick, nothing after a stop.

#include "kivra/platform/display_link.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace kivra::platform::display_link {
namespace {

using std::chrono::milliseconds;
constexpr Duration P = kDefaultPeriod;

TEST(DisplayLinkTiming, HandsOutFramesNoFasterThanTheDisplayShowsThem) {
  const Instant t0{std::chrono::seconds(100)};
  struct Case {
    const char* name;
    std::optional<Instant> presented;
    std::optional<Instant> last;
    std::optional<Instant> pending;
    NextFrame::Kind kind;
  };
  const Case cases[] = {
      {"a future target after a long pause", std::nullopt, std::nullopt, t0 + P, NextFrame::Kind::at},
      {"a target in the past draws now", std::nullopt, std::nullopt, t0 - P, NextFrame::Kind::now},
      {"a target too close to the last one waits for it", t0 - P, t0 + P / 2, t0 + P, NextFrame::Kind::wait},
      {"a present less than half a period ago waits", t0 - P / 4, std::nullopt, t0 + P, NextFrame::Kind::wait},
      {"no tick for one and a half periods draws now", t0 - P * 2, t0 - P, std::nullopt, NextFrame::Kind::now},
      {"no tick, a recent present: wait", t0 - P, t0 - P, std::nullopt, NextFrame::Kind::wait},
  };
  for (const auto& c : cases) {
    Timing timing;
    timing.presented_at = c.presented;
    timing.last_frame = c.last;
    const auto answer = timing.next_frame(c.pending, t0);
    EXPECT_EQ(answer.kind, c.kind) << c.name;
    if (c.kind == NextFrame::Kind::at) {
      EXPECT_EQ(answer.at, *c.pending) << c.name;
    }
  }
  Timing timing;
  EXPECT_TRUE(timing.defers_start(false, t0)) << "never presented: draw at once";
  EXPECT_FALSE(timing.defers_start(true, t0));
  timing.presented_at = t0 - P;
  EXPECT_FALSE(timing.defers_start(false, t0));
  EXPECT_EQ(timing.tick_after(t0), t0 + P);
  EXPECT_NEAR(timing.refresh_hz(), 60.0, 1e-4);
}

TEST(DisplayLinkThread, TicksAtItsPeriodAndWakesOncePerOutstandingTick) {
  auto clock = std::make_shared<base::ManualClock>();
  std::atomic<int> wakes{0};
  DisplayLink link(milliseconds(10), [&] { wakes.fetch_add(1); }, clock);
  EXPECT_FALSE(link.running()) << "created stopped";
  EXPECT_NEAR(link.refresh_hz(), 100.0, 1e-6) << "the output's period, not 60 Hz";
  ASSERT_TRUE(link.start());
  ASSERT_TRUE(clock->wait_for_waiters(1));
  clock->advance(milliseconds(10));
  ASSERT_TRUE(clock->wait_for_waiters(1));
  EXPECT_EQ(wakes.load(), 1);
  // A second tick before the window consumed the first wakes nobody.
  clock->advance(milliseconds(10));
  ASSERT_TRUE(clock->wait_for_waiters(1));
  EXPECT_EQ(wakes.load(), 1);
  const auto frame = link.next_frame(clock->now());
  EXPECT_EQ(frame.kind, NextFrame::Kind::at);
  EXPECT_GT(frame.at, clock->now()) << "meant for the refresh that shows it";
  clock->advance(milliseconds(10));
  ASSERT_TRUE(clock->wait_for_waiters(1));
  EXPECT_EQ(wakes.load(), 2) << "consuming the tick re-arms the wake";

  link.stop();
  EXPECT_FALSE(link.running());
  clock->advance(milliseconds(50));
  EXPECT_EQ(wakes.load(), 2) << "a stopped link is quiet";
  EXPECT_EQ(link.wakes(), 2u);
}

}  // namespace
}  // namespace kivra::platform::display_link
