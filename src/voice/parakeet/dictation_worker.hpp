#pragma once
// The dictation worker: one thread waits for each job's cloud transcription, two clean the
// transcripts up, and one delivers the results strictly in the order the jobs were queued,
// pasting or handing over the text and recording it in the history.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/thread.hpp"
#include "base/report.hpp"
#include "dictation/queue.hpp"
#include "paste/paste.hpp"

namespace tavrin::history {
class History;
}


namespace tavrin::parakeet {

// What a paste of the latest meeting does with the output thread's paster. The meetings side
// lives above this module, so the run mode hands it down; without one such a paste says there is
// no meeting transcript.
using MeetingPaste = std::function<base::Result<void>(paste::Paster&)>;

// Always "Tavrin": the history's model label of a cloud dictation.
std::string model_label();

struct Transcribed {
  std::string text;
  std::uint64_t sequence = 0;
  dictation::JobMode mode = dictation::JobMode::paste;
  // A paste job's text is pasted, waits on the clipboard for the user's Ctrl+V, or waits for the
  // desktop's consent to the keyboard (its end comes later, as a ConsentAnswered).
  paste::Delivery delivery = paste::Delivery::pasted;
};
struct Failed {
  std::string text;
  std::uint64_t sequence = 0;
  dictation::JobMode mode = dictation::JobMode::paste;
};
struct WorkerError {
  std::string text;
};
struct Transcribing {
  std::uint64_t sequence = 0;
};
struct Cancelled {
  std::uint64_t sequence = 0;
};
struct PasteLastFinished {
  bool failed = false;
  std::string text;
  bool meeting = false;
  paste::Delivery delivery = paste::Delivery::pasted;
};
// The end of a text that waited for the desktop's consent: pasted once it came, or left on the
// clipboard with the keyboard's failure (`failure`). `repaste`: the text of a paste-last.
struct ConsentAnswered {
  std::string text;
  std::uint64_t sequence = 0;
  std::optional<std::string> failure;
  bool repaste = false;
};
using WorkerOutcome =
    std::variant<Transcribed, Failed, WorkerError, Transcribing, Cancelled, PasteLastFinished, ConsentAnswered>;

// Where the output thread puts text. `allowed` is asked right before the visible change.
struct PasteSink {
  std::function<void()> prepare;  // take the clipboard snapshot early
  std::function<base::Result<paste::Delivery>(std::string_view text, bool copy_only, const std::function<bool()>& allowed)>
      paste;
  // The latest meeting transcript pasted, or its error text.
  std::function<base::Result<void>()> paste_meeting;
  // Installs who hears, in order, how each text that waited for the desktop's consent went.
  std::function<void(paste::ConsentQueue::Answered)> on_consent_answer;
};

// The paste module on the system clipboard; `context_generation` is the foreground context
// counter that the keyboard tap shares, `meeting_paste` what a paste of the latest meeting does.
// Used only from the output thread.
PasteSink platform_paste_sink(std::shared_ptr<std::atomic<std::uint64_t>> context_generation,
                              MeetingPaste meeting_paste);

struct PrepareMessage {};
struct TranscriptMessage;
struct SkipMessage {
  std::uint64_t sequence = 0;
};
struct PasteLastMessage {
  bool meeting = false;
  std::uint64_t sequence = 0;
};
using PipelineMessage = std::variant<PrepareMessage, std::shared_ptr<TranscriptMessage>, SkipMessage, PasteLastMessage>;

inline constexpr const char* kNoPreviousTranscript = "no previous transcript is available";
using dictation::kQueueFull;

class DictationWorkers : public dictation::JobQueue {
 public:
  static DictationWorkers start(std::shared_ptr<history::History> history, PasteSink sink,
                                base::Sender<WorkerOutcome> outcomes);
  DictationWorkers(DictationWorkers&&) noexcept = default;
  DictationWorkers& operator=(DictationWorkers&&) noexcept = default;
  ~DictationWorkers() override { shutdown(); }

  // Queues one job with the next sequence number; "dictation queue is full" at 16 outstanding.
  // `make` fills the job; it is called with the number under the queue's lock.
  std::expected<std::uint64_t, dictation::Error> queue(dictation::DictationJob job) override;
  std::expected<std::uint64_t, dictation::Error> queue_paste_last(bool meeting);
  void prepare_paste();
  const std::shared_ptr<dictation::QueueState>& queue_state() const override { return queue_state_; }
  void shutdown();

 private:
  DictationWorkers() = default;
  std::optional<base::Sender<dictation::DictationJob>> jobs_;
  std::optional<base::Sender<PipelineMessage>> pipeline_;
  std::shared_ptr<dictation::QueueState> queue_state_;
  base::WatchedThread inference_;
  std::vector<base::WatchedThread> processing_;
  base::WatchedThread output_;
};

}  // namespace tavrin::parakeet
