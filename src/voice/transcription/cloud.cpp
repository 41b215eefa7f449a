#include "transcription/cloud.hpp"

#include "base/log.hpp"
#include "tavrin/account/account.hpp"
#include "tavrin/speech/speech.hpp"
#include "transcription/models.hpp"
#include "transcription/subtitle_credits.hpp"

namespace tavrin::transcription::cloud {

namespace {
constexpr std::string_view kTarget = "tavrin::transcription::cloud";
}  // namespace

base::Result<Session> Session::open(std::string_view language) {
  const auto* model = BASE_TRY(models::model_for_language(language));
  if (!tavrin::account::is_signed_in()) return std::unexpected(base::Report(tavrin::account::not_signed_in()));
  std::string code = model->explicit_language && language != "auto" ? std::string(language) : std::string("auto");
  BASE_INFO(kTarget, "using Tavrin cloud transcription", {"language", code});
  return Session(std::string(language), std::move(code));
}

base::Result<std::string> Session::transcribe(std::span<const float> samples) const {
  return transcribe(samples, *language_id::app_services());
}

base::Result<std::string> Session::transcribe(std::span<const float> samples,
                                              language_id::LanguageServices& services) const {
  const std::string code = code_ == "auto" ? language_id::language_for_clip(samples, services) : code_;
  auto text = tavrin::speech::transcript_only(samples, code, false);
  if (!text) return std::unexpected(base::Report(text.error()));
  if (auto stripped = subtitle_credits::strip(*text)) return std::move(stripped->first);
  return std::move(*text);
}

base::Result<tavrin::speech::SpeechTranscript> transcribe_clip(std::string_view language, std::span<const float> samples,
                                                               const ClipLanguageFn& clip_language) {
  tavrin::speech::SpeechOptions options;
  options.language = language == "auto" ? clip_language(samples) : std::string(language);
  options.word_times = true;
  auto result = tavrin::speech::speech_to_text(samples, options);
  if (!result) return std::unexpected(base::Report(result.error()));
  // The credit filter works on start times only; the ends of the pieces it keeps stay as sent.
  subtitle_credits::TimedResult timed{result->text, {}, {}};
  for (const auto& u : result->utterances) timed.segments.push_back({u.text, u.start_ms});
  for (const auto& w : result->words) timed.words.push_back({w.text, w.start_ms});
  subtitle_credits::strip_result(timed);
  const auto keep = [](std::vector<tavrin::speech::TimedText>& pieces, const std::vector<subtitle_credits::TimedPiece>& kept) {
    pieces.resize(std::min(pieces.size(), kept.size()));
    for (std::size_t i = 0; i < pieces.size(); ++i) pieces[i].text = kept[i].text;
  };
  result->text = std::move(timed.text);
  keep(result->utterances, timed.segments);
  keep(result->words, timed.words);
  return std::move(*result);
}

base::Result<tavrin::speech::SpeechTranscript> transcribe_clip(const Session& session, std::span<const float> samples) {
  return transcribe_clip(session.code(), samples, [](std::span<const float> clip) {
    return language_id::language_for_clip(clip, *language_id::app_services());
  });
}

std::expected<std::string, Error> run_dictation_job(const DictationJobBody& job, std::optional<Session>& slot,
                                                    std::span<const float> samples) {
  return run_dictation_job(job, slot, samples, *language_id::app_services());
}

std::expected<std::string, Error> run_dictation_job(const DictationJobBody& job, std::optional<Session>& slot,
                                                    std::span<const float> samples,
                                                    language_id::LanguageServices& services) {
  if (job.cancelled && job.cancelled->load()) return std::unexpected(Error(ErrorKind::cancelled, "dictation was cancelled"));
  if (!slot || slot->language() != job.language) {
    auto session = Session::open(job.language);
    if (!session) return std::unexpected(Error(ErrorKind::failed, session.error().message()));
    slot = std::move(*session);
  }
  if (job.transcribe != nullptr) return job.transcribe(*slot, samples);
  auto text = slot->transcribe(samples, services);
  if (!text) return std::unexpected(Error(ErrorKind::failed, text.error().alternate()));
  return std::move(*text);
}

std::optional<std::string> check_language_change(const WorkerHandles& worker, std::string_view language) {
  if (!worker.has_scheduler) return std::string("dictation worker is unavailable");
  if (auto session = Session::open(language); !session && worker.send_worker_error) {
    worker.send_worker_error(session.error().alternate());
  }
  return std::nullopt;
}

}  // namespace tavrin::transcription::cloud
