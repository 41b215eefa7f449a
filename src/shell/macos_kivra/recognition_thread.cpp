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
  if (!start.skip_wait && start.status) {
    start.status->update([](RuntimeSnapshot& snapshot) {
      if (snapshot.listener_error) return;
      snapshot.state = "Enabled";
      snapshot.enabled = true;
    });
  }
  auto ran = start.run_listener ? start.run_listener() : std::expected<void, recognition::ListenerError>{};
  if (ran) return;
  BASE_ERROR(TARGET, "desktop recognition stopped", {"error", ran.error().alternate()});
  const std::string text = ran.error().alternate();
  if (ran.error().kind == recognition::ListenerError::Kind::event_tap && start.event_tap) start.event_tap->report();
  if (start.failed) start.failed(text);
  if (start.status) {
    start.status->update([&](RuntimeSnapshot& snapshot) {
      snapshot.listener_error = text;
      snapshot.state = "Stopped";
      snapshot.enabled = false;
    });
  }
  if (start.app && start.app->quit_requested()) return;
  post_hud(start.hud, kivra_hud::HudUpdate{kivra_hud::HudUpdate::Kind::failed});
}

}  // namespace tavrin::macos_kivra
