#include "meeting/transcript/assembly.hpp"

#include <gtest/gtest.h>

#include <map>

#include "meeting/speakers.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting::transcript {
namespace {

using echo::Verdict;

// Answers a scripted verdict per range, "undecided" for any other.
class ScriptedJudge final : public echo::EchoJudge {
 public:
  explicit ScriptedJudge(std::map<std::pair<std::uint64_t, std::uint64_t>, Verdict> verdicts)
      : verdicts_(std::move(verdicts)) {}
  void clear(MeetingSource) override {}
  void observe(MeetingSource, std::uint64_t, std::span<const float>, std::uint32_t) override {}
  std::optional<std::vector<bool>> bleed_mask(std::uint64_t, std::uint64_t) override { return std::nullopt; }
  Verdict verdict(std::uint64_t start, std::uint64_t end) override {
    auto it = verdicts_.find({start, end});
    return it == verdicts_.end() ? Verdict::undecided : it->second;
  }

 private:
  std::map<std::pair<std::uint64_t, std::uint64_t>, Verdict> verdicts_;
};

TranscriptEntry sys(std::uint64_t start, std::uint64_t end, std::string text) {
  return {MeetingSource::system, start, end, std::move(text), std::nullopt, std::nullopt};
}
TranscriptEntry mic(std::uint64_t start, std::uint64_t end, std::string text) {
  return {MeetingSource::microphone, start, end, std::move(text), std::nullopt, std::nullopt};
}

std::vector<std::string> texts(const std::vector<TranscriptEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.text);
  return out;
}

TEST(EchoSuppressionTest, FinalRules) {
  struct Case {
    const char* name;
    std::vector<TranscriptEntry> entries;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Verdict> verdicts;
    std::vector<std::string> kept;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"a lone undecided line whose words the system said 1 s earlier is dropped",
       {sys(0, 1'000, "we ship on friday"), mic(2'000, 3'000, "we ship on friday")}, {}, {"we ship on friday"}, 1},
      {"the same line judged own speech is kept",
       {sys(0, 1'000, "we ship on friday"), mic(2'000, 3'000, "we ship on friday")},
       {{{2'000, 3'000}, Verdict::own_speech}}, {"we ship on friday", "we ship on friday"}, 0},
      {"a two-word line of an echo group goes whatever its own verdict",
       {sys(0, 1'000, "hello there"), mic(1'000, 1'500, "hello there"), mic(1'600, 3'000, "my own long point")},
       {{{1'000, 3'000}, Verdict::bleed}, {{1'600, 3'000}, Verdict::own_speech}},
       {"hello there", "my own long point"}, 1},
      {"lines 701 ms apart are two groups: each one-line group is kept unless echo",
       {sys(0, 900, "alpha beta gamma"), mic(1'000, 1'300, "unrelated words here"), mic(2'001, 2'500, "other words too")},
       {}, {"alpha beta gamma", "unrelated words here", "other words too"}, 0},
      {"in a group that is not echo, an undecided line of three similar words goes",
       {sys(0, 900, "alpha beta gamma"), mic(1'000, 1'300, "alpha beta gamma"), mic(2'000, 2'500, "zzz yyy xxx www"),
        mic(2'600, 2'900, "qqq rrr sss ttt")},
       {}, {"alpha beta gamma", "zzz yyy xxx www", "qqq rrr sss ttt"}, 1},
      {"a system line ending at the window's start does not count",
       {sys(0, 500, "we ship on friday"), mic(2'000, 3'000, "we ship on friday")}, {},
       {"we ship on friday", "we ship on friday"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedJudge judge(c.verdicts);
    const Suppressed got = suppress_final_echo(c.entries, judge);
    EXPECT_EQ(texts(got.entries), c.kept);
    EXPECT_EQ(got.count, c.count);
  }
}

TEST(EchoSuppressionTest, TheLiveVariantLooksBackTwoSeconds) {
  const std::vector<TranscriptEntry> entries{sys(0, 1'000, "nothing alike"), mic(3'000, 4'000, "different words entirely")};
  ScriptedJudge bleed_before({{{1'000, 4'000}, Verdict::bleed}});
  EXPECT_EQ(suppress_echo(entries, bleed_before).count, 1u);
  ScriptedJudge own({{{3'000, 4'000}, Verdict::own_speech}, {{1'000, 4'000}, Verdict::bleed}});
  EXPECT_EQ(suppress_echo(entries, own).count, 0u);
  ScriptedJudge final_only({{{1'000, 4'000}, Verdict::bleed}});
  EXPECT_EQ(suppress_final_echo(entries, final_only).count, 0u);
}

TEST(EchoSuppressionTest, WordsAndSimilarity) {
  EXPECT_EQ(words("Hello, WORLD! Ünï 42x"), (std::vector<std::string>{"hello", "world", "ünï", "42x"}));
  const std::vector<TranscriptEntry> reference{sys(1'000, 2'000, "meeting tomorrow")};
  struct Case {
    const char* name;
    std::vector<std::string> words;
    float similarity;
  };
  const Case cases[] = {
      {"exact after folding", {"meeting"}, 1.0F},
      {"one letter added to seven", {"meetings"}, 1.0F},
      {"short words only match exactly", {"me"}, 0.0F},
      {"half of them", {"tomorrow", "banana"}, 0.5F},
      {"no words", {}, 0.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(echo_similarity(c.words, reference, 2'500, 3'000), c.similarity);
  }
  const std::vector<std::string> far{"meeting"};
  EXPECT_FLOAT_EQ(echo_similarity(far, reference, 5'000, 6'000), 0.0F);  // outside ±1.5 s
}

TEST(MeetingAssemblyTest, AMeetingWithoutAnyWholeTrackFails) {
  support::TempDir dir;
  MeetingManifest m;
  m.system.samples = 0;
  m.microphone.samples = 16'000;  // its file is missing: kept live
  AssemblyServices services;
  auto got = transcribe_meeting(dir.path(), m, "  ", std::nullopt, std::nullopt, services);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("could not read ")) << got.error().message();

  m.microphone.samples = 0;
  auto empty = transcribe_meeting(dir.path(), m, "  ", std::nullopt, std::nullopt, services);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->report.language, "auto");
  EXPECT_EQ(empty->report.status, (std::array<std::uint8_t, 2>{whole::TRACK_UNTOUCHED, whole::TRACK_UNTOUCHED}));
}

TEST(MicrophoneSpeakersTest, LabelsMovePastTheSystemOnes) {
  struct Case {
    const char* name;
    std::string label;
    std::uint32_t offset;
    std::string moved;
  };
  const Case offsets[] = {
      {"plain", "speaker_0", 2, "speaker_2"}, {"padded", "S09", 3, "S12"},  {"grows", "speaker_7", 3, "speaker_10"},
      {"zeros", "speaker_07", 3, "speaker_10"}, {"keeps width", "speaker_007", 3, "speaker_010"},
      {"no number", "Guest", 3, "Guest"},
  };
  for (const Case& c : offsets) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(speakers::offset_label(c.label, c.offset), c.moved);
  }
  EXPECT_EQ(speakers::speaker_number("speaker_12"), 12u);
  EXPECT_EQ(speakers::speaker_number("Speaker 3a"), 3u);
  EXPECT_EQ(speakers::speaker_number("Speaker 3ab"), std::nullopt);
  EXPECT_EQ(speakers::speaker_number("Guest"), std::nullopt);

  auto labelled = [](MeetingSource source, std::optional<std::string> speaker) {
    return TranscriptEntry{source, 0, 0, "x", std::move(speaker), std::nullopt};
  };
  std::vector<TranscriptEntry> entries{labelled(MeetingSource::system, "speaker_0"),
                                       labelled(MeetingSource::system, "speaker_1"),
                                       labelled(MeetingSource::microphone, "speaker_0"),
                                       labelled(MeetingSource::microphone, "speaker_1"),
                                       labelled(MeetingSource::microphone, std::nullopt)};
  std::array<whole::Retained, 2> retained;
  retained[1] = {whole::RetainedState::present, {{"speaker_0", 1}, {"speaker_1", 2}}};
  auto copy = entries;
  speakers::separate_microphone_speakers(copy, retained);
  EXPECT_EQ(copy[2].speaker, "speaker_2");
  EXPECT_EQ(copy[3].speaker, "speaker_3");
  EXPECT_FALSE(copy[4].speaker);
  EXPECT_EQ(retained[1].data, (base::json::Value{{"speaker_2", 1}, {"speaker_3", 2}}));
  // The service's reply: the prints under "speakers" move, the model's fields stay.
  retained[1].data = base::json::Value{{"model_version", "m"}, {"dimension", 2}, {"speakers", {{"speaker_1", 5}}}};
  copy = entries;
  speakers::separate_microphone_speakers(copy, retained);
  EXPECT_EQ(retained[1].data,
            (base::json::Value{{"model_version", "m"}, {"dimension", 2}, {"speakers", {{"speaker_3", 5}}}}));

  retained[1].state = whole::RetainedState::cleared;  // kept from an earlier publication
  copy = entries;
  speakers::separate_microphone_speakers(copy, retained);
  EXPECT_EQ(copy, entries);
}

}  // namespace
}  // namespace tavrin::meeting::transcript
