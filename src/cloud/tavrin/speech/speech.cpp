#include "tavrin/speech/speech.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/log.hpp"
#include "base/pcm16.hpp"
#include "base/panic.hpp"
#include "base/sat_cast.hpp"
#include "base/unicode_text.hpp"
#include "base/wav.hpp"
#include "desktop/i18n.hpp"
#include "tavrin/dictionary.hpp"
#include "tavrin/scheduler.hpp"
#include "tavrin/usage.hpp"

namespace tavrin::tavrin::speech {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "tavrin::tavrin::speech";
constexpr std::size_t kMinSamples = 1'600;                 // a tenth of a second
constexpr std::size_t kMaxMultipartSamples = 43'200'000;   // 45 minutes
constexpr std::size_t kSampleRate = 16'000;
constexpr std::uint64_t kAnswerLimit = 4 * 1024 * 1024;

// "----TavrinDesktop" and the wall clock's nanoseconds as 16 hex digits.
std::string make_boundary() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t nanos = 0;
  if (since.count() >= 0) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    nanos = static_cast<std::uint64_t>(seconds.count()) * 1'000'000'000u +
            static_cast<std::uint64_t>(rest.count());  // wraps, as specified
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(nanos));
  return std::string("----TavrinDesktop") + hex;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields form_fields(const std::string& language, const SpeechOptions& options,
                   const std::string& dictionary_id) {
  Fields fields{{"model_id", "tavrin"},
                {"language_code", language},
                {"timestamps_granularity", options.word_times ? "word" : "none"},
                {"retain", "false"},
                {"dictionary_id", dictionary_id},
                {"tag_audio_events", "false"}};
  if (options.diarize) fields.emplace_back("diarize", "true");
  return fields;
}

std::string multipart_body(const Fields& fields, const std::string& wav, const std::string& boundary) {
  std::string body;
  body.reserve(wav.size() + 1024);
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += value + "\r\n";
  }
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n";
  body += "Content-Type: audio/wav\r\n\r\n";
  body += wav;
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

// One request's log line and tally, written once however the request ends.
struct RequestRecord {
  std::uint64_t audio_ms = 0;
  std::string language;
  bool word_times = false;
  bool diarize = false;
  std::chrono::steady_clock::time_point started;
  std::size_t bytes = 0;  // the last body built
  client::Attempts attempts;

  template <class T>
  Result<T> finish(Result<T> result) const {
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    if (result) {
      BASE_INFO(kTarget, "tavrin speech-to-text", {"audio_ms", audio_ms}, {"bytes", bytes},
                {"attempts", attempts.attempts}, {"elapsed_ms", elapsed}, {"language", language},
                {"word_times", word_times}, {"diarize", diarize});
    } else {
      std::vector<base::log::Field> fields{{"audio_ms", audio_ms}, {"bytes", bytes},
                                           {"attempts", attempts.attempts}};
      if (attempts.has_status) fields.emplace_back("status", attempts.last_status);
      fields.insert(fields.end(), {{"elapsed_ms", elapsed}, {"language", language},
                                   {"word_times", word_times}, {"diarize", diarize},
                                   {"error", result.error().text()}});
      if (base::log::enabled(base::log::Level::warn, kTarget)) {
        base::log::emit(base::log::Level::warn, kTarget, "tavrin speech-to-text failed", std::move(fields));
      }
    }
    usage::add({audio_ms, static_cast<std::uint64_t>(bytes) * attempts.attempts, 1, result ? 0u : 1u});
    return result;
  }
};

}  // namespace

std::string wav_file(std::span<const float> samples) {
  std::vector<std::int16_t> pcm(samples.size());
  std::ranges::transform(samples, pcm.begin(), base::pcm16::from_float);
  auto wav = base::wav::encode({16'000, 1}, pcm);
  if (!wav) base::fatal("could not lay out a WAV in memory: " + wav.error().alternate());
  return std::string(wav->begin(), wav->end());
}

Result<SpeechTranscript> speech_to_text(std::span<const float> samples, const SpeechOptions& options) {
  const std::size_t n = samples.size();
  if (n < kMinSamples) return SpeechTranscript{};
  if (n > kMaxMultipartSamples) return detail::large_recording(samples, options);

  const std::string wav = wav_file(samples);
  const auto timeout = 60s + 2s * static_cast<std::int64_t>(n / kSampleRate);
  auto session = client::Client::new_(std::chrono::duration_cast<std::chrono::milliseconds>(timeout),
                                      client::RetryPolicy{500ms, 2s, 3});
  std::string language(base::unicode::trim(options.language));
  if (language.empty()) language = "auto";

  std::optional<scheduler::BackgroundTurn> turn;
  if (options.background) {
    auto waited = scheduler::wait_for_background_turn();
    if (!waited) return std::unexpected(Failure(std::move(waited).error()));
    turn.emplace(std::move(*waited));
  }
  const std::vector<app_settings::vocabulary::VocabularyTerm>* vocabulary =
      options.vocabulary ? &*options.vocabulary : nullptr;
  dictionary::DictionaryChoice choice;
  if (session) choice = dictionary::choose(*session, vocabulary);

  RequestRecord record{n / 16, language, options.word_times, options.diarize,
                       std::chrono::steady_clock::now(), 0, {}};
  if (!session) return record.finish<SpeechTranscript>(std::unexpected(std::move(session).error()));

  client::Response answer;
  for (;;) {
    const std::string boundary = make_boundary();
    std::string body = multipart_body(form_fields(language, options, choice.dictionary_id), wav, boundary);
    record.bytes = body.size();
    client::Request request;
    request.method = client::Method::post;
    request.url = session->base_url() + "/api/v1/speech-to-text";
    request.body = client::RawBody{std::move(body), "multipart/form-data; boundary=" + boundary};
    request.answer_limit = kAnswerLimit;
    auto sent = client::send(*session, request, record.attempts);
    if (!sent) return record.finish<SpeechTranscript>(std::unexpected(std::move(sent).error()));
    answer = std::move(*sent);
    if (!dictionary::retry_after_refusal(choice, *session, answer.status, answer.body)) break;
  }
  if (answer.status < 200 || answer.status > 299) {
    return record.finish<SpeechTranscript>(std::unexpected(client::status_error(answer.status, answer.body)));
  }
  auto response = recognition::read_response(answer.body);
  if (!response) {
    return record.finish<SpeechTranscript>(std::unexpected(Failure(
        base::Report(std::string(desktop::i18n::translate("Tavrin's transcript was not understood")))
            .caused_by(response.error().text()))));
  }
  return record.finish<SpeechTranscript>(assemble_transcript(std::move(*response)).transcript);
}

Result<std::string> transcript_only(std::span<const float> samples, std::string_view language,
                                    bool background) {
  SpeechOptions options;
  options.language = std::string(language);
  options.background = background;
  auto transcript = BASE_TRY(speech_to_text(samples, options));
  return std::move(transcript.text);
}

}  // namespace tavrin::tavrin::speech
