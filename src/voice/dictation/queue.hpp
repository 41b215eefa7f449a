#pragma once
// The records of the dictation queue: what the controller hands to the workers for each kept
// recording, the control the two sides share per job, and the queue's own numbers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "dictation/error.hpp"

namespace tavrin::dictation {

// What a print requester is answered: the text, no speech, or a failure text.
struct PrintText {
  std::string text;
};
struct PrintNoSpeech {};
struct PrintFailed {
  std::string text;
};
using PrintReply = std::variant<PrintText, PrintNoSpeech, PrintFailed>;

struct JobControl {
  std::atomic<bool> cancel{false};
  std::mutex mutex;  // guards `claimed` and `print_requester`
  bool claimed = false;
  std::optional<base::OneshotSender<PrintReply>> print_requester;

  // Commits the job unless it was cancelled first; a cancel after this is too late to stop it.
  bool claim() {
    std::lock_guard lock(mutex);
    if (cancel.load()) return false;
    claimed = true;
    return true;
  }
};

struct QueueState {
  static constexpr std::size_t kCapacity = 16;
  std::mutex mutex;
  std::uint64_t next_sequence = 0;
  std::map<std::uint64_t, std::shared_ptr<JobControl>> in_flight;
  std::uint64_t pending_requests = 0;

  bool full() const { return in_flight.size() + pending_requests >= kCapacity; }
};

// One cloud transcription in flight. Waiting gives the text or the failure; abandoning
// tells the service's scheduler that nobody will read the answer.
struct TranscriptionAnswer {
  std::string text;
  std::uint64_t finish_ms = 0;
};
class PendingTranscription {
 public:
  virtual ~PendingTranscription() = default;
  virtual std::expected<TranscriptionAnswer, Error> wait() = 0;
  virtual void abandon() = 0;
};

enum class JobMode : std::uint8_t { paste = 0, programmatic = 1, print = 2 };

// What a dictation is spoken into, as its history entry records it: the application, and for a
// browser the page's address and its window's title where the browser exposes them.
struct Destination {
  std::optional<std::string> application;
  std::optional<std::string> url;
  std::optional<std::string> window_title;

  Destination() = default;
  // An application alone, the form most callers have.
  Destination(std::optional<std::string> app) : application(std::move(app)) {}  // NOLINT(google-explicit-constructor)
  Destination(const char* app) : application(app) {}                             // NOLINT(google-explicit-constructor)
  Destination(std::nullopt_t) {}                                                 // NOLINT(google-explicit-constructor)
  friend bool operator==(const Destination&, const Destination&) = default;
};

struct DictationJob {
  std::chrono::steady_clock::time_point handoff_start;
  std::uint64_t handoff_ms = 0;
  std::optional<std::string> application;  // of the foreground context when the recording stopped
  std::optional<std::string> url;           // the browser page then in front, if any
  std::optional<std::string> window_title;
  std::unique_ptr<PendingTranscription> transcription;
  std::optional<std::vector<float>> kept_samples;
  std::size_t sample_count = 0;
  std::shared_ptr<JobControl> control;
  std::uint64_t sequence = 0;
  std::uint64_t audio_ms = 0;
  JobMode mode = JobMode::paste;
};

inline constexpr const char* kQueueFull = "dictation queue is full";

// Where a hand-off queues its jobs: the dictation workers, which sit above the hand-off.
class JobQueue {
 public:
  virtual ~JobQueue() = default;
  // The count of outstanding jobs, read under its lock.
  virtual const std::shared_ptr<QueueState>& queue_state() const = 0;
  // Queues one job with the next sequence number; "dictation queue is full" at 16 outstanding.
  virtual std::expected<std::uint64_t, Error> queue(DictationJob job) = 0;
};

}  // namespace tavrin::dictation
