#include "kivra/window/event_loop.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "kivra/app/app.hpp"
#include "kivra/app/tooling_runs.hpp"
#include "kivra/window/fake_hosts_test.hpp"

namespace kivra::window::event_loop {
namespace {

// Events by script: each wait hands out the next scripted event, or moves the clock to the
// deadline when the script has none. Waiting without a deadline and without an event would hang
// a real loop; here it ends the test's loop.
class ScriptedSource final : public EventSource {
 public:
  ScriptedSource(base::ManualClock& clock) : clock_(clock) {}
  std::optional<LoopEvent> poll() override {
    if (ready_.empty()) return std::nullopt;
    auto e = ready_.front();
    ready_.pop_front();
    return e;
  }
  std::optional<LoopEvent> wait(std::optional<Instant> deadline) override {
    waits.push_back(deadline);
    if (!on_wait.empty()) {
      auto act = std::move(on_wait.front());
      on_wait.pop_front();
      act();
      if (auto e = poll()) return e;
    }
    if (!deadline) {
      ADD_FAILURE() << "the loop waited with nothing to wake it";
      if (stop) stop();
      return std::nullopt;
    }
    if (*deadline > clock_.now()) clock_.advance(*deadline - clock_.now());
    return std::nullopt;
  }
  std::vector<Monitor> monitors() override { return {}; }
  std::optional<std::size_t> primary_monitor() override { return std::nullopt; }

  void push(LoopEvent e) { ready_.push_back(std::move(e)); }
  std::deque<std::function<void()>> on_wait;
  std::vector<std::optional<Instant>> waits;
  std::function<void()> stop;

 private:
  base::ManualClock& clock_;
  std::deque<LoopEvent> ready_;
};

class SourceSink final : public WakeSink {
 public:
  explicit SourceSink(ScriptedSource& source) : source_(source) {}
  bool send(const WakeEvent& e) override {
    source_.push(e);
    return true;
  }

 private:
  ScriptedSource& source_;
};

struct Log {
  std::vector<std::string> lines;
};

app::App windowless_app() {
  app::MainWindow description;
  description.title = "test";
  description.initial_state = [] { return app::SceneState::of(Log{}); };
  // Hidden at start: the host makes no native window.
  return app::App(std::move(description)).shown_at_start(false);
}

BuildStep build_of(app::App app) {
  return [app = std::make_shared<app::App>(std::move(app))](const std::vector<DisplayRecord>& displays) {
    return std::move(*app).build(displays);
  };
}

TEST(EventLoop, TimersFireAtTheirDueInstantsInOrderAndTheLoopEndsOnQuit) {
  base::ManualClock clock;
  const auto start = clock.now();
  ScriptedSource source(clock);
  platform::MainTimers timers(clock);
  auto app = windowless_app();
  auto handle = app.handle();
  Windows handler(build_of(std::move(app)), windows::RunOptions{}, WakeProxy(std::make_shared<SourceSink>(source)));
  source.stop = [&] { handle.quit(); };

  std::vector<std::pair<std::string, std::chrono::milliseconds>> fired;
  auto at = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start); };
  timers.repeat(std::chrono::milliseconds(250), [&] {
    fired.emplace_back("pump", at());
    if (fired.size() == 6) handle.quit();
  });
  timers.once(std::chrono::milliseconds(600), [&] { fired.emplace_back("setup", at()); });
  run_loop(source, handler, timers, clock);

  using std::chrono::milliseconds;
  const std::vector<std::pair<std::string, milliseconds>> expected = {
      {"pump", milliseconds(250)},  {"pump", milliseconds(500)},  {"setup", milliseconds(600)},
      {"pump", milliseconds(750)},  {"pump", milliseconds(1000)}, {"pump", milliseconds(1250)},
  };
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(handler.slot_count(), 0u) << "the hosts are gone once the loop has ended";
}

TEST(EventLoop, AClosureQueuedFromAWorkerRunsInTheNextTurnAndQuitEndsWithinOneTurn) {
  base::ManualClock clock;
  ScriptedSource source(clock);
  platform::MainTimers timers(clock);
  auto app = windowless_app();
  auto handle = app.handle();
  Windows handler(build_of(std::move(app)), windows::RunOptions{}, WakeProxy(std::make_shared<SourceSink>(source)));
  std::vector<std::string> ran;
  source.on_wait.push_back([&] {
    std::thread([&] {
      handle.update([&](states::States& s, el::tx::Tx&) {
        s.get<Log>().lines.push_back("worker");
        ran.push_back("worker");
        return true;
      });
    }).join();
  });
  source.on_wait.push_back([&] { std::thread([&] { handle.quit(); }).join(); });
  run_loop(source, handler, timers, clock);
  EXPECT_EQ(ran, std::vector<std::string>{"worker"});
  EXPECT_EQ(source.waits.size(), 2u) << "the loop ends in the turn the quit woke, without waiting again";
}

TEST(EventLoop, TheWaitDeadlineIsTheEarlierOfTheHostsAndTheNextTimer) {
  base::ManualClock clock;
  const auto start = clock.now();
  ScriptedSource source(clock);
  platform::MainTimers timers(clock);
  auto log = std::make_shared<std::vector<std::string>>();
  auto state = std::make_shared<testing::FakeHostState>();
  state->name = "a";
  state->log = log;
  state->deadline = start + std::chrono::milliseconds(40);
  Windows handler(
      [state](const std::vector<DisplayRecord>&) {
        windows::SpecList specs;
        specs.push_back(std::make_unique<testing::FakeSpec>("main", state));
        return specs;
      },
      windows::RunOptions{}, WakeProxy(std::make_shared<testing::RecordingSink>()));
  timers.once(std::chrono::milliseconds(25), [&] {});
  source.stop = [&] { state->alive = false; };
  timers.once(std::chrono::milliseconds(100), [] {});
  // After the host's deadline it asks for none: the timer at 100 ms is next. The third wait ends
  // with the host letting the app go.
  source.on_wait.push_back([] {});
  source.on_wait.push_back([&] { state->deadline.reset(); });
  source.on_wait.push_back([&] {
    state->alive = false;
    source.push(WakeEvent{WakeEvent::Kind::app, 0, 0});
  });
  run_loop(source, handler, timers, clock);
  ASSERT_GE(source.waits.size(), 3u);
  EXPECT_EQ(source.waits[0], start + std::chrono::milliseconds(25));
  EXPECT_EQ(source.waits[1], start + std::chrono::milliseconds(40));
  EXPECT_EQ(source.waits[2], start + std::chrono::milliseconds(100));
}

TEST(EventLoop, OverlaysAreBoundToTheSlotsAfterTheWindowsAndOpened) {
  // The tooling's pop-up windows, installed process-wide by an earlier test, would add slots of
  // their own after the overlay's.
  struct NoPopupWindows {
    app::PopupWindows saved = app::installed_popup_windows();
    NoPopupWindows() { app::install_popup_windows(nullptr); }
    ~NoPopupWindows() { app::install_popup_windows(saved); }
  } no_popup_windows;
  base::ManualClock clock;
  ScriptedSource source(clock);
  auto log = std::make_shared<std::vector<std::string>>();
  auto overlay = std::make_shared<testing::FakeHostState>();
  overlay->name = "hud";
  overlay->log = log;
  auto app = windowless_app();
  auto handle = app.handle();
  app = std::move(app).overlay(std::make_unique<testing::FakeHost>(overlay));
  auto sink = std::make_shared<testing::RecordingSink>();
  Windows handler(build_of(std::move(app)), windows::RunOptions{}, WakeProxy(sink));
  testing::FakeLoop loop;
  handler.resumed(loop);
  ASSERT_EQ(handler.slot_count(), 2u);
  EXPECT_EQ(*log, (std::vector<std::string>{"hud.bind_wake", "hud.open"}));
  sink->sent.clear();
  overlay->wake();
  overlay->redraw();
  ASSERT_EQ(sink->sent.size(), 2u);
  EXPECT_EQ(sink->sent[0].slot, 1u);
  EXPECT_EQ(sink->sent[1].slot, 1u);
  EXPECT_NE(sink->sent[0], sink->sent[1]) << "the wake and the redraw callbacks say which they are";
  EXPECT_TRUE(overlay->cell);
  handle.quit();
  (void)handler.about_to_wait(loop);
  EXPECT_TRUE(loop.exiting());
}

}  // namespace
}  // namespace kivra::window::event_loop
