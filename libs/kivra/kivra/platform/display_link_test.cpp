// The display link: its frame rules over synthetic instants, and its thread on a manual clock:
// ticks at the link's period, one wake per outstanding tick, nothing after a stop.

#include "kivra/platform/display_link.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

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
      {"a past target 3P/2 after a present draws now", t0 - P * 3 / 2, std::nullopt, t0 - P, NextFrame::Kind::now},
      {"a past target sooner after a present waits", t0 - P, std::nullopt, t0 - P / 2, NextFrame::Kind::wait},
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
  DisplayLink link(milliseconds(10), [&] { wakes.fetch_add(1); }, Services{clock, {}});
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

// A window whose display is scripted; counts how often the link asked whether there is one.
class FakeWindow final : public LinkWindow {
 public:
  bool any = true;
  std::optional<Display> shown;
  int asked = 0;
  bool has_display() override {
    ++asked;
    return any;
  }
  std::optional<Display> display() override { return shown; }
};

TEST(DisplayLinkDisplay, ABuiltInDisplayInLowPowerModeIsCappedAtSixtyHertz) {
  struct Case {
    const char* name;
    bool builtin;
    bool low_power;
    double hz;
    Duration tick;
  };
  const Case cases[] = {
      {"built-in, power saver", true, true, 60.0000024, Duration(16'666'666)},
      {"external, power saver", false, true, 1e9 / 8'333'333, Duration(8'333'333)},
      {"built-in, balanced", true, false, 1e9 / 8'333'333, Duration(8'333'333)},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    window.shown = Display{1, Duration(8'333'333), c.builtin};
    auto link = DisplayLink::create(window, [] {}, Services{base::shared_steady_clock(), [&] { return c.low_power; }});
    ASSERT_TRUE(link) << c.name;
    EXPECT_NEAR(link->refresh_hz(), c.hz, 1e-6) << c.name;
    const Instant t0{std::chrono::seconds(5)};
    EXPECT_EQ(link->tick_after(t0), t0 + c.tick) << c.name;
    EXPECT_EQ(link->display(), 1u) << c.name;
  }
  // A display without timing keeps 60 Hz; a window without a display unbinds the link.
  FakeWindow window;
  window.shown = Display{2, std::nullopt, false};
  auto link = DisplayLink::create(window, [] {});
  ASSERT_TRUE(link);
  EXPECT_EQ(link->period(), kDefaultPeriod);
  window.shown.reset();
  link->update_display(window);
  EXPECT_EQ(link->display(), std::nullopt);
}

TEST(DisplayLinkFailures, RetriesAtMostOnceASecondAndAnnounceTheOutageOnce) {
  forget_failures();
  auto clock = std::make_shared<base::ManualClock>();
  const Services services{clock, {}};
  FakeWindow window;
  window.any = false;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(DisplayLink::create(window, [] {}, services));
  EXPECT_EQ(pacing(nullptr, false).first.text(), "display link failed (-6661)");
  clock->advance(milliseconds(500));
  EXPECT_FALSE(DisplayLink::retry(window, [] {}, services));
  EXPECT_EQ(window.asked, 1) << "half a second after a failure nothing is tried";
  clock->advance(milliseconds(500));
  EXPECT_FALSE(DisplayLink::retry(window, [] {}, services));
  EXPECT_EQ(window.asked, 2) << "a second after it, again";
  clock->advance(milliseconds(1000));
  EXPECT_FALSE(DisplayLink::retry(window, [] {}, services));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "display link creation failed: -6661\n");

  window.any = true;
  clock->advance(milliseconds(1000));
  testing::internal::CaptureStderr();
  auto link = DisplayLink::retry(window, [] {}, services);
  EXPECT_TRUE(link);
  auto second = DisplayLink::create(window, [] {}, services);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "display link created once a display woke\n");
  const auto [paced, code] = pacing(nullptr, true);
  EXPECT_EQ(paced.text(), "unpaced") << "a success clears the failure";
  EXPECT_EQ(code, kNoDisplay) << "the last code is kept";
  EXPECT_EQ(pacing(link.get(), false).first.text(), "idle");
  forget_failures();
}

}  // namespace
}  // namespace kivra::platform::display_link
