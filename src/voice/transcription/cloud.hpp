#pragma once
// Dictation's transcription through the cloud service: checking the language and the sign-in,
// choosing the language code that is sent, one request per recording with the caption credits
// cleaned out, and the body of a scheduled dictation job.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "tavrin/speech/speech.hpp"
#include "transcription/error.hpp"
#include "transcription/language_id.hpp"

namespace tavrin::transcription::cloud {

class Session {
 public:
  // Fails with "unsupported transcription language: {}" or the not-signed-in sentence.
  static base::Result<Session> open(std::string_view language);

  // The recording's text. With the code "auto" the clip's language is asked for first.
  base::Result<std::string> transcribe(std::span<const float> samples) const;
  base::Result<std::string> transcribe(std::span<const float> samples,
                                       language_id::LanguageServices& services) const;

  const std::string& language() const { return language_; }  // the setting it was opened for
  const std::string& code() const { return code_; }          // what each request sends

 private:
  Session(std::string language, std::string code) : language_(std::move(language)), code_(std::move(code)) {}
  std::string language_;
  std::string code_;
};

// The clip language of an "auto" session: the identifier's code, or "auto" when it cannot tell.
using ClipLanguageFn = std::function<std::string(std::span<const float>)>;

// One clip of a longer recording, with its segments and word times, caption credits removed.
// Only the exact text "auto" asks `clip_language` first; anything else ("AUTO", "") is sent as
// it is. A failed request comes back unchanged.
base::Result<tavrin::speech::SpeechTranscript> transcribe_clip(std::string_view language, std::span<const float> samples,
                                                               const ClipLanguageFn& clip_language);
base::Result<tavrin::speech::SpeechTranscript> transcribe_clip(const Session& session, std::span<const float> samples);

// How a job turns its audio into text with its session: a plain function, so that a job carries
// no state of its own into the transcription.
using TranscribeFn = std::expected<std::string, Error> (*)(const Session&, std::span<const float>);

// What a dictation job hands the cloud transcription scheduler besides its audio.
struct DictationJobBody {
  std::string language;  // the transcription language when the job was queued
  // The cancel flag of the job's control, shared with the controller.
  std::shared_ptr<const std::atomic<bool>> cancelled;
  // None: the session's own transcription.
  TranscribeFn transcribe = nullptr;
};

// The scheduler's body for one dictation job: refuses a cancelled job without a request, opens
// a session in `slot` when the job wants another language, and transcribes (through the body's
// transcription function when it has one). A failure's text is the outermost message of a failed
// opening, the whole chain of a failed request (or what the function says).
std::expected<std::string, Error> run_dictation_job(const DictationJobBody& job, std::optional<Session>& slot,
                                                    std::span<const float> samples);
std::expected<std::string, Error> run_dictation_job(const DictationJobBody& job, std::optional<Session>& slot,
                                                    std::span<const float> samples,
                                                    language_id::LanguageServices& services);

// What the language-change check needs of the dictation worker: whether its cloud
// transcription scheduler exists, and the outcome channel's sender of a worker error.
struct WorkerHandles {
  bool has_scheduler = false;
  std::function<void(std::string)> send_worker_error;
};

// Run when the transcription language setting changes: opens a session for `language` only to
// find problems early, sending an opening failure as a worker error. "dictation worker is
// unavailable" when there is no scheduler (the controller tries again on its next turn).
std::optional<std::string> check_language_change(const WorkerHandles& worker, std::string_view language);

}  // namespace tavrin::transcription::cloud
