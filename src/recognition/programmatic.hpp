#pragma once
// Programmatic dictation: another program records from the dictation microphone and gets the
// transcript back. A client holds a lease it must renew; the last 16 outcomes are remembered so
// that a late stop or cancel still gets its answer. Everything runs on the controller's thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "dictation/handoff.hpp"

namespace tavrin::recognition {

struct ProgrammaticStarted {
  std::uint64_t dictation_id = 0;
  std::uint32_t sample_rate = 0;
};
struct ProgrammaticTranscribed {
  std::string text;
  std::uint64_t duration_ms = 0;
};
struct ProgrammaticFailed {
  std::string code;  // "capture-discarded", "microphone-lost", "cancelled", or a failure text
};
struct ProgrammaticCancelled {};
using ProgrammaticOutcome = std::variant<ProgrammaticTranscribed, ProgrammaticFailed, ProgrammaticCancelled>;

struct LevelEvent {
  float rms_db = -120;
  float peak_db = -120;
};

// The levels of one block in dBFS, floored at -120.
LevelEvent block_levels(std::span<const float> block);

class Programmatic {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLease{10};
  static constexpr std::size_t kRecentOutcomes = 16;

  Programmatic(dictation::audio::AudioOwner& owner, parakeet::DictationWorkers& workers,
               dictation::Transcriber* transcriber, std::function<Clock::time_point()> now = Clock::now,
               std::function<std::uint64_t()> event_time = nullptr);

  // "dictation-busy" while one runs, the owner records or a shortcut records.
  std::expected<ProgrammaticStarted, std::string> start(base::Sender<LevelEvent> events, std::string source,
                                                        bool shortcut_records = false);
  std::expected<void, std::string> subscribe_audio(base::Sender<std::vector<float>> audio, std::uint64_t id,
                                                   const std::string& source);
  std::expected<void, std::string> renew(std::uint64_t id, const std::string& source);
  // Answered at once, or when the workers report the job. An error is the audio owner's.
  std::expected<void, std::string> stop(std::uint64_t id, const std::string& source,
                                        base::OneshotSender<ProgrammaticOutcome> reply);
  std::expected<void, std::string> cancel(std::uint64_t id, const std::string& source);
  // Ends a programmatic dictation whose lease ran out. An error is the audio owner's.
  std::expected<void, std::string> check_leases();
  void on_audio(std::span<const float> block);
  // True when the outcome belonged to a programmatic dictation.
  bool on_outcome(const parakeet::WorkerOutcome& outcome);

  bool active() const { return active_.has_value(); }

 private:
  struct Active {
    base::Sender<LevelEvent> events;
    std::optional<base::Sender<std::vector<float>>> audio;
    std::string source;
    std::uint64_t id = 0;
    Clock::time_point last_level;
    Clock::time_point deadline;
  };
  struct Finishing {
    std::uint64_t id = 0;
    std::string source;
    std::vector<base::OneshotSender<ProgrammaticOutcome>> replies;
    std::uint64_t duration_ms = 0;
  };
  struct Recent {
    std::uint64_t id = 0;
    std::string source;
    ProgrammaticOutcome outcome;
  };

  bool matches_active(std::uint64_t id, const std::string& source) const {
    return active_ && active_->id == id && active_->source == source;
  }
  const Recent* recent(std::uint64_t id, const std::string& source) const;
  void remember(std::uint64_t id, std::string source, ProgrammaticOutcome outcome);
  void finish(Finishing finishing, const ProgrammaticOutcome& outcome);
  std::expected<void, std::string> cancel_active(const char* message);

  dictation::audio::AudioOwner& owner_;
  parakeet::DictationWorkers& workers_;
  dictation::Transcriber* transcriber_;
  std::function<Clock::time_point()> now_;
  std::function<std::uint64_t()> event_time_;
  std::optional<Active> active_;
  std::map<std::uint64_t, Finishing> finishing_;
  std::deque<Recent> recent_;
  std::uint64_t next_id_ = 1;
};

}  // namespace tavrin::recognition
