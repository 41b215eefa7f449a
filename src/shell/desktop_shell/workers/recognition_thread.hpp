#pragma once
// The desktop dictation runtime thread: waits for its start signal, runs the dictation listener,
// and when the listener fails keeps why, so that the status answer can say it, and reports a
// keyboard event tap that could not start to onboarding practice.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/channel.hpp"
#include "base/report.hpp"
#include "desktop/event_tap_failure.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "recognition/listener.hpp"

namespace tavrin::desktop_shell::inline workers {

struct RecognitionStart {
  bool skip_wait = false;
  // Nothing is sent on it: a value starts the runtime; a closed channel ends the thread unrun.
  std::optional<base::Receiver<WorkerMessage>> start_signal;
  std::shared_ptr<std::atomic<bool>> stop;
  // The dictation listener with its channels, settings and shared status.
  std::function<std::expected<void, recognition::ListenerError>()> run_listener;
  // Told when the listener stopped because the keyboard event tap did not start; none: nobody is told.
  std::shared_ptr<desktop::EventTapFailure> event_tap;
  // Where the listener's run and failure are marked; none: nowhere.
  std::shared_ptr<RuntimeStatus> status;
  // Told `failed` (13) when the listener fails, with a wake of the main loop; none: no HUD.
  std::optional<kivra_hud::HudSender> hud;
  std::optional<kivra::app::AppHandle> app;
  // Told the listener's error text when it fails; none: nobody is told.
  std::function<void(const std::string&)> failed;
};

// Body of the desktop dictation runtime thread; `stop` ends its wait for the start signal.
void run_recognition_thread(RecognitionStart start, std::stop_token stop = {});

}  // namespace tavrin::desktop_shell::workers
