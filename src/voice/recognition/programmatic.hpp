#pragma once
// Programmatic dictation: another program records from the dictation microphone and gets the
// transcript back. A client holds a lease it must renew; a dictation that a microphone loss cut
// short keeps its audio until the client decides; the last 16 outcomes are remembered so that a
// late stop or cancel still gets its answer. Everything runs on the controller's thread.
//
// A dictation is named by its id and its owner, the secret the requester handed over with the
// start; `source` only names the client in the log.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/report.hpp"
#include "dictation/handoff.hpp"
#include "parakeet/dictation_worker.hpp"
#include "recognition/error.hpp"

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
  // "capture-discarded", "microphone-lost", "cancelled", "dictation-not-active", or
  // "worker-error" for a failed transcription, whose text is `text`.
  std::string code;
  std::string text;
  static ProgrammaticFailed worker_error(std::string text) { return {"worker-error", std::move(text)}; }
};
struct ProgrammaticCancelled {};
using ProgrammaticOutcome = std::variant<ProgrammaticTranscribed, ProgrammaticFailed, ProgrammaticCancelled>;

// Owners are secrets: compared without an early exit, so the time taken says nothing of them.
bool same_owner(std::string_view kept, std::string_view given);

struct LevelEvent {
  float rms_db = -120;
  float peak_db = -120;
};

// The levels of one block in dBFS, floored at -120.
LevelEvent block_levels(std::span<const float> block);

// The requests, as "recognition/requests.hpp" defines them (`ProgrammaticRequest`).
namespace programmatic {
struct Start;
struct SubscribeAudio;
struct Stop;
struct Cancel;
struct Renew;
}  // namespace programmatic

class Programmatic {
 public:
  using Clock = std::chrono::steady_clock;
  using Request = std::variant<programmatic::Start, programmatic::SubscribeAudio, programmatic::Stop,
                               programmatic::Cancel, programmatic::Renew>;
  static constexpr std::chrono::seconds kLease{10};
  static constexpr std::size_t kRecentOutcomes = 16;

  // `clock` is the clock of leases and level reports (it outlives the controller), `event_time`
  // the host time the audio owner starts and finishes captures at.
  Programmatic(dictation::audio::AudioOwner& owner, parakeet::DictationWorkers& workers,
               dictation::Transcriber* transcriber, const base::Clock& clock = base::steady_clock(),
               std::function<std::uint64_t()> event_time = nullptr);

  // Answers one request through its reply sender. True when it started a programmatic
  // dictation (the controller then resets its trackers). An error is the audio owner's and ends
  // the controller.
  base::Result<bool> handle(Request&& request, bool shortcut_records);

  // Refusals carry their code as the message too: "dictation-busy" while one runs, the owner
  // records or a shortcut records. A failure of the audio owner is "worker-error".
  std::expected<ProgrammaticStarted, CodedError> start(base::Sender<LevelEvent> events, std::string source,
                                                  std::string owner, bool shortcut_records = false);
  std::expected<void, CodedError> subscribe_audio(base::Sender<std::vector<float>> audio, std::uint64_t id,
                                             const std::string& owner);
  std::expected<void, CodedError> renew(std::uint64_t id, const std::string& owner);
  // Answered at once, or when the workers report the job.
  base::Result<void> stop(std::uint64_t id, const std::string& owner, base::OneshotSender<ProgrammaticOutcome> reply);
  // The inner value is the reply.
  base::Result<std::expected<void, CodedError>> cancel(std::uint64_t id, const std::string& owner);
  // Ends the active or held programmatic dictation whose lease ran out.
  base::Result<void> check_leases();
  // The microphone was lost during the active programmatic dictation ("mic-open-failed",
  // "mic-interrupted", "mic-gap"): with audio it is held until the client stops or cancels it,
  // without it ends "microphone-lost". Nothing happens when none is active.
  void end_after_loss(const std::string& reason, std::optional<dictation::CapturedAudio> audio);
  void on_audio(std::span<const float> block);
  // True when the outcome belonged to a programmatic dictation; false means the ordinary
  // reports take it.
  bool on_outcome(const parakeet::WorkerOutcome& outcome);

  bool active() const { return active_.has_value(); }
  bool holding() const { return held_.has_value(); }

 private:
  struct Active {
    base::Sender<LevelEvent> events;
    std::optional<base::Sender<std::vector<float>>> audio;
    std::string source;
    std::string owner;
    std::uint64_t id = 0;
    Clock::time_point last_level;
    Clock::time_point deadline;
  };
  struct Held {
    std::string source;
    std::string owner;
    std::uint64_t id = 0;
    dictation::CapturedAudio audio;
    Clock::time_point deadline;
  };
  struct Finishing {
    std::uint64_t id = 0;
    std::string source;
    std::string owner;
    std::vector<base::OneshotSender<ProgrammaticOutcome>> replies;
    std::uint64_t duration_ms = 0;
  };
  struct Recent {
    std::uint64_t id = 0;
    std::string source;
    std::string owner;
    ProgrammaticOutcome outcome;
  };

  bool matches_active(std::uint64_t id, const std::string& owner) const {
    return active_ && active_->id == id && same_owner(active_->owner, owner);
  }
  bool matches_held(std::uint64_t id, const std::string& owner) const {
    return held_ && held_->id == id && same_owner(held_->owner, owner);
  }
  Finishing* finishing(std::uint64_t id, const std::string& owner);
  const Recent* recent(std::uint64_t id, const std::string& owner) const;
  void record_programmatic_outcome(std::uint64_t id, std::string source, std::string owner,
                                   ProgrammaticOutcome outcome);
  void finish(Finishing finishing, const ProgrammaticOutcome& outcome);
  void submit(Finishing finishing, dictation::CapturedAudio audio);
  base::Result<void> cancel_programmatic(const char* message);

  dictation::audio::AudioOwner& owner_;
  parakeet::DictationWorkers& workers_;
  dictation::Transcriber* transcriber_;
  const base::Clock& clock_;
  std::function<std::uint64_t()> event_time_;
  std::optional<Active> active_;
  std::optional<Held> held_;
  std::map<std::uint64_t, Finishing> finishing_;
  std::deque<Recent> recent_;
  std::uint64_t next_id_ = 1;
};

}  // namespace tavrin::recognition
