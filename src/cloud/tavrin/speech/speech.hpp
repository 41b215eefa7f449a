#pragma once
// Recorded speech becomes text through the cloud service: short recordings in one multipart
// request carrying a WAV file, long ones as FLAC through the recognition upload; and how the
// service's answer is assembled into the transcript (timed words in milliseconds, words joined
// into utterances, the final text).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/vocabulary.hpp"
#include "tavrin/client.hpp"
#include "tavrin/flac.hpp"
#include "tavrin/recognition/recognition.hpp"
#include "tavrin/recognition/recognition_records.hpp"
#include "tavrin/speech/speech_options.hpp"

namespace tavrin::tavrin::speech {

struct TimedText {
  std::string text;
  std::int64_t start_ms = 0;  // from the start of the audio
  std::int64_t end_ms = 0;    // never below start_ms
  friend bool operator==(const TimedText&, const TimedText&) = default;
};

struct SpeechTranscript {
  std::string text;
  std::vector<TimedText> utterances;
  std::vector<TimedText> words;
};

// A transcript with the speaker id of each kept word, as the service sent it (same order and
// length as `words`).
struct AssembledTranscript {
  SpeechTranscript transcript;
  std::vector<std::optional<std::string>> word_speakers;
};


// Mono 16 kHz float samples to text. Fewer than 1,600 samples give an empty transcript without
// a request; up to 45 minutes go in one multipart request, longer recordings as FLAC through the
// recognition upload. Blocks the calling thread.
Result<SpeechTranscript> speech_to_text(std::span<const float> samples, const SpeechOptions& options);
// The request without word times, vocabulary or speakers; only the text.
Result<std::string> transcript_only(std::span<const float> samples, std::string_view language,
                                    bool background);

// A meeting track's transcript: the speaker id of each word (same order as `words`) and the
// speaker data of the job's result, kept when asked for.
struct TrackTranscript {
  SpeechTranscript transcript;
  std::vector<std::optional<std::string>> word_speakers;
  std::optional<base::json::Value> speaker_data;
  std::uint64_t bytes = 0;  // the FLAC upload's size, what the service received
};
// A 44-byte-header WAV of 16-bit mono 16 kHz PCM holding `samples` samples, always through FLAC
// and the recognition upload.
Result<TrackTranscript> transcribe_meeting_track(const flac::ByteReader& wav, std::uint64_t samples,
                                                 const SpeechOptions& options);

struct FileKind {
  std::string extension;
  std::string content_type;
  std::uint64_t size = 0;
};
struct VoiceSampleResult {
  std::optional<base::json::Value> speaker_data;
  std::map<std::string, std::uint64_t> words_per_speaker;
};
// A speaker's voice sample uploaded as it is (from where `fd` stands), with the number of words
// recognised for each speaker.
Result<VoiceSampleResult> transcribe_voice_sample(int fd, const FileKind& kind,
                                                  const recognition::ProgressHandle& handle = {});

// The in-memory WAV file of the request: the 44-byte header, then each sample limited to -1..1,
// times 32767, toward zero, as 16-bit little-endian (not finite: 0).
std::string wav_file(std::span<const float> samples);

// Keeps the words (type empty or "word", text not blank, both times present), joins consecutive
// words of one speaker into an utterance while no sentence end and no pause above one second lies
// between them, and takes the answer's text, or the utterances' texts joined by spaces.
AssembledTranscript assemble_transcript(recognition::Response response);

namespace detail {
// Above 45 minutes: FLAC through the recognition upload.
Result<SpeechTranscript> large_recording(std::span<const float> samples, const SpeechOptions& options);
}  // namespace detail

}  // namespace tavrin::tavrin::speech
