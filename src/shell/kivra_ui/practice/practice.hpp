#pragma once
// Onboarding practice: the try-it step follows the app's event log instead of the dictation
// worker, and turns the dictation records written since the practice began into practice
// signals for the onboarding state machine.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/wall_clock.hpp"
#include "desktop/events/event_tail.hpp"
#include "desktop/event_tap_failure.hpp"
#include "desktop/onboarding.hpp"

namespace tavrin::kivra_ui::practice {

class EventReader {
 public:
  // Opens nothing: the first read takes the whole existing log, and records older than now are
  // ignored.
  explicit EventReader(std::filesystem::path log, std::uint64_t start_ms = base::unix_time_ms())
      : tail_(std::move(log)), start_ms_(start_ms) {}

 private:
  friend std::vector<std::uint8_t> read_events(EventReader& reader);
  desktop::events::EventTail tail_;
  std::uint64_t start_ms_;
};

// The practice signal of a dictation record's phase, or none.
std::optional<std::uint8_t> practice_signal(const desktop::events::DictationPhase& phase);

// The signals of the dictation records appended since the last call, in log order. A failed
// read logs a warning and gives none.
std::vector<std::uint8_t> read_events(EventReader& reader);

// The host's practice state.
struct HostPractice {
  std::optional<EventReader> reader;
  // The shell's event-tap failure, reported by the thread that runs the dictation listener and
  // taken by the next update; none: no listener runs here.
  std::shared_ptr<desktop::EventTapFailure> event_tap;
};

// The inputs for one update of the main window. `event_log`: the log's path from the shell's
// handle, none while the handle is not set.
std::vector<desktop::onboarding::PracticeInput> inputs(HostPractice& host, bool active,
                                                       const std::optional<std::filesystem::path>& event_log);

// The inputs while the window has no host: its own reader over "logs/live.ndjson" in the app
// data folder; never an event-tap input.
std::vector<desktop::onboarding::PracticeInput> inputs_without_host(std::optional<EventReader>& reader, bool active);

}  // namespace tavrin::kivra_ui::practice
