#include "macos_kivra/recognition_thread.hpp"

#include <gtest/gtest.h>

namespace tavrin::macos_kivra {
namespace {

using namespace std::chrono_literals;

TEST(RecognitionThread, AFailedListenerIsKeptForTheStatusAndWakesTheAppOnce) {
  auto desktop = std::make_shared<DesktopState>();
  desktop->set(::tavrin::control::RuntimeState{});
  auto [ui, ui_messages] = base::channel<std::uint8_t>(4);
  int wakes = 0;
  auto pending = std::make_shared<std::atomic<bool>>(false);
  auto event_tap = std::make_shared<desktop::EventTapFailure>();
  using Kind = recognition::ListenerError::Kind;
  auto start = [&](std::string error, Kind kind) {
    RecognitionStart s;
    s.skip_wait = true;
    s.run_listener = [error, kind] {
      return std::expected<void, recognition::ListenerError>(std::unexpected(recognition::ListenerError(base::Report(error), kind)));
    };
    s.event_tap = event_tap;
    s.desktop = desktop;
    s.ui = ui;
    s.app = kivra::app::AppHandle::create();
    s.wake_pending = pending;
    s.wake = [&] { ++wakes; };
    return s;
  };
  // The error's kind decides, not its words.
  run_recognition_thread(start("the event tap of the microphone went away", Kind::other));
  EXPECT_FALSE(event_tap->pending());
  run_recognition_thread(start("could not create keyboard event tap; grant Accessibility permission", Kind::event_tap));
  EXPECT_TRUE(event_tap->pending());
  EXPECT_EQ(desktop->snapshot()->listener_stop_reason,
            "could not create keyboard event tap; grant Accessibility permission");
  EXPECT_EQ(ui_messages.try_recv().value(), LISTENER_STOPPED_MESSAGE);
  EXPECT_EQ(ui_messages.try_recv().value(), LISTENER_STOPPED_MESSAGE);
  EXPECT_EQ(wakes, 1);  // the second found a wake still pending
}

TEST(RecognitionThread, WaitsForItsStartAndEndsUnrunWhenTheAppStops) {
  int runs = 0;
  auto make = [&](base::Receiver<WorkerMessage> signal, std::shared_ptr<std::atomic<bool>> stop) {
    RecognitionStart s;
    s.start_signal.emplace(std::move(signal));
    s.stop = std::move(stop);
    s.run_listener = [&] {
      ++runs;
      return std::expected<void, recognition::ListenerError>{};
    };
    return s;
  };
  {
    // Control sees the listener run once it has started.
    auto desktop = std::make_shared<DesktopState>();
    ::tavrin::control::RuntimeState waiting;
    waiting.listener_status = "Waiting for setup";
    desktop->set(waiting);
    auto [sender, receiver] = base::channel<WorkerMessage>(1);
    ASSERT_TRUE(sender.try_send(WorkerMessage{}));
    auto start = make(std::move(receiver), std::make_shared<std::atomic<bool>>(false));
    start.desktop = desktop;
    run_recognition_thread(std::move(start));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(desktop->snapshot()->listener_running);
    EXPECT_EQ(desktop->snapshot()->listener_status, "Ready");
  }
  {
    auto [sender, receiver] = base::channel<WorkerMessage>(1);
    auto stop = std::make_shared<std::atomic<bool>>(true);
    const auto started = std::chrono::steady_clock::now();
    run_recognition_thread(make(std::move(receiver), stop));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 150ms);
  }
  {
    auto [sender, receiver] = base::channel<WorkerMessage>(1);
    { auto closing = std::move(sender); }
    run_recognition_thread(make(std::move(receiver), std::make_shared<std::atomic<bool>>(false)));
  }
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tavrin::macos_kivra
