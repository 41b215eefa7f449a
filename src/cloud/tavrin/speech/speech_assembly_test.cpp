#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavrin/speech/speech.hpp"

namespace tavrin::tavrin::speech {
namespace {

using recognition::Response;
using recognition::Word;

Word word(std::string text, double start, double end, std::optional<std::string> speaker = {}) {
  return Word{std::move(text), "", start, end, std::move(speaker)};
}

TEST(TranscriptAssembly, WordsBecomeTimedWordsUtterancesAndText) {
  auto got = assemble_transcript(Response{"", {word("Hello", 0.0, 0.4), word("world.", 0.5, 0.9),
                                               word("Next", 1.2, 1.5)}});
  const std::vector<TimedText> words{{"Hello", 0, 400}, {"world.", 500, 900}, {"Next", 1200, 1500}};
  const std::vector<TimedText> utterances{{"Hello world.", 0, 900}, {"Next", 1200, 1500}};
  EXPECT_EQ(got.transcript.words, words);
  EXPECT_EQ(got.transcript.utterances, utterances);
  EXPECT_EQ(got.transcript.text, "Hello world. Next");
  EXPECT_EQ(got.word_speakers.size(), 3u);

  auto text_only = assemble_transcript(Response{"  Hello.  ", {}});
  EXPECT_EQ(text_only.transcript.text, "Hello.");
  EXPECT_TRUE(text_only.transcript.words.empty());
  EXPECT_TRUE(text_only.transcript.utterances.empty());
  EXPECT_EQ(assemble_transcript(Response{}).transcript.text, "");
}

TEST(TranscriptAssembly, JoiningRules) {
  struct Case {
    const char* name;
    std::vector<Word> words;
    std::size_t utterances;
  };
  const Case cases[] = {
      {"a pause of 1000 ms joins", {word("a", 0, 1.0), word("b", 2.0, 2.5)}, 1},
      {"a pause of 1001 ms splits", {word("a", 0, 1.0), word("b", 2.001, 2.5)}, 2},
      {"an overlap joins", {word("a", 0, 1.0), word("b", 0.5, 2.5)}, 1},
      {"other speakers split", {word("a", 0, 1, "s1"), word("b", 1, 2, "s2")}, 2},
      {"no speaker and a speaker split", {word("a", 0, 1), word("b", 1, 2, "s1")}, 2},
      {"one speaker joins", {word("a", 0, 1, "s1"), word("b", 1, 2, "s1")}, 1},
      {"an ellipsis ends", {word("so\u2026", 0, 1), word("b", 1, 2)}, 2},
      {"a question ends", {word("so?", 0, 1), word("b", 1, 2)}, 2},
      {"a comma does not end", {word("so,", 0, 1), word("b", 1, 2)}, 1},
      {"the gap counts from the previous word", {word("a", 0, 1), word("b", 1.5, 2), word("c", 2.9, 3)}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(assemble_transcript(Response{"", c.words}).transcript.utterances.size(), c.utterances) << c.name;
  }
}

TEST(TranscriptAssembly, TimesAndLeftOutWords) {
  auto got = assemble_transcript(Response{
      "", {word("a", 0.0005, 1.2344), word("b", 2.0, 1.0), Word{"  ", "", 3, 4, {}},
           Word{"c", "spacing", 3, 4, {}}, Word{"d", "audio_event", 3, 4, {}},
           Word{"e", "", 3, std::nullopt, {}}, Word{" f ", "word", 5, 6, "s9"},
           Word{"huge", "", 1e300, -1e300, {}}}});
  const std::vector<TimedText> words{{"a", 1, 1234},
                                     {"b", 2000, 2000},
                                     {"f", 5000, 6000},
                                     {"huge", INT64_MAX, INT64_MAX}};
  EXPECT_EQ(got.transcript.words, words);
  const std::vector<std::optional<std::string>> speakers{std::nullopt, std::nullopt, "s9", std::nullopt};
  EXPECT_EQ(got.word_speakers, speakers);
}

}  // namespace
}  // namespace tavrin::tavrin::speech
