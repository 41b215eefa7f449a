#pragma once
// The answer of the command that switches the transcription model: after the running app was
// asked to switch, waits a bounded time for it to report the requested language in effect.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app_settings/settings.hpp"
#include "base/clock.hpp"
#include "base/report.hpp"
#include "control/failure.hpp"
#include "control/response.hpp"
#include "control/status.hpp"

namespace tavrin::control {

// What the wait reads. The running app hands its own state; the clock and the settings default
// to the steady clock and the settings store.
struct ModelSwitchParts {
  const base::Clock* clock = &base::steady_clock();
  // The running app's state of the moment; none while no app runs.
  std::function<std::optional<RuntimeState>()> status;
  std::function<base::Result<app_settings::AppSettings>()> load_settings;  // default: the settings store
};

// `language` is the requested transcription language ("auto" or a code), already checked.
// Answers at once when the settings hold it already, else polls the running app every 100 ms for
// at most 8 s: switched, still loading (not a failure), or the app's preparation error with the
// code "failed". Runs on the command's own worker thread.
std::expected<payload::Done, ControlFailure> await_model_switch(std::string language, const ModelSwitchParts& parts);

}  // namespace tavrin::control
