#include "macos_kivra/recognition_thread.hpp"

#include <chrono>
#include <string>

#include "base/log.hpp"

namespace tavrin::macos_kivra {

namespace {
constexpr const char* TARGET = "tavrin::macos_kivra";

// Waits for the start signal, 100 ms at a time so that a quit is seen; false: do not run.
bool wait_for_start(RecognitionStart& start) {
  if (start.skip_wait) return true;
  if (!start.start_signal) return false;
  while (!(start.stop && start.stop->load())) {
    auto signal = start.start_signal->recv_timeout(std::chrono::milliseconds(100));
    if (signal) return true;
    if (signal.error() == base::RecvTimeoutError::disconnected) return false;
  }
  return false;
}
}  // namespace

void run_recognition_thread(RecognitionStart start) {
  if (!wait_for_start(start)) return;
  // A listener that waited for setup runs from here on, and control may ask it.
  if (!start.skip_wait && start.desktop) {
    start.desktop->update([](::tavrin::control::RuntimeState& state) {
      state.listener_running = true;
      state.listener_status = "Ready";
    });
  }
  auto ran = start.run_listener ? start.run_listener() : std::expected<void, recognition::ListenerError>{};
  if (ran) return;
  BASE_ERROR(TARGET, "desktop recognition stopped", {"error", ran.error().alternate()});
  const std::string text = ran.error().alternate();
  if (ran.error().kind == recognition::ListenerError::Kind::event_tap && start.event_tap) start.event_tap->report();
  if (start.failed) start.failed(text);
  if (start.desktop) {
    start.desktop->update([&](::tavrin::control::RuntimeState& state) {
      state.listener_stop_reason = text;
      state.listener_running = false;
    });
  }
  if (!start.ui || !start.ui->try_send(LISTENER_STOPPED_MESSAGE)) return;
  if (start.app && start.app->quit_requested()) return;
  bool expected = false;
  if (start.wake && start.wake_pending && start.wake_pending->compare_exchange_strong(expected, true)) start.wake();
}

}  // namespace tavrin::macos_kivra
