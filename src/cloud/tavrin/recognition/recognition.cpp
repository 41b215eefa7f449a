#include "tavrin/recognition/recognition.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <thread>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "desktop/process_exit.hpp"
#include "tavrin/scheduler.hpp"
#include "tavrin/usage.hpp"

namespace tavrin::tavrin::recognition {

namespace {

constexpr std::string_view kTarget = "tavrin::tavrin::recognition";
constexpr auto kSlice = std::chrono::milliseconds(200);
constexpr std::uint64_t kDefaultPartSize = 8 * 1024 * 1024;
constexpr std::uint64_t kStatusLimit = 64 * 1024 * 1024;

bool quitting() { return desktop::process_exit::QUITTING.load(std::memory_order_acquire); }

std::string translated(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

Failure unreadable(std::string_view detail) {
  if (detail.empty()) return {translated("Tavrin couldn't read this file"), Failure::Kind::unreadable};
  return {desktop::i18n::translate_with("Tavrin couldn't read this file: {}", detail), Failure::Kind::unreadable};
}

// The base of the job's idempotency keys: random where the system gives randomness, else the
// clock, so that retries of one step are recognised and other jobs are not.
std::string idempotency_base() {
  std::array<unsigned char, 18> bytes{};
  if (::sodium_init() >= 0) {
    ::randombytes_buf(bytes.data(), bytes.size());
  } else {
    // The nanoseconds since 1970 as 16 little-endian bytes (the high ones are zero for ages).
    const auto nanos = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(nanos >> (8 * i));
  }
  return "tavrin-desktop-" + client::base64url(bytes);
}

template <class T, class Reader>
Result<T> read_answer(const client::Response& response, Reader reader) {
  auto record = reader(response.body);
  if (!record) {
    return std::unexpected(
        Failure(base::Report(record.error().text()).context(translated("Tavrin's answer was not understood"))));
  }
  return std::move(*record);
}

struct JobContext {
  client::Client& client;
  const ProgressHandle& handle;
  std::optional<std::string> job_id;
  std::chrono::nanoseconds first_poll;
  std::chrono::nanoseconds longest_poll;
  client::Attempts attempts;
  std::uint64_t bytes_sent = 0;
  std::uint32_t parts_sent = 0;

  void report(const Stage& stage) const {
    if (handle.progress) handle.progress(stage);
  }
};

// The app's cloud slot, held around one part upload or the dictionary and the start.
Result<std::optional<scheduler::BackgroundTurn>> take_slot(bool wanted, const ProgressHandle& handle) {
  if (!wanted) return std::optional<scheduler::BackgroundTurn>();
  auto turn = scheduler::wait_for_upload_turn(handle.cancel.get());
  if (!turn) {
    BASE_TRY(check_cancelled(handle));
    return std::unexpected(Failure(std::move(turn).error()));
  }
  BASE_TRY(check_cancelled(handle));
  return std::optional<scheduler::BackgroundTurn>(std::move(*turn));
}

client::Request post(std::string url) {
  client::Request request;
  request.method = client::Method::post;
  request.url = std::move(url);
  return request;
}

// Steps 4 to 6: the parts, in order, then the completion.
Result<void> upload_parts(JobContext& job, const Upload& upload, const SpeechOptions& options, const std::string& upload_url,
                          std::optional<std::string>& upload_id) {
  auto open = post(upload_url);
  open.query = {{"action", "create"}};
  const auto opened = BASE_TRY(client::call(job.client, open, job.attempts));
  const auto multipart = BASE_TRY(read_answer<Multipart>(opened, read_multipart));
  upload_id = multipart.upload_id;
  const std::uint64_t part_size = multipart.part_size.value_or(0) != 0 ? *multipart.part_size : kDefaultPartSize;
  job.report(Uploading{0, upload.size});

  std::vector<char> buffer(part_size);
  base::json::Value parts = base::json::Value::array();
  while (true) {
    BASE_TRY(check_cancelled(job.handle));
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      auto n = upload.reader(std::span(buffer).subspan(filled));
      if (!n && n.error() == std::errc::interrupted) continue;
      if (!n) return std::unexpected(Failure(base::Report(n.error()).context(translated("couldn't read the recording"))));
      if (*n == 0) break;
      filled += *n;
    }
    if (filled == 0) break;
    const std::string number = std::to_string(job.parts_sent + 1);
    auto slot = BASE_TRY(take_slot(options.background, job.handle));
    auto request = post(upload_url);
    request.query = {{"action", "uploadpart"}, {"upload_id", *upload_id}, {"part_number", number}};
    request.body = client::RawBody{std::string(buffer.data(), filled), "application/octet-stream"};
    const auto answer = BASE_TRY(client::call(job.client, request, job.attempts));
    const auto part = BASE_TRY(read_answer<Part>(answer, read_part));
    job.bytes_sent += filled;
    job.parts_sent += 1;
    job.report(Uploading{job.bytes_sent, upload.size});
    parts.push_back(base::json::Value{{"part_number", job.parts_sent}, {"etag", part.etag}});
    if (filled < buffer.size()) break;  // the reader has nothing more
  }
  if (job.bytes_sent != upload.size) {
    return std::unexpected(Failure("the recording ended after " + std::to_string(job.bytes_sent) + " of " +
                                   std::to_string(upload.size) + " bytes"));
  }
  auto complete = post(upload_url);
  complete.query = {{"action", "complete"}};
  complete.body = base::json::Value{{"upload_id", *upload_id}, {"parts", std::move(parts)}};
  BASE_TRY(client::call_json(job.client, complete, job.attempts));
  return {};
}

Result<Status> poll(JobContext& job, std::uint64_t audio_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(1800) + std::chrono::milliseconds(audio_ms);
  auto interval = job.first_poll;
  client::Request request;
  request.url = job_url(job.client, *job.job_id);
  request.answer_limit = kStatusLimit;
  while (true) {
    const auto until = std::chrono::steady_clock::now() + interval;
    while (std::chrono::steady_clock::now() < until) {
      BASE_TRY(check_cancelled(job.handle));
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now(), kSlice));
    }
    BASE_TRY(check_cancelled(job.handle));
    interval = std::min(std::chrono::duration_cast<std::chrono::nanoseconds>(interval * 1.5), job.longest_poll);
    const auto answer = BASE_TRY(client::call(job.client, request, job.attempts));
    auto status = BASE_TRY(read_answer<Status>(answer, read_status));
    if (status.state == "failed" || status.state == "cancelled") {
      if (status.state == "failed" && status.error && status.error->code == "unsupported_format") {
        return std::unexpected(unreadable(base::unicode::trim(status.error->detail.value_or(""))));
      }
      std::string reason = status.state;
      if (status.error) reason = status.error->detail.value_or(status.error->code);
      return std::unexpected(Failure(desktop::i18n::translate_with("Tavrin couldn't transcribe the recording: {}", reason)));
    }
    if (status.state == "succeeded" && status.is_complete.value_or(false)) {
      if (status.part_count.value_or(0) >= 2 && !status.result_is_combined.value_or(false)) {
        return std::unexpected(Failure(translated("Tavrin's transcript came back in parts")));
      }
      if (!status.result) return std::unexpected(Failure(empty_transcript_error()));
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(Failure(translated("Tavrin took too long to transcribe the recording")));
    }
  }
}

Result<SpeechAnswer> run_job(JobContext& job, const Upload& upload, const SpeechOptions& options,
                             const DictionaryRule& dictionaries, const std::string& language) {
  BASE_TRY(check_cancelled(job.handle));
  const std::string key = idempotency_base();

  auto create = post(client::join_url("api/v1/recognition/uploads"));
  create.idempotency_key = key;
  create.body = base::json::Value{{"filename", upload.file_name},
                                  {"content_type", upload.content_type},
                                  {"size_bytes", upload.size},
                                  {"language", language},
                                  {"retain", false}};
  const auto created_answer = BASE_TRY(client::call(job.client, create, job.attempts));
  job.job_id = BASE_TRY(read_answer<Created>(created_answer, read_created)).job_id;

  const std::string upload_url = job_url(job.client, *job.job_id, "upload");
  std::optional<std::string> upload_id;
  if (auto uploaded = upload_parts(job, upload, options, upload_url, upload_id); !uploaded) {
    if (upload_id) {
      auto abort = post(upload_url);
      abort.query = {{"action", "abort"}};
      abort.body = base::json::Value{{"upload_id", *upload_id}};
      client::Attempts ignored;
      (void)client::send(job.client, abort, ignored);
    }
    return std::unexpected(std::move(uploaded).error().context(translated("couldn't upload the recording to Tavrin")));
  }

  auto slot = BASE_TRY(take_slot(options.background && options.vocabulary, job.handle));
  BASE_TRY(check_cancelled(job.handle));
  auto choice = dictionaries.choose(job.client, options.vocabulary ? &*options.vocabulary : nullptr);
  client::Response started;
  for (unsigned attempt = 1;; ++attempt) {
    auto start = post(job_url(job.client, *job.job_id, "start"));
    start.idempotency_key = attempt == 1 ? key + "-start" : key + "-start-" + std::to_string(attempt - 1);
    base::json::Value body{{"language", language}, {"diarization", options.diarize}, {"retain", false}};
    if (upload.duration_ms) body["duration_hint_seconds"] = static_cast<double>(*upload.duration_ms) / 1000.0;
    body["dictionary_id"] = choice.dictionary_id;
    start.body = std::move(body);
    started = BASE_TRY(client::send(job.client, start, job.attempts));
    const bool refused = started.status < 200 || started.status > 299;
    if (!refused || !dictionaries.retry_after_refusal(choice, job.client, started.status, started.body)) break;
  }
  slot.reset();
  if (started.status < 200 || started.status > 299) {
    if (started.status == 415) return std::unexpected(unreadable(base::unicode::trim(client::error_detail(started.body))));
    return std::unexpected(client::status_error(started.status, started.body));
  }
  job.report(Transcribing{});

  const auto status = BASE_TRY(poll(job, upload.duration_ms.value_or(upload.size / 8)));
  Response response = response_of(*status.result);
  return SpeechAnswer{std::move(response.text), std::move(response.words), status.result->speaker_embeddings};
}

}  // namespace

DictionaryRule vocabulary_dictionary() { return {dictionary::choose, dictionary::retry_after_refusal}; }

DictionaryRule without_dictionary() {
  return {[](client::Client&, const std::vector<app_settings::vocabulary::VocabularyTerm>*) {
            return dictionary::DictionaryChoice{};
          },
          [](dictionary::DictionaryChoice&, client::Client&, std::uint16_t, std::string_view) { return false; }};
}

Result<SpeechAnswer> transcribe(client::Client& client, std::chrono::nanoseconds first_poll,
                                std::chrono::nanoseconds longest_poll, const Upload& upload,
                                const SpeechOptions& options, const ProgressHandle& handle,
                                const DictionaryRule& dictionaries) {
  const auto started = std::chrono::steady_clock::now();
  std::string language(base::unicode::trim(options.language));
  if (language.empty()) language = "auto";
  JobContext job{client, handle, std::nullopt, first_poll, longest_poll, {}, 0, 0};
  auto answer = run_job(job, upload, options, dictionaries, language);
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  const std::uint64_t audio_ms = upload.duration_ms.value_or(0);
  const std::string job_id = job.job_id.value_or("-");
  if (answer) {
    BASE_INFO(kTarget, "tavrin recognition job", {"job", job_id}, {"audio_ms", audio_ms}, {"bytes", job.bytes_sent},
              {"parts", job.parts_sent}, {"requests", job.attempts.attempts}, {"elapsed_ms", elapsed_ms},
              {"language", language}, {"diarize", options.diarize});
  } else {
    BASE_WARN(kTarget, "tavrin recognition job failed", {"job", job_id}, {"audio_ms", audio_ms},
              {"bytes", job.bytes_sent}, {"parts", job.parts_sent}, {"requests", job.attempts.attempts},
              {"elapsed_ms", elapsed_ms}, {"language", language}, {"diarize", options.diarize},
              {"status", job.attempts.last_status}, {"error", answer.error().text()});
  }
  usage::add({audio_ms, job.bytes_sent, 1, answer ? 0u : 1u});

  // No audio stays on the service, whatever happened to the job.
  if (job.job_id) {
    client::Request purge;
    purge.method = client::Method::delete_;
    purge.url = job_url(client, *job.job_id);
    purge.query = {{"purge", "true"}};
    client::Attempts attempts;
    if (auto deleted = client::call_json(client, purge, attempts); !deleted) {
      BASE_WARN(kTarget, "could not delete a Tavrin recognition job", {"job", *job.job_id},
                {"error", deleted.error().text()});
    }
  }
  return answer;
}

std::string job_url(const client::Client& client, std::string_view job_id, std::string_view suffix) {
  std::string url = client.base_url() + "/api/v1/recognition/jobs/" + client::form_encode(job_id);
  if (!suffix.empty()) url += "/" + std::string(suffix);
  return url;
}

Result<void> check_cancelled(const ProgressHandle& handle) {
  if (quitting()) return std::unexpected(Failure("Tavrin is quitting"));
  if (handle.cancel && handle.cancel->load(std::memory_order_acquire)) return std::unexpected(Failure(translated("Cancelled")));
  return {};
}

Result<void> sleep_unless_quitting(std::chrono::nanoseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (true) {
    if (quitting()) return std::unexpected(Failure("Tavrin is quitting"));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {};
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, kSlice));
  }
}

}  // namespace tavrin::tavrin::recognition
