#pragma once
// Early language detection: while a dictation with the language "auto" is recorded, an 8 s
// window of its speech is scored in the background, and the result is left under a fingerprint
// of the recorded audio, so that the clip's language is usually known the moment it is sent.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "transcription/language_id.hpp"

namespace tavrin::transcription::language_id::early {

inline constexpr std::size_t FIRST_EVALUATION = 128'320;
inline constexpr std::size_t RESULT_RECORDS = 8;

struct Window {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Window&) const = default;
};

// Shared by one recording and the early worker.
struct EarlyState {
  explicit EarlyState(std::shared_ptr<LanguageServices> s) : services(std::move(s)) {}
  std::shared_ptr<LanguageServices> services;
  std::mutex mutex;
  std::optional<Scores> scores;  // with the window they were computed on
  std::optional<Window> window;
  bool probe_done = false;
  bool finishing = false;  // a final job is queued; window and probe jobs queued before it are dropped
};

struct TaskJob {
  std::function<void()> task;
};
struct WindowJob {
  std::vector<float> samples;
  Window window;
  std::shared_ptr<EarlyState> state;
};
struct ProbeJob {
  std::vector<float> samples;
  std::shared_ptr<EarlyState> state;
};
struct FinalJob {
  std::vector<float> samples;
  std::shared_ptr<EarlyState> state;
  std::uint64_t result_id = 0;
};
using EarlyJob = std::variant<TaskJob, WindowJob, ProbeJob, FinalJob>;

// Queues a job for the early worker, starting it on first use; once a final job is queued, the
// window and probe jobs of its recording still waiting are dropped. Dropped when the worker could
// not start.
void queue_job(EarlyJob job);
// What the worker does with one job (tests run jobs directly).
void run_job(EarlyJob& job);

std::uint64_t fingerprint(std::span<const float> samples);

// The language worked out while the clip was recorded: none when no record matches the clip,
// when its recording had no speech, or after 2 s without an answer.
std::optional<std::string> take_result(std::span<const float> clip);

// Follows one recording.
class EarlyDetector {
 public:
  // For a dictation starting now, from the settings and the model's presence.
  static EarlyDetector new_();
  // For the language `language`: with "auto" and the model in place, an active detector whose
  // identifier is preloaded; with "auto" and no model, the download is started.
  static EarlyDetector create(std::string_view language, ModelStore& store,
                              std::shared_ptr<LanguageServices> services);

  bool active() const { return shared_ != nullptr; }
  // The sample index at which to finish once that much audio has been fed (the key release).
  void finish_at(std::size_t count) { finish_at_ = count; }

  // Called with all samples recorded so far each time audio arrives.
  void feed(std::span<const float> samples);
  // Leaves a pending result for the first `n` samples and queues its final job.
  void finish(std::span<const float> samples, std::size_t n);
  // The recording stopped: finishes on the trimmed length (all but `tail`), and again on the
  // whole clip when `whole` is set and the speech was short.
  void stop(std::span<const float> samples, std::size_t tail, bool whole);

  std::size_t next_evaluation() const { return next_evaluation_; }
  std::optional<Window> submitted() const { return submitted_; }
  bool short_speech() const { return short_speech_; }

 private:
  explicit EarlyDetector(std::shared_ptr<EarlyState> shared) : shared_(std::move(shared)) {}
  void analyse(std::span<const float> samples, std::size_t upto);

  std::optional<Window> submitted_;
  std::optional<std::size_t> finish_at_;
  std::vector<float> levels_;
  std::shared_ptr<EarlyState> shared_;
  std::size_t next_evaluation_ = FIRST_EVALUATION;
  bool finished_ = false;
  bool short_speech_ = false;
};

}  // namespace tavrin::transcription::language_id::early
