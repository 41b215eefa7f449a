#pragma once
// The runtime thread "tavrin-runtime": keeps the desktop app's settings copy, the transcription
// model and the keyboard-layout language in step, opens the listener's setup gate once setup is
// ready, and publishes a status snapshot that the windows and the status item read. Other threads
// reach it only through `RuntimeRequest` messages.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_settings/settings.hpp"
#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/report.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "transcription/preparation.hpp"

namespace tavrin::desktop_shell::inline startup {

// Sends `request`; fails with "Tavrin's runtime stopped" once the thread has ended.
base::Result<void> send_runtime_request(base::Sender<RuntimeRequest>& runtime, RuntimeRequest request);

// What the runtime thread reaches outside itself; the defaults are the app's.
struct RuntimeServices {
  std::function<base::Result<app_settings::AppSettings>()> load_settings;
  std::function<base::Result<void>(const app_settings::AppSettings&)> save_settings;
  // The setup state word for these settings (Part of onboarding's rules).
  std::function<std::uint32_t(const app_settings::AppSettings&)> setup_state;
  // The model preparation's work; none: the app's.
  transcription::preparation::Worker prepare;
  std::shared_ptr<const base::Clock> clock;
};
RuntimeServices app_runtime_services();

struct RuntimeStart {
  app_settings::AppSettings settings;
  std::optional<std::string> input_source;
  base::Receiver<RuntimeRequest> requests;
  // Opened (one message, then dropped) once setup is ready; none: it was ready at start.
  std::optional<base::Sender<WorkerMessage>> gate;
  std::shared_ptr<RuntimeStatus> status;
  std::shared_ptr<std::atomic<bool>> stop;
  bool setup_ready_at_start = false;
  RuntimeServices services;
};

// Keeps the windows' view of the runtime (`desktop::runtime_handle`) in step with `status`: its
// snapshot now and after every change, each change followed by `changed` (the main loop's wake).
void follow_for_windows(const std::shared_ptr<RuntimeStatus>& status, std::function<void()> changed);

// The body of "tavrin-runtime"; returns on a stop request, the stop flag (seen at the next
// request, or within a minute) or a closed request channel. It sleeps until a request or its next
// deadline: an idle runtime with setup done never wakes by itself more than once a minute.
void run_runtime(RuntimeStart start);

}  // namespace tavrin::desktop_shell::startup
