#include "kivra/platform/timers.hpp"

#include <gtest/gtest.h>

#include "kivra/platform/activation.hpp"

namespace kivra::platform {
namespace {

using std::chrono::milliseconds;

TEST(MainTimers, ARepeatingTimerThatFellBehindSkipsTheInstantsItMissed) {
  base::ManualClock clock;
  MainTimers timers(clock);
  int fired = 0;
  timers.repeat(milliseconds(100), [&] { ++fired; });
  clock.advance(milliseconds(350));
  timers.run_due();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(timers.next_due(), clock.now() + milliseconds(50));
}

TEST(MainTimers, CallbacksMayMakeAndCancelTimers) {
  base::ManualClock clock;
  MainTimers timers(clock);
  std::vector<std::string> fired;
  TimerId repeating = 0;
  repeating = timers.repeat(milliseconds(10), [&] {
    fired.push_back("repeat");
    timers.cancel(repeating);
    timers.once(milliseconds(0), [&] { fired.push_back("made by a callback"); });
  });
  clock.advance(milliseconds(10));
  timers.run_due();
  EXPECT_EQ(fired, (std::vector<std::string>{"repeat", "made by a callback"}));
  EXPECT_FALSE(timers.next_due());
}

TEST(MainTimersDeathTest, TimersAreMadeOnTheMainThreadOnly) {
  EXPECT_DEATH(
      {
        MainTimers timers;
        std::thread([&] { timers.once(milliseconds(1), [] {}); }).join();
      },
      "main-thread timers are made and cancelled on the main thread");
}

TEST(ActivationPolicy, IsRegularUntilSetAndSetOnTheMainThreadOnly) {
  EXPECT_EQ(activation_policy(), ActivationPolicy::regular);
  set_activation_policy(ActivationPolicy::accessory);
  EXPECT_EQ(activation_policy(), ActivationPolicy::accessory);
  set_activation_policy(ActivationPolicy::regular);
  EXPECT_DEATH(std::thread([] { set_activation_policy(ActivationPolicy::accessory); }).join(),
               "the activation policy is set on the main thread");
}

}  // namespace
}  // namespace kivra::platform
