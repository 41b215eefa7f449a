#include "desktop_shell/workers/recognition_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

namespace tavrin::desktop_shell::inline workers {
namespace {

using namespace std::chrono_literals;

TEST(RecognitionThread, AFailedListenerIsKeptForTheStatusAndWakesTheAppOnce) {
  auto status = std::make_shared<RuntimeStatus>();
  status->publish(RuntimeSnapshot{.state = "Enabled", .enabled = true});
  auto [hud, hud_updates] = base::unbounded_channel<kivra_hud::HudUpdate>();
  std::atomic<int> wakes{0};
  install_main_loop_wake([&] { ++wakes; });
  main_loop_woken();
  auto event_tap = std::make_shared<desktop::EventTapFailure>();
  using Kind = recognition::ListenerError::Kind;
  auto start = [&](std::string error, Kind kind) {
    RecognitionStart s;
    s.skip_wait = true;
    s.run_listener = [error, kind] {
      return std::expected<void, recognition::ListenerError>(std::unexpected(recognition::ListenerError(base::Report(error), kind)));
    };
    s.event_tap = event_tap;
    s.status = status;
    s.hud = hud;
    s.app = kivra::app::AppHandle::create();
    return s;
  };
  // The error's kind decides, not its words.
  run_recognition_thread(start("the event tap of the microphone went away", Kind::other));
  EXPECT_FALSE(event_tap->pending());
  run_recognition_thread(start("could not create keyboard event tap; grant Accessibility permission", Kind::event_tap));
  EXPECT_TRUE(event_tap->pending());
  EXPECT_EQ(status->snapshot()->listener_error, "could not create keyboard event tap; grant Accessibility permission");
  EXPECT_EQ(status->snapshot()->state, "Stopped");
  EXPECT_FALSE(status->snapshot()->enabled);
  EXPECT_EQ(hud_updates.try_recv()->kind, kivra_hud::HudUpdate::Kind::failed);
  EXPECT_EQ(hud_updates.try_recv()->kind, kivra_hud::HudUpdate::Kind::failed);
  EXPECT_EQ(wakes.load(), 1);  // the second found a wake still pending
  install_main_loop_wake(nullptr);
  main_loop_woken();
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
    auto status = std::make_shared<RuntimeStatus>();
    status->publish(RuntimeSnapshot{.state = "Waiting for setup"});
    auto [sender, receiver] = base::channel<WorkerMessage>(1);
    ASSERT_TRUE(sender.try_send(WorkerMessage{}));
    auto start = make(std::move(receiver), std::make_shared<std::atomic<bool>>(false));
    start.status = status;
    run_recognition_thread(std::move(start));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(status->snapshot()->enabled);
    EXPECT_EQ(status->snapshot()->state, "Enabled");
  }
  {
    auto [sender, receiver] = base::channel<WorkerMessage>(1);
    auto stop = std::make_shared<std::atomic<bool>>(true);
    const auto started = std::chrono::steady_clock::now();
    run_recognition_thread(make(std::move(receiver), stop));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 150ms);
  }
  {
    // A gate that stays shut: the thread's stop ends the wait, and the listener never runs.
    auto [sender, receiver] = base::channel<WorkerMessage>(1);
    std::atomic<bool> ended = false;
    const auto started = std::chrono::steady_clock::now();
    std::jthread waiting([&, start = make(std::move(receiver), std::make_shared<std::atomic<bool>>(false))](
                             std::stop_token stop) mutable {
      run_recognition_thread(std::move(start), std::move(stop));
      ended = true;
    });
    std::this_thread::sleep_for(50ms);  // most often inside the wait by now
    waiting.request_stop();
    waiting.join();
    EXPECT_TRUE(ended.load());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  {
    auto [sender, receiver] = base::channel<WorkerMessage>(1);
    { auto closing = std::move(sender); }
    run_recognition_thread(make(std::move(receiver), std::make_shared<std::atomic<bool>>(false)));
  }
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tavrin::desktop_shell::workers
