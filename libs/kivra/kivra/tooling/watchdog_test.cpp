// The interaction watchdog: its summary of a frame's samples, the symbols it names frames by,
// and its samples of a spinning, a sleeping and an unwatched thread.

#include "kivra/tooling/watchdog.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

// A function of the test program with external linkage, which the dynamic linker can name.
void watchdog_test_own_function();
void watchdog_test_own_function() { std::this_thread::yield(); }

namespace kivra::tooling::interaction::watchdog {
namespace {

using namespace std::chrono_literals;

stack::Frame frame(const char* name, bool own) { return stack::Frame{std::make_shared<const std::string>(name), own}; }

Sampled sampled(std::vector<stack::Frame> frames, std::uint64_t cpu_us = 0, std::uint64_t at_ns = 1, bool waiting = false) {
  return Sampled{std::move(frames), cpu_us, at_ns, waiting};
}

TEST(WatchdogStacks, TheSummaryCountsTopFramesAndSharesCpuOverWallTime) {
  EXPECT_FALSE(Stacks::of({}));
  const std::vector<Sampled> two = {sampled({frame("a", true)}, 1000, 1, false),
                                    sampled({frame("a", true)}, 4000, 4'000'001, true)};
  const auto share = Stacks::of(two);
  ASSERT_TRUE(share);
  ASSERT_TRUE(share->cpu_share);
  EXPECT_DOUBLE_EQ(*share->cpu_share, 0.75);
  EXPECT_EQ(share->count, 2U);
  EXPECT_EQ(share->waiting, 1U);

  // The top frame is the innermost own one, else the innermost.
  const std::vector<Sampled> five = {
      sampled({frame("libc", false), frame("a", true), frame("main", true)}),
      sampled({frame("b", false)}),
      sampled({frame("a", true), frame("caller", true)}),
      sampled({frame("b", false), frame("other", false)}),
      sampled({frame("c", true)}),
      sampled({}),
  };
  const auto hot = Stacks::of(five);
  ASSERT_TRUE(hot);
  EXPECT_EQ(hot->hot, (std::vector<std::pair<std::string, std::uint32_t>>{{"a", 2}, {"b", 2}, {"c", 1}}));
  EXPECT_EQ(hot->stack, (std::vector<std::string>{"libc", "a", "main"})) << "the first sample topped by a";
  EXPECT_EQ(hot->count, 6U);
  EXPECT_FALSE(hot->cpu_share) << "no time passed between the first and the last";
}


TEST(WatchdogSymbols, FramesAreNamedByTheirSymbolsAndTheirImage) {
  const auto own = stack::symbolize(reinterpret_cast<std::uintptr_t>(&watchdog_test_own_function), true);
  EXPECT_NE(own.name->find("watchdog_test_own_function()"), std::string::npos) << *own.name;
  EXPECT_TRUE(own.own);
  const auto libc = stack::symbolize(reinterpret_cast<std::uintptr_t>(&::getpid), true);
  EXPECT_TRUE(libc.name->ends_with(" (libc)")) << *libc.name;
  EXPECT_FALSE(libc.own);
  const auto nothing = stack::symbolize(0x1234, false);
  EXPECT_EQ(*nothing.name, "0x1233") << "a return address points behind its call";
  EXPECT_FALSE(nothing.own);
  const auto lettered = stack::symbolize(0xABCDEF, true);
  EXPECT_EQ(*lettered.name, "0xabcdef") << "lower-case digits";
  EXPECT_FALSE(lettered.own);

  EXPECT_EQ(stack::frame_name("_ZN5kivra3fooEv"), "kivra::foo()");
  EXPECT_EQ(stack::frame_name("plain_c"), "plain_c");
  const std::string long_name = stack::frame_name(std::string(200, 'x'));
  EXPECT_EQ(long_name, std::string(157, 'x') + "...");
  EXPECT_TRUE(stack::is_library_frame("std::sort"));
  EXPECT_FALSE(stack::is_library_frame("std:"));
  EXPECT_FALSE(stack::is_library_frame("kivra::x"));
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kHeldSignals = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kHeldSignals = true;
#else
constexpr bool kHeldSignals = false;
#endif
#else
constexpr bool kHeldSignals = false;
#endif

void spin(std::chrono::microseconds length) {
  const auto until = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// The samples are taken on the thread that armed first: the test's main thread.
TEST(WatchdogSampling, ASlowFrameIsSampledEvery4MsFrom12MsAndAFastOneNever) {
  if (kHeldSignals) GTEST_SKIP() << "ThreadSanitizer holds the sampling signal back";
  mac::arm();
  spin(10ms);
  EXPECT_FALSE(mac::disarm()) << "a 10-ms frame";

  mac::arm();
  spin(30ms);
  const auto slow = mac::disarm();
  ASSERT_TRUE(slow) << "a 30-ms frame";
  EXPECT_GE(slow->count, 2U);
  EXPECT_LE(slow->count, 6U) << "at about 12, 16, 20, 24 and 28 ms";
  EXPECT_EQ(slow->waiting, 0U) << "it spins";
  ASSERT_TRUE(slow->cpu_share);
  EXPECT_GT(*slow->cpu_share, 0.3);
  ASSERT_FALSE(slow->hot.empty());

  mac::arm();
  mac::hurry();
  spin(9ms);
  const auto hurried = mac::disarm();
  ASSERT_TRUE(hurried) << "after a hurry the first sample comes at about 4 ms";
  EXPECT_LE(hurried->count, 2U) << "at about 4 and 8 ms";

  mac::arm();
  std::this_thread::sleep_for(30ms);
  const auto asleep = mac::disarm();
  ASSERT_TRUE(asleep);
  EXPECT_GE(asleep->count, 2U);
  EXPECT_EQ(asleep->waiting, asleep->count) << "a sleeping thread waits";
}

TEST(WatchdogSampling, AnotherThreadNeitherArmsNorDisarms) {
  if (kHeldSignals) GTEST_SKIP() << "ThreadSanitizer holds the sampling signal back";
  mac::arm();  // the main thread is the watched one
  (void)mac::disarm();
  std::optional<Stacks> other;
  std::thread([&] {
    mac::arm();
    mac::hurry();
    spin(30ms);
    other = mac::disarm();
  }).join();
  EXPECT_FALSE(other);
}

}  // namespace
}  // namespace kivra::tooling::interaction::watchdog
