#include "kivra/window/windows.hpp"

#include <gtest/gtest.h>

#include "kivra/platform/clipboard_worker.hpp"
#include "kivra/platform/activation.hpp"
#include "kivra/window/fake_hosts_test.hpp"

namespace kivra::window {
namespace {

using testing::FakeHostState;
using testing::FakeLoop;
using testing::FakeSpec;
using testing::Log;

struct Rig {
  Log log = std::make_shared<std::vector<std::string>>();
  std::vector<std::shared_ptr<FakeHostState>> states;
  FakeLoop loop;
  std::unique_ptr<Windows> windows;

  std::shared_ptr<FakeHostState> state(const std::string& name) {
    auto s = std::make_shared<FakeHostState>();
    s->name = name;
    s->log = log;
    states.push_back(s);
    return s;
  }
  // A handler whose build step returns one host per name, keyed by the name.
  void make(const std::vector<std::string>& names) {
    std::vector<std::shared_ptr<FakeHostState>> made;
    for (const auto& n : names) made.push_back(state(n));
    windows = std::make_unique<Windows>(
        [made](const std::vector<DisplayRecord>&) {
          windows::SpecList specs;
          for (const auto& s : made) specs.push_back(std::make_unique<FakeSpec>(s->name, s));
          return specs;
        },
        windows::RunOptions{}, WakeProxy(std::make_shared<testing::RecordingSink>()));
  }
};

TEST(Windows, AnAppWithoutWindowsEndsAtTheFirstResumedAndASecondResumedChangesNothing) {
  Rig rig;
  rig.make({});
  rig.windows->new_events(rig.loop, StartCause{});
  EXPECT_FALSE(rig.loop.exiting()) << "before the build step ran, the loop must not end";
  rig.windows->resumed(rig.loop);
  EXPECT_TRUE(rig.loop.exiting());

  Rig two;
  two.make({"main"});
  two.windows->resumed(two.loop);
  ASSERT_EQ(two.windows->slot_count(), 1u);
  const auto calls = two.log->size();
  two.windows->resumed(two.loop);
  EXPECT_EQ(two.windows->slot_count(), 1u);
  EXPECT_EQ(two.log->size(), calls);
  EXPECT_FALSE(two.loop.exiting());
}

TEST(WindowsDeathTest, EmptyOrDuplicateWindowKeysStop) {
  const std::vector<std::vector<std::string>> cases = {{"main", "main"}, {"main", ""}};
  for (const auto& keys : cases) {
    Rig rig;
    rig.make(keys);
    const std::string expected = "window keys: empty or duplicate window key: " + keys[1];
    EXPECT_DEATH(rig.windows->resumed(rig.loop), expected);
  }
}

TEST(Windows, AClosedHostEmptiesItsSlotAndLaterWakesToItAreDropped) {
  Rig rig;
  rig.make({"a", "b"});
  rig.windows->resumed(rig.loop);
  rig.states[0]->closed = true;
  rig.windows->user_event(rig.loop, WakeEvent{WakeEvent::Kind::app, 1, 0});
  EXPECT_EQ(rig.windows->host(0), nullptr);
  ASSERT_NE(rig.windows->host(1), nullptr);
  rig.windows->user_event(rig.loop, WakeEvent{WakeEvent::Kind::app, 0, 0});
  rig.windows->user_event(rig.loop, WakeEvent{WakeEvent::Kind::app, 7, 0});
  EXPECT_TRUE(rig.states[0]->delivered.empty());
  ASSERT_EQ(rig.states[1]->delivered.size(), 1u);
  EXPECT_EQ(rig.states[1]->delivered[0].slot, 1u) << "the other host keeps its number";
  EXPECT_FALSE(rig.loop.exiting());
}

TEST(Windows, TheDesktopsAppearanceWakeReachesEveryHostNotOnlyItsSlot) {
  Rig rig;
  rig.make({"a", "b", "c"});
  rig.windows->resumed(rig.loop);
  rig.windows->user_event(rig.loop, WakeEvent{WakeEvent::Kind::appearance, 0, 1});
  for (const auto& state : rig.states) {
    ASSERT_EQ(state->delivered.size(), 1u) << state->name;
    EXPECT_EQ(state->delivered[0].kind, WakeEvent::Kind::appearance) << state->name;
  }
}

TEST(Windows, ControlFlowFollowsTheHostsBusyFlagsAndDeadlines) {
  const auto t = Clock::now();
  struct Case {
    const char* name;
    bool busy_a;
    std::optional<Instant> a;
    std::optional<Instant> b;
    ControlFlow expected;
  };
  const Case cases[] = {
      {"one busy host polls despite another's deadline", true, std::nullopt, t, {ControlFlow::Kind::poll, {}}},
      {"equal deadlines yield that deadline", false, t, t, {ControlFlow::Kind::wait_until, t}},
      {"the earlier deadline wins", false, t + std::chrono::seconds(1), t, {ControlFlow::Kind::wait_until, t}},
      {"no deadline waits", false, std::nullopt, std::nullopt, {ControlFlow::Kind::wait, {}}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.make({"a", "b"});
    rig.windows->resumed(rig.loop);
    rig.states[0]->busy = c.busy_a;
    rig.states[0]->deadline = c.a;
    rig.states[1]->deadline = c.b;
    EXPECT_EQ(rig.windows->about_to_wait(rig.loop), c.expected) << c.name;
  }
}

TEST(Windows, ReopenBringsForwardTheMinimisedWindowOnlyWhenNoneIsOnScreen) {
  ReopenState minimised{std::nullopt, true, false, true, true};
  ReopenState on_screen{std::nullopt, true, true, false, true};
  ReopenState hidden{std::nullopt, true, false, false, true};
  struct Case {
    const char* name;
    ReopenState a;
    ReopenState b;
    std::vector<std::string> brought;
  };
  const Case cases[] = {
      {"the minimised one comes forward", hidden, minimised, {"b.bring_to_front"}},
      {"a window on screen: nothing comes forward", on_screen, minimised, {}},
      {"by focus stamp, the later slot on a tie", ReopenState{5, true, false, false, true},
       ReopenState{5, true, false, false, true}, {"b.bring_to_front"}},
      {"else the first that keeps the app alive", hidden, hidden, {"a.bring_to_front"}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.make({"a", "b"});
    rig.windows->resumed(rig.loop);
    rig.states[0]->reopen = c.a;
    rig.states[1]->reopen = c.b;
    rig.log->clear();
    rig.windows->user_event(rig.loop, WakeEvent::reopen());
    std::vector<std::string> brought;
    for (const auto& line : *rig.log) {
      if (line.ends_with("bring_to_front")) brought.push_back(line);
    }
    EXPECT_EQ(brought, c.brought) << c.name;
    EXPECT_EQ(std::count(rig.log->begin(), rig.log->end(), "a.restore"), 1) << c.name;
  }
}

TEST(Windows, WindowEventsGoToTheirOwnerWithTheInputTimeInstalledAroundInputOnly) {
  Rig rig;
  rig.make({"a", "b"});
  rig.windows->resumed(rig.loop);
  rig.states[1]->window = 5;
  const Instant stamp = Clock::now() - std::chrono::milliseconds(30);
  rig.windows->window_event(rig.loop, 5, WindowEvent{WindowEvent::Kind::keyboard_input, 0, 0}, stamp);
  rig.windows->window_event(rig.loop, 5, WindowEvent{WindowEvent::Kind::resized, 10, 10}, stamp);
  rig.windows->window_event(rig.loop, 9, WindowEvent{WindowEvent::Kind::keyboard_input, 0, 0}, stamp);
  ASSERT_EQ(rig.states[1]->event_times.size(), 2u);
  EXPECT_TRUE(rig.states[0]->event_times.empty()) << "an event for no host's window is dropped";
  EXPECT_EQ(rig.states[1]->event_times[0], stamp);
  EXPECT_FALSE(rig.states[1]->event_times[1]) << "a resize leaves the input time alone";
  EXPECT_FALSE(input::time::current()) << "the previous time is back after the dispatch";
  EXPECT_TRUE(input::time::latest_input_arrival());
}

TEST(Windows, InAccessoryModeAnUnhandledReopenOnlyRetires) {
  Rig rig;
  rig.make({"a"});
  rig.windows->resumed(rig.loop);
  rig.states[0]->reopen = ReopenState{std::nullopt, true, false, true, true};
  rig.log->clear();
  platform::set_activation_policy(platform::ActivationPolicy::accessory);
  rig.windows->user_event(rig.loop, WakeEvent::reopen());
  platform::set_activation_policy(platform::ActivationPolicy::regular);
  EXPECT_EQ(*rig.log, std::vector<std::string>{"a.offer_reopen"});
}

TEST(Windows, ExitingClosesThenReleasesEveryHostInSlotOrderThenStopsTheClipboard) {
  Rig rig;
  rig.make({"a", "b"});
  rig.windows->resumed(rig.loop);
  rig.log->clear();
  const auto shutdowns = clipboard::native::stop_worker_calls();
  rig.loop.exit("the test ends it");
  rig.windows->exiting(rig.loop);
  EXPECT_EQ(*rig.log, (std::vector<std::string>{"a.close", "b.close", "a.release", "b.release"}));
  EXPECT_EQ(rig.windows->slot_count(), 0u);
  EXPECT_EQ(clipboard::native::stop_worker_calls(), shutdowns + 1);

  // When the retire pass already closed them on its way out, exiting only releases.
  Rig retired;
  retired.make({"a"});
  retired.windows->resumed(retired.loop);
  retired.states[0]->alive = false;
  retired.windows->user_event(retired.loop, WakeEvent{WakeEvent::Kind::app, 0, 0});
  ASSERT_TRUE(retired.loop.exiting());
  retired.log->clear();
  retired.windows->exiting(retired.loop);
  EXPECT_EQ(std::count(retired.log->begin(), retired.log->end(), "a.close"), 0);
}

}  // namespace
}  // namespace kivra::window
