#include "desktop_shell/workers/recognition_thread.hpp"

#include <stop_token>
#include <string>

#include "base/log.hpp"

namespace tavrin::desktop_shell::inline workers {

namespace {
constexpr const char* TARGET = "tavrin::macos_kivra";

// Waits for the start signal until the thread's stop or the app's stop flag; false: do not run.
bool wait_for_start(RecognitionStart& start, const std::stop_token& stop) {
  if (start.skip_wait) return true;
  if (!start.start_signal) return false;
  const auto stopping = [&] { return start.stop && start.stop->load(); };
  if (stopping()) return false;
  // The flag is set at quit with the setup gate's sender going or the thread's stop following,
  // and either ends this wait.
  return start.start_signal->recv(stop).has_value() && !stopping();
}
}  // namespace

void run_recognition_thread(RecognitionStart start, std::stop_token stop) {
  if (!wait_for_start(start, stop)) return;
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

}  // namespace tavrin::desktop_shell::workers
