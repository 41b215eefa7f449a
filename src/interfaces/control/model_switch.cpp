#include "control/model_switch.hpp"

#include <chrono>
#include <fmt/format.h>

#include "app_settings/persistence/persistence.hpp"
#include "transcription/models.hpp"

namespace tavrin::control {
namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 100ms;
constexpr auto kLimit = 8s;
// An error already shown when the wait begins belongs to an earlier attempt unless a
// preparation is seen to run; after this long it is taken as this switch's answer.
constexpr auto kStaleErrorGrace = 1s;

}  // namespace

std::expected<payload::Done, ControlFailure> await_model_switch(std::string language, const ModelSwitchParts& parts) {
  const std::string_view model = transcription::models::kModel.display_name;
  auto settings = parts.load_settings ? parts.load_settings() : app_settings::persistence::load_settings();
  if (settings && settings->transcription.language == language) {
    return payload::Done{fmt::format("{} ({}) is already in use", model, language), false};
  }

  const base::Clock& clock = *parts.clock;
  const auto start = clock.now();
  bool saw_preparation = false;
  for (;;) {
    if (std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start) >= kLimit) {
      return payload::Done{fmt::format("Loading {}; `tavrin status` shows when it's ready", model), true};
    }
    clock.sleep_for(kPoll);
    const auto status = parts.status ? parts.status() : std::nullopt;
    if (!status) continue;
    if (status->preparing_model) {
      saw_preparation = true;
      continue;
    }
    if (status->transcription_language == language) {
      return payload::Done{fmt::format("Switched to {} ({})", model, language), true};
    }
    if (status->model_error && (saw_preparation || clock.now() - start > kStaleErrorGrace)) {
      return std::unexpected(
          ControlFailure{fmt::format("couldn't switch to {}: {}", model, *status->model_error), "failed"});
    }
  }
}

}  // namespace tavrin::control
