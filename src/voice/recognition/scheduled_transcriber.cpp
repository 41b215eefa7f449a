#include "recognition/scheduled_transcriber.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "app_settings/apply.hpp"
#include "transcription/cloud.hpp"
#include "transcription/skip_pauses.hpp"

namespace tavrin::recognition {

namespace {

using namespace std::chrono_literals;
namespace sched = tavrin::scheduler;

class ScheduledTranscription : public dictation::PendingTranscription {
 public:
  ScheduledTranscription(sched::Pending pending, std::shared_ptr<dictation::JobControl> control)
      : pending_(std::move(pending)), control_(std::move(control)) {}
  ~ScheduledTranscription() override { pending_.abandoned->store(true); }

  // Wakes every 200 ms to notice the job's cancel flag.
  std::expected<dictation::TranscriptionAnswer, dictation::Error> wait() override {
    using dictation::Error;
    using dictation::ErrorKind;
    const auto deadline = pending_.started + pending_.allowance;
    while (true) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        pending_.abandoned->store(true);
        return std::unexpected(Error(ErrorKind::transcription, "transcription timed out"));
      }
      const auto slice = std::min<std::chrono::steady_clock::duration>(200ms, deadline - now);
      auto got = pending_.receiver.recv_timeout(slice);
      if (got) {
        if (!*got) return std::unexpected(Error(ErrorKind::transcription, got->error().alternate()));
        return dictation::TranscriptionAnswer{std::move((*got)->text), (*got)->elapsed_ms};
      }
      if (got.error() == base::RecvTimeoutError::disconnected) {
        return std::unexpected(Error(ErrorKind::unavailable, "transcription stopped"));
      }
      if (control_->cancel.load()) return std::unexpected(Error(ErrorKind::cancelled, "dictation was cancelled"));
    }
  }
  void abandon() override { pending_.abandoned->store(true); }

 private:
  sched::Pending pending_;
  std::shared_ptr<dictation::JobControl> control_;
};

class ScheduledTranscriber : public dictation::Transcriber {
 public:
  explicit ScheduledTranscriber(std::shared_ptr<sched::Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}

  std::unique_ptr<dictation::PendingTranscription> submit(std::vector<float> samples,
                                                          std::shared_ptr<dictation::JobControl> control) override {
    transcription::cloud::DictationJobBody body;
    body.language = app_settings::transcription_language().language;
    body.cancelled = std::shared_ptr<const std::atomic<bool>>(control, &control->cancel);
    // Long pauses are cut before the audio goes out when the Labs switch is on.
    body.transcribe = &transcription::skip_pauses::transcribe;
    sched::Job job = [body = std::move(body), slot = std::optional<transcription::cloud::Session>()](
                         const std::string&, const std::string&, std::vector<float> audio) mutable -> base::Result<std::string> {
      auto text = transcription::cloud::run_dictation_job(body, slot, audio);
      if (!text) return std::unexpected(base::Report(text.error()));
      return std::move(*text);
    };
    auto pending = scheduler_->run(std::move(samples), std::move(job));
    if (!pending) return nullptr;
    return std::make_unique<ScheduledTranscription>(std::move(*pending), std::move(control));
  }

 private:
  std::shared_ptr<sched::Scheduler> scheduler_;
};

}  // namespace

std::shared_ptr<dictation::Transcriber> scheduled_transcriber(std::shared_ptr<tavrin::scheduler::Scheduler> scheduler) {
  return std::make_shared<ScheduledTranscriber>(std::move(scheduler));
}

}  // namespace tavrin::recognition
