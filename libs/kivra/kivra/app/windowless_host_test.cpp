#include "kivra/app/windowless_host.hpp"

#include <gtest/gtest.h>

#include "kivra/window/fake_hosts_test.hpp"

namespace kivra::app {
namespace {

struct Notes {
  std::vector<std::string> lines;
};

MainWindow description() {
  MainWindow d;
  d.title = "test";
  d.initial_state = [] { return SceneState::of(Notes{{"initial"}}); };
  return d;
}

struct Rig {
  AppHandle handle = AppHandle::create();
  std::shared_ptr<window::testing::RecordingSink> sink = std::make_shared<window::testing::RecordingSink>();
  window::testing::FakeLoop loop;
  std::unique_ptr<WindowlessHost> host;
  void make() { host = std::make_unique<WindowlessHost>(description(), handle, window::WakeProxy(sink), 3); }
};

TEST(WindowlessHost, RunsTheClosuresQueuedBeforeItExistedOverTheInitialStateAtOpen) {
  Rig rig;
  rig.handle.update([](states::States& s, el::tx::Tx&) {
    s.get<Notes>().lines.push_back("early");
    return true;
  });
  rig.make();
  ASSERT_EQ(rig.sink->sent.size(), 1u) << "installing the waker wakes the host's slot once";
  EXPECT_EQ(rig.sink->sent[0], (window::WakeEvent{window::WakeEvent::Kind::app, 3, 0}));
  EXPECT_TRUE(rig.handle.has_pending()) << "nothing runs before the host is opened";
  rig.host->open(rig.loop);
  EXPECT_EQ(rig.host->runtime().states().get<Notes>().lines, (std::vector<std::string>{"initial", "early"}));
  EXPECT_FALSE(rig.handle.has_pending());
  EXPECT_FALSE(rig.handle.main_window_visible());
}

TEST(WindowlessHost, KeepsTheLastWindowRequestAndEndsTheLoopOnExit) {
  Rig rig;
  rig.make();
  rig.host->open(rig.loop);
  rig.handle.focus_window();
  rig.handle.close_window();
  EXPECT_FALSE(rig.host->step(rig.loop)) << "the host never keeps the loop polling";
  ASSERT_TRUE(rig.host->kept_request());
  EXPECT_EQ(*rig.host->kept_request(), WindowRequest{CloseWindow{}});
  EXPECT_TRUE(rig.host->keeps_app_alive());
  EXPECT_FALSE(rig.loop.exiting());

  rig.handle.quit();
  rig.host->step(rig.loop);
  EXPECT_TRUE(rig.loop.exiting());
  EXPECT_FALSE(rig.host->keeps_app_alive());
}

TEST(WindowlessHost, ATransactionThatQuitsTheAppEndsTheLoopAndOneThatClosesTheWindowIsKept) {
  Rig rig;
  rig.make();
  rig.host->open(rig.loop);
  rig.handle.update([](states::States&, el::tx::Tx& tx) {
    tx.close_window();
    return false;
  });
  rig.host->step(rig.loop);
  EXPECT_EQ(rig.host->kept_request(), std::optional<WindowRequest>(CloseWindow{}));
  EXPECT_FALSE(rig.loop.exiting());
  rig.handle.update([](states::States&, el::tx::Tx& tx) {
    tx.quit_app();
    return false;
  });
  rig.host->step(rig.loop);
  EXPECT_TRUE(rig.loop.exiting());
}

TEST(WindowlessHost, AnUnhandledReopenBringsItToFrontAsAKeptFocusRequest) {
  Rig rig;
  rig.make();
  rig.host->open(rig.loop);
  const auto state = rig.host->reopen_state();
  EXPECT_TRUE(state.open);
  EXPECT_FALSE(state.on_screen);
  rig.host->bring_to_front();
  EXPECT_EQ(rig.host->kept_request(), std::optional<WindowRequest>(FocusWindow{}));
}

TEST(WindowlessHost, AClosureThatQueuesAnotherRunsItInTheNextTurn) {
  Rig rig;
  rig.make();
  rig.host->open(rig.loop);
  AppHandle handle = rig.handle;
  rig.handle.update([handle](states::States& s, el::tx::Tx&) {
    s.get<Notes>().lines.push_back("first");
    handle.update([](states::States& s2, el::tx::Tx&) {
      s2.get<Notes>().lines.push_back("second");
      return true;
    });
    return true;
  });
  rig.host->step(rig.loop);
  EXPECT_EQ(rig.host->runtime().states().get<Notes>().lines.back(), "first");
  rig.host->step(rig.loop);
  EXPECT_EQ(rig.host->runtime().states().get<Notes>().lines.back(), "second");
}

TEST(WindowlessHost, WhatTheClosuresAskBeyondItsRequestsDoesNotPileUp) {
  Rig rig;
  rig.make();
  rig.host->open(rig.loop);
  for (int i = 0; i < 3; ++i) {
    rig.handle.update([](states::States&, el::tx::Tx& tx) {
      tx.wake_after(std::chrono::milliseconds(10));
      tx.title = "later";
      return false;
    });
    rig.host->step(rig.loop);
  }
  EXPECT_TRUE(rig.host->runtime().pending.wakes.empty());
  EXPECT_FALSE(rig.host->runtime().pending.title);
}

}  // namespace
}  // namespace kivra::app
