#include <gtest/gtest.h>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

#include <thread>

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

el::El idle_window(Recording&) { return el::group().child(el::text("Idle").key("label")); }

// A harness that has built and has nothing left to do.
struct Settled {
  Harness<Recording> h{Recording{}, idle_window};
  Settled() { h.advance(0.0); }
  RuntimeCore& r() { return h.runtime(); }
};

// The chosen families belong to the thread: the case runs on its own, so that no other test's
// windows see its choice.
TEST(IdleTick, AWindowBehindTheChosenFamiliesHasWorkUntilItsNextFrameFollowsThem) {
  std::jthread([] {
    Harness<Recording> h{Recording{}, idle_window};
    h.runtime().set_text_system(std::make_shared<text::TextSystem>(std::span<const text::FontData>{},
                                                          text::families::Pair{"Inter", "Inter"}));
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    EXPECT_TRUE(r.is_idle());
    text::families::choose_families("Inter", "DejaVu Sans Mono");
    EXPECT_FALSE(r.is_idle());
    EXPECT_EQ(FrameSteps::idle_tick(r), 2);
    h.advance(0.01);
    EXPECT_EQ(r.layout().text->families().secondary, "DejaVu Sans Mono");
    EXPECT_TRUE(r.is_idle());
  });
}

TEST(IdleTick, APendingDragOutOutcomeKeepsTheWindowAwakeUntilAStepDrainsIt) {
  Settled s;
  EXPECT_EQ(FrameSteps::idle_tick(s.r()), 0);
  s.r().pointer().drag_out_outcomes->push_back(action::DragOutEnd{"label", {}});
  EXPECT_EQ(FrameSteps::idle_tick(s.r()), 2);
  EXPECT_FALSE(s.r().is_idle());
  s.h.advance(0.01);
  EXPECT_TRUE(s.r().is_idle());
}

TEST(IdleTick, ADueWakeAsksForAFrameAndTheNextCatchUpConsumesIt) {
  Settled s;
  test_access(s.r()).clock().wakes = {test_access(s.r()).clock().now};
  EXPECT_EQ(FrameSteps::idle_tick(s.r()), 2);
  EXPECT_FALSE(s.r().catch_up());
  EXPECT_TRUE(s.r().clock().wakes.empty());
}

TEST(IdleTick, AZeroWakeFromTheTickHookAsksForAFrameSoon) {
  struct Case {
    const char* name;
    bool zero_wake;
    int expected;
  };
  const Case cases[] = {{"a zero wake: a frame soon", true, 1}, {"nothing asked: may sleep", false, 0}};
  for (const Case& c : cases) {
    Settled s;
    s.r().set_tick_hook([&c](double, states::States&, el::tx::Tx& tx) {
      if (c.zero_wake) tx.wake_after(std::chrono::nanoseconds(0));
      return false;
    });
    EXPECT_EQ(FrameSteps::idle_tick(s.r()), c.expected) << c.name;
  }
}

TEST(Tick, AQuietHookLeavesTickFalseAndAChangeAsksForAFrame) {
  Settled s;
  EXPECT_FALSE(s.r().tick()) << "no hook";
  s.r().set_tick_hook([](double, states::States&, el::tx::Tx&) { return false; });
  EXPECT_FALSE(s.r().tick());
  EXPECT_FALSE(s.r().frame().needs_rebuild);
  s.r().set_tick_hook([](double, states::States&, el::tx::Tx& tx) {
    tx.title = "Busy";
    return false;
  });
  EXPECT_TRUE(s.r().tick()) << "a request";
  s.r().set_tick_hook([](double, states::States&, el::tx::Tx&) { return true; });
  EXPECT_TRUE(s.r().tick());
  EXPECT_TRUE(s.r().frame().needs_rebuild);
}

TEST(CatchUp, ADeferredWakeBaseSchedulesFromTheBase) {
  Settled s;
  test_access(s.r()).clock().now = 2.0;
  test_access(s.r()).clock().deferred_wake_base = 1.5;
  test_access(s.r()).frame().pending.wake_after(std::chrono::milliseconds(100));
  EXPECT_FALSE(s.r().catch_up());
  EXPECT_EQ(s.r().clock().wakes, (std::vector<double>{1.6}));
  EXPECT_FALSE(s.r().clock().deferred_wake_base);
}

}  // namespace
}  // namespace kivra::runtime
