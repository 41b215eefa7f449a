#pragma once
// What the shell knows of the meeting recorder: idle, starting, recording (with its title,
// chapters and start) or transcribing. The shell keeps it from the recorder's events; the
// status item and the status report show it.

#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "meeting/manifest.hpp"

namespace tavrin::desktop_shell::inline workers {

namespace meeting_phase {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
// The recorder accepted a start and is preparing.
struct Starting {
  friend bool operator==(const Starting&, const Starting&) = default;
};
struct Recording {
  std::string title;
  std::vector<meeting::Chapter> chapters;
  // When the shell learned that recording began.
  base::Clock::time_point started;
  // The recorder's id of the meeting, whose transcript the chapter copies read.
  std::string meeting_id{};
  friend bool operator==(const Recording&, const Recording&) = default;
};
struct Transcribing {
  friend bool operator==(const Transcribing&, const Transcribing&) = default;
};
}  // namespace meeting_phase

using MeetingPhase =
    std::variant<meeting_phase::Idle, meeting_phase::Starting, meeting_phase::Recording, meeting_phase::Transcribing>;

// The phase as the main thread last set it, with the clock its times are on, for threads that
// read it without a hop to the main thread (a status answered where the request arrived).
class MeetingPhaseBoard {
 public:
  void publish(const MeetingPhase& phase, const base::Clock& clock) {
    std::lock_guard lock(mutex_);
    phase_ = phase;
    clock_ = &clock;
  }
  // The phase and the time now on its clock.
  std::pair<MeetingPhase, base::Clock::time_point> read() const {
    std::lock_guard lock(mutex_);
    return {phase_, clock_->now()};
  }

 private:
  mutable std::mutex mutex_;
  MeetingPhase phase_ = meeting_phase::Idle{};
  const base::Clock* clock_ = &base::steady_clock();
};

}  // namespace tavrin::desktop_shell::workers
