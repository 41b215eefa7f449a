#include "transcription/cloud.hpp"

#include "base/log.hpp"
#include "tavrin/account.hpp"
#include "tavrin/speech.hpp"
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
