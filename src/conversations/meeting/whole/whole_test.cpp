#include "meeting/whole/whole.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "base/log.hpp"
#include "meeting/transcript/lines.hpp"

namespace tavrin::meeting::whole {
namespace {

constexpr std::uint64_t S = 16'000;  // samples per second

BleedMask mask_with(std::size_t frames, std::initializer_list<std::size_t> bleed) {
  BleedMask mask(frames, false);
  for (std::size_t f : bleed) mask[f] = true;
  return mask;
}

TEST(SpeechSpansTest, LevelGateFindsLoudFramesAndJoinsTouchingOnes) {
  std::vector<float> samples(2'000, 0.0F);
  samples[10] = 0.01F;     // frame 0
  samples[330] = -0.01F;   // frame 1: extends frame 0
  samples[1'000] = 0.003F;  // below −50 dB
  samples[1'990] = 0.5F;   // the short last frame [1920, 2000)
  EXPECT_EQ(level_segments(samples, 100), (std::vector<Segment>{{100, 740}, {2'020, 2'100}}));
  EXPECT_TRUE(speech_segments({}, 0, {}).empty());
  auto detector = [](std::span<const float>) -> std::optional<std::vector<Segment>> {
    return std::vector<Segment>{{5, 50}};
  };
  EXPECT_EQ(speech_segments(samples, 1'000, detector), (std::vector<Segment>{{1'005, 1'050}}));
}

struct StretchCase {
  const char* name;
  std::vector<Segment> segments;
  std::uint64_t length;
  std::optional<BleedMask> mask;
  std::vector<Segment> merged;
  bool all_bleed = false;
};

TEST(SpeechSpansTest, GatingPaddingAndMerging) {
  const StretchCase cases[] = {
      {"a system segment is padded by 300 ms on each side", {{S, 2 * S}}, 10 * S, std::nullopt, {{S - 4'800, 2 * S + 4'800}}},
      {"padding stops at the track's ends", {{1'000, 2'000}}, 3'000, std::nullopt, {{0, 3'000}}},
      {"bursts 2.5 s apart become one stretch", {{0, S}, {S + 5 * S / 2, 2 * S + 5 * S / 2}}, 10 * S, std::nullopt,
       {{0, 4 * S + S / 2 + 4'800}}},
      {"bursts 2.7 s apart stay two", {{0, S}, {S + 27 * S / 10, 2 * S + 27 * S / 10}}, 10 * S, std::nullopt,
       {{0, S + 4'800}, {S + 27 * S / 10 - 4'800, 2 * S + 27 * S / 10 + 4'800}}},
      {"a lone 20 ms microphone segment without bleed is kept", {{32'000, 32'320}}, 10 * S, mask_with(500, {}),
       {{27'200, 37'120}}},
      {"a 60 ms run left by a bleed frame is dropped", {{32'000, 33'280}}, 10 * S, mask_with(500, {103}), {}, true},
      {"runs with one bleed frame between them are never merged",
       {{32'000, 35'200}, {35'520, 38'720}}, 10 * S, mask_with(500, {110}), {{27'200, 35'200}, {35'520, 43'520}}},
      {"padding ends at a bleed frame 100 ms after the run", {{32'000, 35'200}}, 10 * S, mask_with(500, {115}),
       {{27'200, 36'800}}},
      {"padding before a run stops at a bleed frame", {{32'000, 35'200}}, 10 * S, mask_with(500, {95}),
       {{30'720, 40'000}}},
  };
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Stretches got = upload_stretches(c.segments, c.length, c.mask);
    EXPECT_EQ(got.merged, c.merged);
    EXPECT_EQ(got.all_bleed, c.all_bleed);
  }
}

TEST(SpeechSpansTest, TheGateLogsWhatItRemoved) {
  base::log::Capture log;
  EXPECT_TRUE(upload_stretches(std::vector<Segment>{{32'000, 33'280}}, 10 * S, mask_with(500, {103})).all_bleed);
  EXPECT_EQ(log.find("gated pure speaker bleed from microphone track before upload").size(), 1u);
  upload_stretches(std::vector<Segment>{{32'000, 32'320}}, 10 * S, mask_with(500, {}));
  EXPECT_EQ(log.find("gated speaker bleed from microphone track before upload").size(), 1u);
}

TEST(SpeechSpansTest, TwoTenSecondStretchesMakeOneUploadWithASecondBetween) {
  const std::vector<Segment> stretches{{0, 10 * S}, {20 * S, 30 * S}};
  const UploadPlan plan = upload_spans(stretches);
  EXPECT_EQ(plan.spans, (std::vector<UploadSpan>{{0, 0, 10 * S}, {176'000, 20 * S, 10 * S}}));
  EXPECT_EQ(plan.total, 336'000u);
  EXPECT_EQ(UploadAudio(nullptr, plan.spans).size(), 44u + 672'000u);
  EXPECT_EQ(upload_spans({}).total, 0u);
  // A word 500 ms into the second stretch lands 500 ms after its track start.
  const auto words = map_word_times(std::vector<Word>{{"b", 11'500, 11'600}}, plan.spans, 1'000);
  EXPECT_EQ(words, (std::vector<Word>{{"b", 1'000 + 20'500, 1'000 + 20'600}}));
}

// The whole stream, read a few bytes at a time so that samples split across reads.
std::string read_all(UploadAudio& audio) {
  std::string out;
  char buffer[3];
  for (;;) {
    auto n = audio.read(buffer);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) return out;
    out.append(buffer, *n);
  }
}

SampleReader reader_of(std::vector<float> samples) {
  auto at = std::make_shared<std::size_t>(0);
  return [samples = std::move(samples), at]() -> base::Result<std::optional<float>> {
    if (*at >= samples.size()) return std::optional<float>{};
    return std::optional<float>(samples[(*at)++]);
  };
}

std::int16_t sample_at(const std::string& wav, std::size_t i) {
  std::int16_t v = 0;
  std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
  return v;
}

TEST(SpeechSpansTest, UploadAudioIsAWavOfTheSpansWithSilenceBetween) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> track{0.1F, 1.5F, -1.5F, nan, 0.5F, 0.25F};
  // Span 1: samples 1..3 of the track; span 2: samples 4..7, of which 6 and 7 lie past the end.
  UploadAudio audio(reader_of(track), {{0, 1, 3}, {3 + S, 4, 4}});
  const std::string wav = read_all(audio);
  ASSERT_EQ(wav.size(), 44u + 2 * (7 + S));
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav.substr(36, 4), "data");
  std::uint32_t data = 0;
  std::memcpy(&data, wav.data() + 40, 4);
  EXPECT_EQ(data, 2 * (7 + S));
  EXPECT_EQ(sample_at(wav, 0), 32767);
  EXPECT_EQ(sample_at(wav, 1), -32767);
  EXPECT_EQ(sample_at(wav, 2), 0);  // not a number
  EXPECT_EQ(sample_at(wav, 3), 0);  // the gap
  EXPECT_EQ(sample_at(wav, 3 + S), static_cast<std::int16_t>(std::lround(0.5 * 32767)));
  EXPECT_EQ(sample_at(wav, 4 + S), static_cast<std::int16_t>(std::lround(0.25 * 32767)));
  EXPECT_EQ(sample_at(wav, 5 + S), 0);  // past the track's end

  UploadAudio failing([]() -> base::Result<std::optional<float>> { return std::unexpected(base::Report("disk")); },
                      {{0, 0, 10}});
  char buffer[64];
  auto got = failing.read(buffer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "disk");
}

TEST(SpeechSpansTest, WordTimesMapBackThroughTheSpans) {
  const std::vector<UploadSpan> spans{{0, 32'000, 16'000}, {32'000, 160'000, 16'000}};
  const std::vector<Word> words{{"neg", -50, 100}, {"gap", 1'200, 1'500}, {"second", 2'100, 2'000}};
  EXPECT_EQ(map_word_times(words, spans, 500),
            (std::vector<Word>{{"neg", 2'500, 2'600}, {"gap", 3'500, 3'500}, {"second", 10'600, 10'600}}));
  EXPECT_EQ(map_word_times(words, {}, 500)[1], (Word{"gap", 500, 500}));
}

TEST(SpeechSpansTest, WordsBecomeLinesPerSpeaker) {
  const std::vector<UploadSpan> spans{{0, 0, 10 * S}};
  const std::vector<Word> words{{"Hi", 0, 100}, {"there", 150, 300}, {"why", 400, 500}, {"me", 600, 700},
                                {"Okay?", 800, 900}, {"Yes", 1'000, 1'100}};
  const std::vector<std::optional<std::string>> labels{"A", "A", std::nullopt, "B", "B"};
  const auto entries = entries_from_words(words, labels, spans, 1'000, MeetingSource::microphone);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], (TranscriptEntry{MeetingSource::microphone, 1'000, 1'300, "Hi there", "A", std::nullopt}));
  EXPECT_EQ(entries[1].text, "why");
  EXPECT_FALSE(entries[1].speaker);
  EXPECT_EQ(entries[2].text, "me Okay?");
  EXPECT_EQ(entries[3], (TranscriptEntry{MeetingSource::microphone, 2'000, 2'100, "Yes", std::nullopt, std::nullopt}));
}

TEST(SpeechSpansTest, LineSplitting) {
  struct Case {
    const char* name;
    std::vector<Word> words;
    std::vector<std::pair<std::size_t, std::size_t>> lines;
  };
  const Case cases[] = {
      {"no words", {}, {}},
      {"a question ends a line", {{"Why?", 0, 100}, {"Because", 200, 300}}, {{0, 1}, {1, 2}}},
      {"an abbreviation ends a line", {{"Dr.", 0, 100}, {"Who", 150, 300}}, {{0, 1}, {1, 2}}},
      {"599 ms later joins", {{"a", 0, 100}, {"b", 699, 800}}, {{0, 2}}},
      {"600 ms later opens a line", {{"a", 0, 100}, {"b", 700, 800}}, {{0, 1}, {1, 2}}},
      {"the latest end of the line counts", {{"a", 0, 1'000}, {"b", 100, 200}, {"c", 1'500, 1'600}}, {{0, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcript::split_lines(c.words), c.lines);
  }
}

TEST(SpeechSpansTest, EntriesForKeys) {
  const std::vector<TranscriptEntry> entries{{MeetingSource::microphone, 1, 2, "m1", {}, {}},
                                             {MeetingSource::system, 3, 4, "s1", {}, {}},
                                             {MeetingSource::microphone, 5, 6, "m2", {}, {}}};
  std::array<bool, 256> marked{};
  struct Case {
    const char* name;
    bool system;
    bool microphone;
    std::optional<std::vector<std::string>> first;
    std::optional<std::vector<std::string>> second;
  };
  const Case cases[] = {
      {"neither marked", false, false, std::nullopt, std::nullopt},
      {"system only", true, false, std::vector<std::string>{"s1"}, std::nullopt},
      {"microphone only, in list order", false, true, std::nullopt, std::vector<std::string>{"m1", "m2"}},
      {"both", true, true, std::vector<std::string>{"s1"}, std::vector<std::string>{"m1", "m2"}},
  };
  auto texts = [](const std::optional<std::vector<TranscriptEntry>>& list) -> std::optional<std::vector<std::string>> {
    if (!list) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *list) out.push_back(e.text);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    marked[0] = c.system;
    marked[1] = c.microphone;
    const auto got = entries_for_keys(0x0100, marked, entries);
    EXPECT_EQ(texts(got[0]), c.first);
    EXPECT_EQ(texts(got[1]), c.second);
  }
  marked[1] = true;
  const auto empty = entries_for_keys(0x0101, marked, {});
  ASSERT_TRUE(empty[0] && empty[1]);
  EXPECT_TRUE(empty[0]->empty());
}

}  // namespace
}  // namespace tavrin::meeting::whole
