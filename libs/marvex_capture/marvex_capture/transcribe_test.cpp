#include "marvex_capture/transcribe.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "marvex_capture/audio.hpp"
#include "marvex_capture/test_sink.hpp"

namespace marvex_capture::transcribe {
namespace {

using Outcome = base::Result<std::optional<TranscriptData>>;

// Answers every call with `outcome` and remembers which operation was asked.
class ScriptedTranscriber : public Transcriber {
 public:
  explicit ScriptedTranscriber(Outcome outcome) : outcome_(std::move(outcome)) {}
  Outcome transcribe_audio(const audio::RecordedAudio&) override {
    calls.push_back("audio");
    return outcome_;
  }
  Outcome transcribe_file(const std::filesystem::path& path, std::uint64_t reserved) override {
    calls.push_back("file " + path.string() + " " + std::to_string(reserved));
    return outcome_;
  }
  std::vector<std::string> calls;

 private:
  Outcome outcome_;
};

WordTiming word(std::uint64_t t0, std::uint64_t t1, std::string text) { return {t0, t1, std::move(text)}; }

TEST(CaptureTranscription, SegmentsSplitOnlyAtSentenceEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> segments;
  };
  const Case cases[] = {
      {"an abbreviation ends one", {"Dr.", "Who", "came."}, {"Dr.", "Who came."}},
      {"ASCII closing quote", {"say", "stop.\"", "then"}, {"say stop.\"", "then"}},
      {"typographic closing quote", {"say", "stop.\u201d", "then"}, {"say stop.\u201d", "then"}},
      {"closing parenthesis", {"(see", "this.)", "next"}, {"(see this.)", "next"}},
      {"other marks", {"why?", "yes!", "so;", "thus:", "end"}, {"why?", "yes!", "so;", "thus:", "end"}},
      {"a decimal does not", {"pi", "is", "3.14", "ok"}, {"pi is 3.14 ok"}},
      {"a trailing space does not", {"stop. ", "go"}, {"stop.  go"}},
      {"closing characters alone do not", {"\")", "go"}, {"\") go"}},
      {"no words", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<WordTiming> words;
    for (std::size_t i = 0; i < c.words.size(); ++i) words.push_back(word(i * 10, i * 10 + 5, c.words[i]));
    std::vector<std::string> got;
    for (const auto& s : segments_from_words(words)) got.push_back(s.text);
    EXPECT_EQ(got, c.segments) << c.name;
  }
  const std::vector<WordTiming> two{word(0, 400, "look"), word(450, 900, "here.")};
  const auto spans = segments_from_words(two);
  ASSERT_EQ(spans.size(), 1U);
  EXPECT_EQ(spans[0], (TranscriptSegment{0, 900, "look here."}));
}

TEST(CaptureTranscription, NormalizingShiftsAndKeepsSegments) {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  TranscriptData data{.source = "tavrin", .text = "look here.", .words = {word(0, 400, "look"), word(450, 900, "here.")}};
  const auto shifted = normalize_transcript(data, 2'500);
  EXPECT_EQ(shifted.words, (std::vector<WordTiming>{word(2'500, 2'900, "look"), word(2'950, 3'400, "here.")}));
  EXPECT_EQ(shifted.segments, (std::vector<TranscriptSegment>{{2'500, 3'400, "look here."}}));
  EXPECT_EQ(shifted.source, "tavrin");

  data.segments = {{0, 100, "kept as given"}};
  data.words.back().t1 = top - 5;
  const auto kept = normalize_transcript(data, 10);
  EXPECT_EQ(kept.segments, (std::vector<TranscriptSegment>{{10, 110, "kept as given"}}));
  EXPECT_EQ(kept.words.back().t1, top);
}

TEST(CaptureTranscription, EveryOutcomeBecomesATranscript) {
  const audio::RecordedAudio spoken(std::vector<float>(1'600, 0.1F), 16'000, 2'500, {});
  const audio::RecordedAudio silent;
  const std::filesystem::path wav = "/b/audio.wav";
  const TranscriptData answer{.source = "tavrin", .text = "look.", .words = {word(0, 400, "look.")}};
  struct Case {
    const char* name;
    const audio::RecordedAudio* audio;
    std::optional<std::filesystem::path> path;
    Outcome outcome;
    std::string call;  // empty: none
    std::string source;
    std::optional<std::string> missing;
    std::uint64_t first_t0;
  };
  const Case cases[] = {
      {"audio: shifted", &spoken, wav, answer, "audio", "tavrin", std::nullopt, 2'500},
      {"unavailable", &spoken, wav, std::optional<TranscriptData>{}, "audio", "offline", "Transcriber unavailable.", 0},
      {"an error with its causes", &spoken, wav,
       std::unexpected(base::Report("the transcription engine stopped").caused_by("pipe closed")), "audio", "offline",
       "Transcription failed (the transcription engine stopped: pipe closed).", 0},
      {"empty audio: the file, not shifted", &silent, wav, answer, "file /b/audio.wav 0", "tavrin", std::nullopt, 0},
      {"no audio, the file", nullptr, wav, answer, "file /b/audio.wav 0", "tavrin", std::nullopt, 0},
      {"no audio and no path", nullptr, std::nullopt, answer, "", "none", std::nullopt, 0},
  };
  auto& sink = log::testing::recording_sink();
  for (const Case& c : cases) {
    sink.take();
    ScriptedTranscriber transcriber(c.outcome);
    const auto got = transcribe_with(c.path, c.audio, transcriber);
    EXPECT_EQ(transcriber.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call}) << c.name;
    EXPECT_EQ(got.source, c.source) << c.name;
    EXPECT_EQ(got.missing ? std::optional(got.missing->reason) : std::nullopt, c.missing) << c.name;
    if (got.missing) EXPECT_FALSE(got.missing->retry);
    if (c.source == "tavrin") {
      ASSERT_EQ(got.segments.size(), 1U) << c.name;
      EXPECT_EQ(got.words[0].t0, c.first_t0) << c.name;
    }
    const auto lines = sink.take();
    if (c.outcome.has_value()) {
      EXPECT_TRUE(lines.empty()) << c.name;
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{"Transcription failed: the transcription engine stopped: pipe closed"});
    }
  }

  // Without a transcriber.
  EXPECT_EQ(not_transcribed(wav, &spoken).missing->reason,
            "Narration is transcribed by the app, not when a capture is rebuilt.");
  EXPECT_EQ(not_transcribed(std::nullopt, &spoken), TranscriptData{.source = "none"});
  EXPECT_EQ(not_transcribed(wav, &silent), TranscriptData{.source = "none"});
}

}  // namespace
}  // namespace marvex_capture::transcribe
