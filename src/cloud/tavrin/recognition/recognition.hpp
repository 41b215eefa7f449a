#pragma once
// Long recordings: uploaded to the service in parts and transcribed by a recognition job that
// is polled until it is done, then deleted on the service.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "app_settings/vocabulary.hpp"
#include "tavrin/client.hpp"
#include "tavrin/dictionary.hpp"
#include "tavrin/recognition/recognition_records.hpp"
#include "tavrin/speech/speech_options.hpp"

namespace tavrin::tavrin::recognition {

struct Upload {
  std::optional<std::uint64_t> duration_ms;
  std::string file_name;     // "meeting.flac"
  std::string content_type;  // "audio/flac"
  std::uint64_t size = 0;    // the bytes the reader will deliver
  // Fills the buffer; 0 at the end.
  std::function<std::expected<std::size_t, std::error_code>(std::span<char> buffer)> reader;
};

using speech::SpeechOptions;


struct SpeechAnswer {
  std::string text;
  std::vector<Word> words;
  base::json::Value speaker_embeddings;  // null when the service sent none
};

struct Uploading {
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
};
struct Transcribing {};
using Stage = std::variant<Uploading, Transcribing>;

struct ProgressHandle {
  std::function<void(const Stage&)> progress;  // may be empty
  std::shared_ptr<std::atomic<bool>> cancel;   // may be null
};

// The vocabulary's dictionary for a job, and the rule for a start the service refused because
// of it; the custom dictionary sync gives the real one.
struct DictionaryRule {
  std::function<dictionary::DictionaryChoice(client::Client&, const std::vector<app_settings::vocabulary::VocabularyTerm>*)>
      choose;
  std::function<bool(dictionary::DictionaryChoice&, client::Client&, std::uint16_t status, std::string_view body)>
      retry_after_refusal;
};
// The vocabulary's dictionary through the custom dictionary sync.
DictionaryRule vocabulary_dictionary();
// No dictionary: "none", never a new try.
DictionaryRule without_dictionary();

// Uploads, starts, polls (from `first_poll`, growing by half up to `longest_poll`) and deletes
// one recognition job.
Result<SpeechAnswer> transcribe(client::Client& client, std::chrono::nanoseconds first_poll,
                                std::chrono::nanoseconds longest_poll, const Upload& upload,
                                const SpeechOptions& options, const ProgressHandle& handle = {},
                                const DictionaryRule& dictionaries = vocabulary_dictionary());

// "{base}/api/v1/recognition/jobs/{id}" with the id form-encoded, then "/{suffix}".
std::string job_url(const client::Client& client, std::string_view job_id, std::string_view suffix = {});

// "Tavrin is quitting" when the app quits, else "Cancelled" when the handle's flag is set.
Result<void> check_cancelled(const ProgressHandle& handle);

// Sleeps in slices of at most 200 ms; fails with "Tavrin is quitting" as soon as the app quits.
Result<void> sleep_unless_quitting(std::chrono::nanoseconds duration);

}  // namespace tavrin::tavrin::recognition
