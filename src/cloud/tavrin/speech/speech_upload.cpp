#include <chrono>

#include "tavrin/flac.hpp"
#include "tavrin/recognition/recognition.hpp"
#include "tavrin/speech/speech.hpp"
#include "tavrin/speech/upload_policy.hpp"

namespace tavrin::tavrin::speech {
namespace {

using namespace std::chrono_literals;

constexpr auto kUploadTimeout = std::chrono::milliseconds(180'000);
constexpr auto kFirstPoll = 2s;
constexpr auto kLongestPoll = 15s;

// The reader of an open file, from where it stands.
auto file_reader(int fd) {
  return [reader = flac::fd_reader(fd)](std::span<char> buffer) -> std::expected<std::size_t, std::error_code> {
    auto got = reader(buffer);
    if (!got) return std::unexpected(std::make_error_code(std::errc::io_error));
    return *got;
  };
}

// An encoded recording through the recognition upload and job.
Result<recognition::SpeechAnswer> upload_flac(const flac::EncodedUpload& encoded, std::uint64_t duration_ms,
                                              const SpeechOptions& options) {
  auto session = BASE_TRY(client::Client::new_(kUploadTimeout, upload_policy()));
  const recognition::Upload upload{duration_ms, "meeting.flac", "audio/flac", encoded.size(),
                                   file_reader(encoded.fd())};
  return recognition::transcribe(session, kFirstPoll, kLongestPoll, upload, options);
}

AssembledTranscript assemble(recognition::SpeechAnswer answer) {
  return assemble_transcript(recognition::Response{std::move(answer.text), std::move(answer.words)});
}

}  // namespace

namespace detail {
Result<SpeechTranscript> large_recording(std::span<const float> samples, const SpeechOptions& options) {
  auto encoded = BASE_TRY(flac::encode_samples(samples));
  auto answer = BASE_TRY(upload_flac(encoded, samples.size() / 16, options));
  return assemble(std::move(answer)).transcript;
}
}  // namespace detail

Result<TrackTranscript> transcribe_meeting_track(const flac::ByteReader& wav, std::uint64_t samples,
                                                 const SpeechOptions& options) {
  if (samples < 1'600) return TrackTranscript{};
  auto encoded = BASE_TRY(flac::encode_upload(wav, samples));
  auto answer = BASE_TRY(upload_flac(encoded, samples / 16, options));
  std::optional<base::json::Value> speaker_data;
  if (options.keep_speaker_data && !answer.speaker_embeddings.is_null()) {
    speaker_data = std::move(answer.speaker_embeddings);
  }
  AssembledTranscript assembled = assemble(std::move(answer));
  return TrackTranscript{std::move(assembled.transcript), std::move(assembled.word_speakers),
                         std::move(speaker_data), encoded.size()};
}

Result<VoiceSampleResult> transcribe_voice_sample(int fd, const FileKind& kind,
                                                  const recognition::ProgressHandle& handle) {
  auto session = BASE_TRY(client::Client::new_(kUploadTimeout, upload_policy()));
  const recognition::Upload upload{std::nullopt, "voice-sample." + kind.extension, kind.content_type, kind.size,
                                   file_reader(fd)};
  const SpeechOptions fixed{std::nullopt, "auto", true, true, true, true};
  auto answer = BASE_TRY(recognition::transcribe(session, kFirstPoll, kLongestPoll, upload, fixed, handle));
  VoiceSampleResult result;
  if (!answer.speaker_embeddings.is_null()) result.speaker_data = std::move(answer.speaker_embeddings);
  for (const recognition::Word& word : answer.words) {
    if (word.speaker_id) ++result.words_per_speaker[*word.speaker_id];
  }
  return result;
}

}  // namespace tavrin::tavrin::speech
