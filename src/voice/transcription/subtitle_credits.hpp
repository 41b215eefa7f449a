#pragma once
// Recognisers trained on subtitled video sometimes end a transcript, often one of near-silence,
// with a subtitle credit nobody said. These are removed from the end of a transcript.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::transcription::subtitle_credits {

// The credit lines, matched by their words alone (case, punctuation and spacing never matter).
extern const std::vector<std::string_view> PHRASES;

// The text without the credit lines at its end (and the separators before them) and the number
// of words removed; none when the text does not end with a credit.
std::optional<std::pair<std::string, std::size_t>> strip(std::string_view text);

// A transcription result with its segments and words, each with a start time.
struct TimedPiece {
  std::string text;
  std::int64_t start_ms = 0;
  friend bool operator==(const TimedPiece&, const TimedPiece&) = default;
};
struct TimedResult {
  std::string text;
  std::vector<TimedPiece> segments;
  std::vector<TimedPiece> words;
};
// Removes the credits at the end from the text, the segments and the words alike.
void strip_result(TimedResult& result);

}  // namespace tavrin::transcription::subtitle_credits
