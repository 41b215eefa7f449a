#pragma once
// Recorded speech becomes text through the cloud service: the transcript that every
// transcription ends in, and how the service's answer is assembled into it (timed words in
// milliseconds, words joined into utterances, the final text).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavrin/recognition_records.hpp"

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

// Keeps the words (type empty or "word", text not blank, both times present), joins consecutive
// words of one speaker into an utterance while no sentence end and no pause above one second lies
// between them, and takes the answer's text, or the utterances' texts joined by spaces.
AssembledTranscript assemble_transcript(recognition::Response response);

}  // namespace tavrin::tavrin::speech
