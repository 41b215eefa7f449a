#include "marvex_capture/transcribe.hpp"

#include <limits>
#include <string_view>

#include "marvex_capture/audio.hpp"
#include "marvex_capture/log.hpp"

namespace marvex_capture::transcribe {

namespace {

TranscriptData nothing_to_transcribe() {
  TranscriptData data;
  data.source = "none";
  return data;
}

// Every outcome of the transcriber as the transcript the bundle keeps; `finish` shapes a success.
template <class Finish>
TranscriptData settle(base::Result<std::optional<TranscriptData>> outcome, Finish finish) {
  if (!outcome) {
    const std::string error = outcome.error().alternate();
    log::emit("Transcription failed: " + error);
    return missing_transcript("Transcription failed (" + error + ").");
  }
  if (!*outcome) return missing_transcript("Transcriber unavailable.");
  return finish(std::move(**outcome));
}

std::uint64_t shifted(std::uint64_t t, std::uint64_t offset) {
  return t > std::numeric_limits<std::uint64_t>::max() - offset ? std::numeric_limits<std::uint64_t>::max() : t + offset;
}

// Drops one trailing closing character (", ', ), ], U+2019, U+201D) and says whether it did.
bool drop_closing(std::string_view& text) {
  if (text.empty()) return false;
  const char last = text.back();
  if (last == '"' || last == '\'' || last == ')' || last == ']') {
    text.remove_suffix(1);
    return true;
  }
  if (text.ends_with("\u2019") || text.ends_with("\u201d")) {
    text.remove_suffix(3);
    return true;
  }
  return false;
}

bool ends_sentence(std::string_view text) {
  while (drop_closing(text)) {
  }
  if (text.empty()) return false;
  const char last = text.back();
  return last == '.' || last == '!' || last == '?' || last == ';' || last == ':';
}

}  // namespace

TranscriptData missing_transcript(std::string reason) {
  TranscriptData data;
  data.source = "offline";
  data.missing = MissingTranscript{std::move(reason), false};
  return data;
}

TranscriptData transcribe_with(const std::optional<std::filesystem::path>& audio_path,
                               const audio::RecordedAudio* audio, Transcriber& transcriber) {
  if (audio != nullptr && audio->has_content()) {
    const std::uint64_t offset = audio->start_ms();
    return settle(transcriber.transcribe_audio(*audio),
                  [offset](TranscriptData data) { return normalize_transcript(std::move(data), offset); });
  }
  if (!audio_path) return nothing_to_transcribe();
  // "audio.wav" starts at capture time 0, so its times need no shift.
  return settle(transcriber.transcribe_file(*audio_path, 0), [](TranscriptData data) {
    if (data.segments.empty() && !data.words.empty()) data.segments = segments_from_words(data.words);
    return data;
  });
}

TranscriptData not_transcribed(const std::optional<std::filesystem::path>& audio_path, const audio::RecordedAudio* audio) {
  if (audio != nullptr && audio->has_content() && audio_path) {
    return missing_transcript("Narration is transcribed by the app, not when a capture is rebuilt.");
  }
  return nothing_to_transcribe();
}

TranscriptData normalize_transcript(TranscriptData data, std::uint64_t offset_ms) {
  if (offset_ms != 0) {
    for (auto& w : data.words) {
      w.t0 = shifted(w.t0, offset_ms);
      w.t1 = shifted(w.t1, offset_ms);
    }
    for (auto& s : data.segments) {
      s.t0 = shifted(s.t0, offset_ms);
      s.t1 = shifted(s.t1, offset_ms);
    }
  }
  if (data.segments.empty() && !data.words.empty()) data.segments = segments_from_words(data.words);
  return data;
}

std::vector<TranscriptSegment> segments_from_words(std::span<const WordTiming> words) {
  std::vector<TranscriptSegment> out;
  std::size_t first = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!ends_sentence(words[i].text) && i + 1 != words.size()) continue;
    TranscriptSegment segment{words[first].t0, words[i].t1, {}};
    for (std::size_t k = first; k <= i; ++k) {
      if (k != first) segment.text += ' ';
      segment.text += words[k].text;
    }
    out.push_back(std::move(segment));
    first = i + 1;
  }
  return out;
}

}  // namespace marvex_capture::transcribe
