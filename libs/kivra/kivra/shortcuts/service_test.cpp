#include "kivra/shortcuts/service.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <thread>

#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/testing/input_fakes.hpp"

namespace kivra::shortcuts::service {
namespace {

using testing::FakeShortcutBackend;
using testing::FakeShortcutLog;
using TestApp = testing::ShortcutApp;

parse::Shortcut chord(std::string_view text) { return *parse::Shortcut::from_str(text); }

TEST(ShortcutService, DeclarationsRegisterOrAreReportedOneByOne) {
  auto log = std::make_shared<FakeShortcutLog>();
  TestApp app;
  app.declare("cmd+shift+k");
  app.declare("Cmd+Shift+K");
  app.declare("shift+k");
  app.declare("f13");
  const std::uint32_t before = NEXT_ID.load();
  app.declare("cmd+plus");
  ::testing::internal::CaptureStderr();
  Guard guard = app.install(log);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed,
            "kivra: shortcut is already registered\n"
            "kivra: invalid accelerator: shift+k needs ⌘, ⌃ or ⌥\n"
            "kivra: invalid accelerator: cmd+plus\n");
  EXPECT_EQ(app.errors().size(), 3U);
  ASSERT_EQ(log->registered.size(), 2U);
  EXPECT_EQ(log->registered[0].second, "shift+super+k");
  EXPECT_EQ(log->registered[1].second, "f13");
  EXPECT_EQ(NEXT_ID.load(), before + 3) << "the two registrations and the refused duplicate took ids; the bad text none";
  EXPECT_EQ(app.shortcuts.handlers->map.size(), 2U) << "the duplicate's handler is dropped";
  EXPECT_EQ(log->made, 1);

  // A second app of the process, and one that allows bare keys.
  TestApp other;
  other.declare("super+shift+keyk");
  other.shortcuts.bare_keys = true;
  other.declare("shift+k");
  ::testing::internal::CaptureStderr();
  Guard second = other.install(log);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(other.errors(), (std::vector<std::string>{"shortcut is already registered"}));
  EXPECT_EQ(log->registered.back().second, "shift+k");
}

TEST(ShortcutService, FailuresLeaveNothingBehind) {
  auto log = std::make_shared<FakeShortcutLog>();
  {
    TestApp app;
    const std::uint32_t saved = NEXT_ID.exchange(std::numeric_limits<std::uint32_t>::max());
    app.declare("cmd+k");
    ::testing::internal::CaptureStderr();
    { Guard guard = app.install(log); }
    ::testing::internal::GetCapturedStderr();
    NEXT_ID.store(saved);
    EXPECT_EQ(app.errors(), (std::vector<std::string>{"shortcut backend: shortcut id space exhausted"}));
    EXPECT_EQ(log->made, 0);
  }
  {
    TestApp app;
    log->fail_next = ShortcutError::backend_error("refused");
    app.declare("cmd+k");
    ::testing::internal::CaptureStderr();
    Guard guard = app.install(log);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.errors(), (std::vector<std::string>{"shortcut backend: refused"}));
    EXPECT_EQ(log->made, 1);
    EXPECT_EQ(log->dropped, 1) << "a backend whose first registration failed is dropped";
    EXPECT_TRUE(app.shortcuts.handlers->map.empty());
    EXPECT_EQ(trigger(guard.inner(), chord("cmd+k")).error().kind, ShortcutError::Kind::unknown_registration);
  }
  {
    TestApp app;
    log->fail_make = ShortcutError::backend_error("no hot keys here");
    app.declare("cmd+k");
    app.declare("alt+j");
    ::testing::internal::CaptureStderr();
    Guard guard = app.install(log);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.errors(), (std::vector<std::string>(2, "shortcut backend: no hot keys here")));
    log->fail_make.reset();
  }
}

TEST(ShortcutService, PressesFromOtherThreadsRunOnTheOwningThread) {
  auto log = std::make_shared<FakeShortcutLog>();
  TestApp app;
  app.declare("cmd+shift+k");
  Guard guard = app.install(log);
  ASSERT_TRUE(log->sink);
  const auto owner = std::this_thread::get_id();

  // `trigger` from another thread waits until this thread drains.
  auto pressed = std::async(std::launch::async, [&] { return trigger(guard.inner(), chord("shift+super+k")); });
  EXPECT_EQ(pressed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pressed.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    app.pass(guard);
  }
  ASSERT_TRUE(pressed.get());
  app.pass(guard);
  EXPECT_EQ(app.state.presses, 1);
  EXPECT_EQ(app.state.ran_on, owner);
  EXPECT_FALSE(app.state.text_seen);

  // The system's report may carry a text, which the handler reads from its transaction.
  std::thread([&] { (*log->sink)(log->registered[0].first, "from the system"); }).join();
  app.pass(guard);
  EXPECT_EQ(app.state.presses, 2);
  EXPECT_EQ(app.state.text_seen, "from the system");
  EXPECT_EQ(app.texts_left, 0) << "the slot is emptied after the handler";
  // A press whose id has no handler still asks for a rebuild.
  const int rebuilds = app.rebuilds;
  (*log->sink)(999999, std::nullopt);
  app.pass(guard);
  EXPECT_EQ(app.rebuilds, rebuilds + 1);
  EXPECT_EQ(app.state.presses, 2);
}

TEST(ShortcutService, DroppingTheGuardEndsTheAppsShortcuts) {
  auto log = std::make_shared<FakeShortcutLog>();
  auto app = std::make_unique<TestApp>();
  app->declare("cmd+shift+k");
  std::optional<Guard> guard(app->install(log));
  const auto inner = guard->inner();
  auto waiting = std::async(std::launch::async, [&] { return trigger(inner, chord("cmd+shift+k")); });
  // Wait until the operation is queued, then end the app with it unrun.
  for (int i = 0; i < 30000; ++i) {
    {
      std::lock_guard lock(inner->lock);
      if (!inner->queue.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  guard.reset();
  EXPECT_EQ(waiting.get().error().kind, ShortcutError::Kind::app_not_running);
  EXPECT_EQ(trigger(inner, chord("cmd+shift+k")).error().kind, ShortcutError::Kind::app_not_running);
  EXPECT_TRUE(app->shortcuts.handlers->map.empty());
  EXPECT_EQ(log->dropped, 1);
  EXPECT_EQ(log->unregistered.size(), 1U);

  TestApp next;
  next.declare("cmd+shift+k");
  Guard again = next.install(log);
  EXPECT_TRUE(next.errors().empty()) << "the chord is free for another app";
}

TEST(ShortcutService, AVirtualEngineRecordsAndPressesWithoutABackend) {
  auto log = std::make_shared<FakeShortcutLog>();
  TestApp app;
  app.declare("super+f21");
  Guard guard = app.install(log, true);
  EXPECT_TRUE(app.errors().empty());
  EXPECT_EQ(log->made, 0);
  ASSERT_TRUE(trigger(guard.inner(), chord("super+f21")));
  EXPECT_EQ(trigger(guard.inner(), chord("f21")).error().kind, ShortcutError::Kind::unknown_registration);
  app.pass(guard);
  EXPECT_EQ(app.state.presses, 1);
  EXPECT_EQ(app.rebuilds, 1);
  EXPECT_GE(app.wakes, 2) << "registration and the press wake the loop";
}

}  // namespace
}  // namespace kivra::shortcuts::service
