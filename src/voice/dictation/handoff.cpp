#include "dictation/handoff.hpp"

#include "base/thread.hpp"
#include "dictation/diagnostics.hpp"
#include "labs/labs.hpp"
#include "tavrin/speech/speech.hpp"

namespace tavrin::dictation {

namespace {

using namespace std::chrono_literals;
using Answer = std::expected<TranscriptionAnswer, Error>;

struct RequestState {
  std::atomic<bool> abandoned{false};
};

class SpeechRequest : public PendingTranscription {
 public:
  SpeechRequest(base::OneshotReceiver<Answer> answer, std::shared_ptr<JobControl> control,
                std::shared_ptr<RequestState> state)
      : answer_(std::move(answer)), control_(std::move(control)), state_(std::move(state)) {}
  ~SpeechRequest() override { state_->abandoned = true; }

  Answer wait() override {
    while (true) {
      auto got = answer_.recv_timeout(200ms);
      if (got) return std::move(*got);
      if (got.error() == base::RecvTimeoutError::disconnected) {
        return std::unexpected(Error(ErrorKind::unavailable, "the transcription engine stopped"));
      }
      if (control_->cancel.load()) return std::unexpected(Error(ErrorKind::cancelled, "dictation was cancelled"));
    }
  }
  void abandon() override { state_->abandoned = true; }

 private:
  base::OneshotReceiver<Answer> answer_;
  std::shared_ptr<JobControl> control_;
  std::shared_ptr<RequestState> state_;
};

class SpeechToText : public Transcriber {
 public:
  explicit SpeechToText(std::string language) : language_(std::move(language)) {}
  std::unique_ptr<PendingTranscription> submit(std::vector<float> samples, std::shared_ptr<JobControl> control) override {
    auto [tx, rx] = base::oneshot<Answer>();
    auto state = std::make_shared<RequestState>();
    auto thread = base::try_spawn("dictation-request", [samples = std::move(samples), tx = std::move(tx),
                                                        language = language_]() mutable {
      const auto started = std::chrono::steady_clock::now();
      auto text = tavrin::speech::transcript_only(samples, language, false);
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      if (!text) {
        (void)std::move(tx).send(std::unexpected(Error(ErrorKind::transcription, text.error().text())));
      } else {
        (void)std::move(tx).send(TranscriptionAnswer{std::move(*text), std::uint64_t(elapsed.count())});
      }
    });
    if (!thread) return nullptr;
    thread->detach();  // the request ends on its own; a dropped receiver only loses the answer
    return std::make_unique<SpeechRequest>(std::move(rx), std::move(control), std::move(state));
  }

 private:
  std::string language_;
};

}  // namespace

std::shared_ptr<Transcriber> speech_to_text_transcriber(std::string language) {
  return std::make_shared<SpeechToText>(std::move(language));
}

std::expected<std::uint64_t, Error> enqueue_job(JobQueue& workers, Transcriber* transcriber,
                                                CapturedAudio audio, JobMode mode, Destination destination,
                                                std::optional<base::OneshotSender<PrintReply>> print) {
  {
    std::lock_guard lock(workers.queue_state()->mutex);
    if (workers.queue_state()->full()) return std::unexpected(Error(ErrorKind::queue_full, kQueueFull));
  }
  if (transcriber == nullptr) return std::unexpected(Error(ErrorKind::unavailable, kWorkerUnavailable));
  auto control = std::make_shared<JobControl>();
  if (print) control->print_requester.emplace(std::move(*print));
  DictationJob job;
  job.handoff_start = std::chrono::steady_clock::now();
  std::vector<float> samples = std::move(audio).into_samples();
  job.sample_count = samples.size();
  job.audio_ms = samples.size() * 1000 / 16000;
  diagnostics::retain(samples, false);
  if (labs::keep_recordings_enabled() && mode != JobMode::programmatic && !samples.empty()) job.kept_samples = samples;
  job.handoff_ms = std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - job.handoff_start).count());
  job.application = std::move(destination.application);
  job.url = std::move(destination.url);
  job.window_title = std::move(destination.window_title);
  job.mode = mode;
  job.control = control;
  job.transcription = transcriber->submit(std::move(samples), control);
  if (!job.transcription) return std::unexpected(Error(ErrorKind::unavailable, kWorkerUnavailable));
  return workers.queue(std::move(job));
}

std::expected<StoppedRecording, Error> stop_recording(audio::AudioOwner& owner, std::uint64_t stop_ns,
                                                      const SpeechDetect& detect) {
  auto held = owner.mark_held(stop_ns);
  if (!held) return std::unexpected(held.error());
  StoppedRecording stopped{*held, NothingRecorded{}};
  auto captured = owner.finish(stop_ns, 200ms);
  if (!captured) return std::unexpected(captured.error());
  if (!*captured) {
    // A gap or a failed stream ended the take before this stop reached the owner.
    auto kept = owner.take_interrupted_capture();
    if (kept && std::holds_alternative<CapturedAudio>(*kept)) {
      stopped.result = speech_gate(std::get<CapturedAudio>(std::move(*kept)), detect);
      if (std::holds_alternative<Discarded>(stopped.result)) owner.drop_interrupted_capture();
    }
    return stopped;
  }
  stopped.result = speech_gate(std::move(**captured), detect);
  return stopped;
}

Gated speech_gate(CapturedAudio audio, const SpeechDetect& detect) {
  if (should_discard(audio, detect)) {
    diagnostics::retain(audio.samples, true);
    return Discarded{};
  }
  return audio;
}

std::expected<StopOutcome, Error> stop_and_hand_off(audio::AudioOwner& owner, JobQueue& workers,
                                                    Transcriber* transcriber, std::uint64_t stop_ns,
                                                    std::optional<std::string> application,
                                                    std::optional<base::OneshotSender<PrintReply>> print,
                                                    const SpeechDetect& detect) {
  auto stopped = stop_recording(owner, stop_ns, detect);
  if (!stopped) return std::unexpected(stopped.error());
  if (std::holds_alternative<NothingRecorded>(stopped->result)) return NothingRecorded{};
  if (std::holds_alternative<Discarded>(stopped->result)) return Discarded{};
  const JobMode mode = print ? JobMode::print : JobMode::paste;
  auto queued = enqueue_job(workers, transcriber, std::get<CapturedAudio>(std::move(stopped->result)), mode,
                            std::move(application), std::move(print));
  if (!queued) return StopFailed{queued.error().message()};
  return Queued{*queued};
}

}  // namespace tavrin::dictation
