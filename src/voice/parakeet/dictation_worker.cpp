#include "parakeet/dictation_worker.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "dictation/text_processing.hpp"
#include "history/history.hpp"
#include "labs/labs.hpp"
#include "paste/paste.hpp"

namespace tavrin::parakeet {

namespace {

constexpr const char* kTarget = "tavrin::parakeet";
using Clock = std::chrono::steady_clock;
using dictation::JobMode;

std::uint64_t ms_since(Clock::time_point since) {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

bool blank(std::string_view text) { return base::unicode::trim(text).empty(); }

struct DictationResult {
  Clock::time_point handoff_start;
  std::uint64_t queue_ms = 0;
  std::uint64_t handoff_ms = 0;
  std::uint64_t inference_ms = 0;
  std::uint64_t audio_ms = 0;
  std::optional<std::string> application;
  std::optional<std::vector<float>> kept_samples;
  std::string final_text;
  std::string raw_text;
  std::optional<std::string> url;  // the browser page the text goes to
  std::optional<std::string> window_title;
};

struct ProcessingRequest {
  JobMode mode = JobMode::paste;
  std::uint64_t sequence = 0;
  std::shared_ptr<dictation::JobControl> control;
  DictationResult result;  // timing, application and samples; texts are the corrected transcript
};

}  // namespace

struct TranscriptMessage {
  JobMode mode = JobMode::paste;
  std::uint64_t sequence = 0;
  std::shared_ptr<dictation::JobControl> control;
  std::variant<DictationResult, std::string> result;  // the result or the failure text
};

std::string model_label() { return "Tavrin"; }

PasteSink platform_paste_sink(std::shared_ptr<std::atomic<std::uint64_t>> context_generation,
                              MeetingPaste meeting_paste) {
  auto paster = std::make_shared<paste::Paster>(std::move(context_generation));
  PasteSink sink;
  sink.prepare = [paster] { paste::capture_clipboard_early(*paster); };
  sink.paste = [paster](std::string_view text, bool copy_only, const std::function<bool()>& allowed) {
    return paste::paste_text(*paster, text, copy_only ? paste::PasteMode::CopyOnly : paste::PasteMode::Continue, allowed);
  };
  sink.on_consent_answer = [paster](paste::ConsentQueue::Answered answered) { paster->on_consent_answer(std::move(answered)); };
  sink.paste_meeting = [paster, paste = std::move(meeting_paste)]() -> base::Result<void> {
    if (!paste) return std::unexpected(base::Report("no meeting transcript is available"));
    return paste(*paster);
  };
  return sink;
}

namespace {

void run_inference(base::Receiver<dictation::DictationJob> jobs, base::Sender<ProcessingRequest> processing,
                   base::Sender<PipelineMessage> pipeline, base::Sender<WorkerOutcome> outcomes) {
  while (auto job = jobs.recv()) {
    auto& control = *job->control;
    if (control.cancel.load()) {
      if (job->transcription) job->transcription->abandon();
      (void)pipeline.send(SkipMessage{job->sequence});
      continue;
    }
    (void)outcomes.send(Transcribing{job->sequence});
    const std::uint64_t queue_ms = ms_since(job->handoff_start);
    const auto waited_from = Clock::now();
    auto answer = job->transcription ? job->transcription->wait()
                                     : std::expected<dictation::TranscriptionAnswer, dictation::Error>(
                                           std::unexpected(dictation::Error(dictation::ErrorKind::unavailable,
                                                                            "the transcription engine stopped")));
    std::string corrected;
    if (answer) {
      BASE_INFO(kTarget, "transcribed dictation", {"finish_ms", answer->finish_ms}, {"audio_ms", job->audio_ms});
      corrected = job->mode == JobMode::programmatic ? answer->text : std::string(base::unicode::trim(answer->text));
      BASE_DEBUG(kTarget, "prepared transcript", {"raw_transcript", answer->text}, {"corrected_transcript", corrected});
    }
    const std::uint64_t inference_ms = ms_since(waited_from);
    if (control.cancel.load()) {
      (void)pipeline.send(SkipMessage{job->sequence});
      continue;
    }
    DictationResult result{job->handoff_start, queue_ms,  job->handoff_ms,      inference_ms, job->audio_ms,
                           job->application,   std::move(job->kept_samples), corrected,    corrected,
                           job->url,           job->window_title};
    if (!answer || job->mode == JobMode::programmatic || blank(corrected)) {
      auto message = std::make_shared<TranscriptMessage>();
      message->mode = job->mode;
      message->sequence = job->sequence;
      message->control = job->control;
      if (answer) {
        message->result = std::move(result);
      } else {
        message->result = answer.error().message();
      }
      if (!pipeline.send(std::move(message))) return;
      continue;
    }
    if (!processing.send(ProcessingRequest{job->mode, job->sequence, job->control, std::move(result)})) return;
  }
}

void run_processing(base::Receiver<ProcessingRequest> requests, base::Sender<PipelineMessage> pipeline) {
  while (auto request = requests.recv()) {
    if (request->control->cancel.load()) {
      if (!pipeline.send(SkipMessage{request->sequence})) return;
      continue;
    }
    auto message = std::make_shared<TranscriptMessage>();
    message->mode = request->mode;
    message->sequence = request->sequence;
    message->control = request->control;
    request->result.final_text = dictation::post_process(dictation::text_replacements::active(), request->result.raw_text);
    message->result = std::move(request->result);
    if (!pipeline.send(std::move(message))) return;
  }
}

class Output {
 public:
  Output(PasteSink sink, std::shared_ptr<history::History> history, std::shared_ptr<dictation::QueueState> queue,
         base::Sender<WorkerOutcome> outcomes)
      : sink_(std::move(sink)), history_(std::move(history)), queue_(std::move(queue)), outcomes_(std::move(outcomes)) {
    if (!sink_.on_consent_answer) return;
    // The texts that wait for the consent end in the order they were queued: each answer is the
    // oldest waiting one's.
    sink_.on_consent_answer([waiting = consent_waiting_, outcomes = outcomes_](const std::string& text,
                                                                               const base::Result<void>& pasted) mutable {
      ConsentAnswered answered{text, 0, std::nullopt, false};
      {
        std::lock_guard lock(waiting->mutex);
        if (!waiting->jobs.empty()) {
          std::tie(answered.sequence, answered.repaste) = waiting->jobs.front();
          waiting->jobs.pop_front();
        }
      }
      if (!pasted) answered.failure = pasted.error().message();
      (void)outcomes.send(std::move(answered));
    });
  }

  void run(base::Receiver<PipelineMessage> pipeline) {
    while (auto message = pipeline.recv()) {
      if (std::holds_alternative<PrepareMessage>(*message)) {
        if (sink_.prepare) sink_.prepare();
        continue;
      }
      const std::uint64_t sequence = sequence_of(*message);
      if (sequence < next_) continue;
      waiting_[sequence] = std::move(*message);
      while (!waiting_.empty() && waiting_.begin()->first == next_) {
        auto ready = std::move(waiting_.begin()->second);
        waiting_.erase(waiting_.begin());
        ++next_;
        if (!deliver(std::move(ready))) return;
      }
    }
  }

 private:
  static std::uint64_t sequence_of(const PipelineMessage& message) {
    if (const auto* t = std::get_if<std::shared_ptr<TranscriptMessage>>(&message)) return (*t)->sequence;
    if (const auto* s = std::get_if<SkipMessage>(&message)) return s->sequence;
    return std::get<PasteLastMessage>(message).sequence;
  }

  bool deliver(PipelineMessage message) {
    WorkerOutcome outcome;
    if (auto* t = std::get_if<std::shared_ptr<TranscriptMessage>>(&message)) {
      outcome = transcript(**t);
    } else if (auto* s = std::get_if<SkipMessage>(&message)) {
      outcome = Cancelled{s->sequence};
    } else {
      outcome = paste_last(std::get<PasteLastMessage>(message));
    }
    {
      std::lock_guard lock(queue_->mutex);
      if (const auto* done = std::get_if<Transcribed>(&outcome)) queue_->in_flight.erase(done->sequence);
      if (const auto* done = std::get_if<Failed>(&outcome)) queue_->in_flight.erase(done->sequence);
      if (const auto* done = std::get_if<Cancelled>(&outcome)) queue_->in_flight.erase(done->sequence);
      if (std::holds_alternative<PasteLastFinished>(outcome) && queue_->pending_requests > 0) --queue_->pending_requests;
    }
    return outcomes_.send(std::move(outcome)).has_value();
  }

  void record(DictationResult& result, JobMode mode) {
    if (!history_ || mode == JobMode::programmatic) return;
    history::NewHistoryEntry entry;
    entry.kind = mode == JobMode::print ? history::HistoryKind::printed : history::HistoryKind::dictation;
    entry.raw_text = result.raw_text;
    entry.final_text = result.final_text;
    entry.application = result.application;
    entry.url = result.url;
    entry.window_title = result.window_title;
    entry.audio_ms = result.audio_ms;
    entry.inference_ms = result.inference_ms;
    entry.total_ms = ms_since(result.handoff_start);
    entry.model = model_label();
    entry.samples = std::move(result.kept_samples);
    if (auto recorded = history_->record(std::move(entry)); !recorded)
      BASE_WARN(kTarget, "could not record dictation history", {"error", recorded.error().message()});
  }

  WorkerOutcome transcript(TranscriptMessage& message) {
    auto& control = *message.control;
    const auto sequence = message.sequence;
    const auto mode = message.mode;
    WorkerOutcome outcome = Cancelled{sequence};
    std::optional<std::string> failure;
    std::string final_text;
    bool no_speech = false;
    if (control.cancel.load()) {
      return outcome;
    } else if (auto* error = std::get_if<std::string>(&message.result)) {
      failure = *error;
      outcome = Failed{*error, sequence, mode};
    } else if (control.cancel.load()) {
      return outcome;
    } else {
      auto& result = std::get<DictationResult>(message.result);
      final_text = result.final_text;
      const auto paste_start = Clock::now();
      bool delivered = true;
      paste::Delivery delivery = paste::Delivery::pasted;
      if (blank(final_text)) {
        no_speech = true;
      } else if (mode != JobMode::paste) {
        delivered = control.claim();
        if (!delivered) return Cancelled{sequence};
      } else {
        bool refused = false;
        auto pasted = paste_noting_consent(sequence, false, final_text, labs::copy_only_enabled(), [&] {
          refused = !control.claim();
          return !refused;
        });
        if (!pasted) {
          failure = pasted.error().message();
          outcome = Failed{*failure, sequence, mode};
          delivered = false;
          // A paste that failed after the commit must not lose the dictation: it goes into the
          // history and can be pasted again with paste-last.
          if (!refused) {
            last_transcript_ = final_text;
            record(result, mode);
          }
        } else {
          delivery = *pasted;
          last_transcript_ = final_text;
        }
      }
      if (delivered) {
        if (!no_speech) record(result, mode);
        BASE_INFO(kTarget, "dictation pipeline completed", {"audio_ms", result.audio_ms}, {"queue_ms", result.queue_ms},
                  {"prepare_ms", result.handoff_ms}, {"inference_ms", result.inference_ms},
                  {"paste_ms", ms_since(paste_start)}, {"total_ms", ms_since(result.handoff_start)});
        outcome = Transcribed{final_text, sequence, mode, delivery};
      }
    }
    if (mode == JobMode::print && !control.cancel.load()) {
      std::optional<base::OneshotSender<dictation::PrintReply>> requester;
      {
        std::lock_guard lock(control.mutex);
        requester.swap(control.print_requester);
      }
      if (requester) {
        dictation::PrintReply reply = failure ? dictation::PrintReply(dictation::PrintFailed{*failure})
                                     : no_speech ? dictation::PrintReply(dictation::PrintNoSpeech{})
                                                 : dictation::PrintReply(dictation::PrintText{final_text});
        (void)std::move(*requester).send(std::move(reply));
      }
    }
    if (control.cancel.load()) return Cancelled{sequence};
    return outcome;
  }

  PasteLastFinished paste_last(const PasteLastMessage& request) {
    if (request.meeting) {
      auto pasted = sink_.paste_meeting ? sink_.paste_meeting()
                                        : base::Result<void>(std::unexpected(base::Report("no meeting transcript is available")));
      if (!pasted) return {true, pasted.error().message(), true};
      return {false, {}, true};
    }
    if (!last_transcript_) return {true, kNoPreviousTranscript, false};
    auto pasted = paste_noting_consent(request.sequence, true, *last_transcript_, false, [] { return true; });
    if (!pasted) return {true, pasted.error().message(), false};
    return {false, *last_transcript_, false, *pasted};
  }

  // A paste whose text waits for the desktop's consent is noted before its answer can come: the
  // answer's thread waits on the lock held across the paste.
  base::Result<paste::Delivery> paste_noting_consent(std::uint64_t sequence, bool repaste, std::string_view text,
                                                      bool copy_only, const std::function<bool()>& allowed) {
    std::lock_guard lock(consent_waiting_->mutex);
    auto pasted = sink_.paste(text, copy_only, allowed);
    if (pasted && *pasted == paste::Delivery::awaiting_consent) consent_waiting_->jobs.emplace_back(sequence, repaste);
    return pasted;
  }

  struct ConsentWaiting {
    std::mutex mutex;
    std::deque<std::pair<std::uint64_t, bool>> jobs;  // sequence, repaste
  };

  PasteSink sink_;
  std::shared_ptr<ConsentWaiting> consent_waiting_ = std::make_shared<ConsentWaiting>();
  std::shared_ptr<history::History> history_;
  std::shared_ptr<dictation::QueueState> queue_;
  base::Sender<WorkerOutcome> outcomes_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, PipelineMessage> waiting_;
  std::optional<std::string> last_transcript_;
};

// The panic itself was logged by the thread as it ended; the shutdown names the worker too.
void join_worker(base::WatchedThread& thread, const char* label) {
  if (thread.join()) BASE_ERROR(kTarget, "worker panicked during shutdown", {"worker", label});
}

dictation::Error full() { return dictation::Error(dictation::ErrorKind::queue_full, kQueueFull); }
dictation::Error unavailable() {
  return dictation::Error(dictation::ErrorKind::unavailable, "dictation worker is unavailable");
}

}  // namespace

DictationWorkers DictationWorkers::start(std::shared_ptr<history::History> history, PasteSink sink,
                                         base::Sender<WorkerOutcome> outcomes) {
  DictationWorkers workers;
  workers.queue_state_ = std::make_shared<dictation::QueueState>();
  auto [job_tx, job_rx] = base::channel<dictation::DictationJob>(16);
  auto [processing_tx, processing_rx] = base::channel<ProcessingRequest>(4);
  auto [pipeline_tx, pipeline_rx] = base::channel<PipelineMessage>(8);
  auto output = std::make_shared<Output>(std::move(sink), std::move(history), workers.queue_state_, outcomes);
  workers.output_ = base::spawn_watched("dictation-output", [output, rx = std::move(pipeline_rx)]() mutable { output->run(std::move(rx)); });
  // The two processing workers take turns at one queue, each through its own clone of the receiver.
  for (int i = 0; i < 2; ++i)
    workers.processing_.push_back(base::spawn_watched("dictation-processing", [rx = processing_rx.clone(), tx = pipeline_tx]() mutable {
      run_processing(std::move(rx), std::move(tx));
    }));
  workers.inference_ = base::spawn_watched("dictation-inference", [rx = std::move(job_rx), ptx = std::move(processing_tx),
                                                           tx = pipeline_tx, outcomes]() mutable {
    run_inference(std::move(rx), std::move(ptx), std::move(tx), std::move(outcomes));
  });
  workers.jobs_.emplace(std::move(job_tx));
  workers.pipeline_.emplace(std::move(pipeline_tx));
  return workers;
}

std::expected<std::uint64_t, dictation::Error> DictationWorkers::queue(dictation::DictationJob job) {
  {
    std::lock_guard lock(queue_state_->mutex);
    if (queue_state_->full()) return std::unexpected(full());
    job.sequence = queue_state_->next_sequence++;
    queue_state_->in_flight[job.sequence] = job.control;
  }
  const std::uint64_t sequence = job.sequence;
  // Never waits: the controller's thread sends. A refused job leaves the queue as it was, its
  // number too, since the output thread delivers the numbers strictly in turn.
  std::optional<dictation::Error> refused;
  if (!jobs_) refused = unavailable();
  if (jobs_) {
    if (auto sent = jobs_->try_send(std::move(job)); !sent) refused = sent.error().is_full() ? full() : unavailable();
  }
  if (refused) {
    std::lock_guard lock(queue_state_->mutex);
    queue_state_->in_flight.erase(sequence);
    if (queue_state_->next_sequence == sequence + 1) --queue_state_->next_sequence;
    return std::unexpected(std::move(*refused));
  }
  return sequence;
}

std::expected<std::uint64_t, dictation::Error> DictationWorkers::queue_paste_last(bool meeting) {
  std::uint64_t sequence = 0;
  {
    std::lock_guard lock(queue_state_->mutex);
    if (queue_state_->full()) return std::unexpected(full());
    sequence = queue_state_->next_sequence++;
    ++queue_state_->pending_requests;
  }
  std::optional<dictation::Error> refused;
  if (!pipeline_) refused = unavailable();
  if (pipeline_) {
    if (auto sent = pipeline_->try_send(PasteLastMessage{meeting, sequence}); !sent)
      refused = sent.error().is_full() ? full() : unavailable();
  }
  if (refused) {
    std::lock_guard lock(queue_state_->mutex);
    --queue_state_->pending_requests;
    if (queue_state_->next_sequence == sequence + 1) --queue_state_->next_sequence;
    return std::unexpected(std::move(*refused));
  }
  return sequence;
}

void DictationWorkers::prepare_paste() {
  if (pipeline_) (void)pipeline_->try_send(PrepareMessage{});
}

void DictationWorkers::shutdown() {
  jobs_.reset();
  join_worker(inference_, "dictation inference");
  for (auto& thread : processing_) join_worker(thread, "dictation processing");
  processing_.clear();
  pipeline_.reset();
  join_worker(output_, "dictation output");
}

}  // namespace tavrin::parakeet
