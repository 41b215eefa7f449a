#include <cmath>
#include <string_view>

#include "base/sat_cast.hpp"
#include "base/unicode_text.hpp"
#include "tavrin/speech/speech.hpp"

namespace tavrin::tavrin::speech {
namespace {

// The longest pause, in milliseconds, that still joins two words into one utterance.
constexpr std::int64_t kJoinGapMs = 1000;

std::int64_t to_ms(double seconds) { return base::sat_cast<std::int64_t>(std::round(seconds * 1000.0)); }

// Whether the last character is a sentence end: ".", "?", "!" or "…".
bool ends_sentence(std::string_view text) {
  return text.ends_with('.') || text.ends_with('?') || text.ends_with('!') ||
         text.ends_with("\u2026");
}

// An overlap counts as no pause; the difference is taken unsigned, so saturated times cannot
// overflow it.
bool close_enough(std::int64_t previous_end, std::int64_t start) {
  if (start <= previous_end) return true;
  return static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(previous_end) <=
         static_cast<std::uint64_t>(kJoinGapMs);
}

}  // namespace

AssembledTranscript assemble_transcript(recognition::Response response) {
  AssembledTranscript out;
  SpeechTranscript& transcript = out.transcript;
  for (recognition::Word& word : response.words) {
    if (!word.type.empty() && word.type != "word") continue;
    const std::string_view text = base::unicode::trim(word.text);
    if (text.empty() || !word.start || !word.end) continue;
    const std::int64_t start_ms = to_ms(*word.start);
    const std::int64_t end_ms = std::max(to_ms(*word.end), start_ms);
    transcript.words.push_back(TimedText{std::string(text), start_ms, end_ms});
    out.word_speakers.push_back(std::move(word.speaker_id));
  }

  bool open = false;
  for (std::size_t i = 0; i < transcript.words.size(); ++i) {
    const TimedText& word = transcript.words[i];
    const bool joins = i > 0 && open && out.word_speakers[i] == out.word_speakers[i - 1] &&
                       close_enough(transcript.words[i - 1].end_ms, word.start_ms);
    if (joins) {
      TimedText& last = transcript.utterances.back();
      last.text += ' ';
      last.text += word.text;
      last.end_ms = word.end_ms;
    } else {
      transcript.utterances.push_back(word);
    }
    open = !ends_sentence(word.text);
  }

  const std::string_view text = base::unicode::trim(response.text);
  if (!text.empty()) {
    transcript.text = std::string(text);
  } else {
    for (const TimedText& utterance : transcript.utterances) {
      if (!transcript.text.empty()) transcript.text += ' ';
      transcript.text += utterance.text;
    }
  }
  return out;
}

}  // namespace tavrin::tavrin::speech
