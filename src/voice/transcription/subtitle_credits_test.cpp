#include "transcription/subtitle_credits.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "transcription/pcm.hpp"

namespace tavrin::transcription::subtitle_credits {
namespace {

TEST(SubtitleCredits, Strip) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::pair<std::string, std::size_t>> result;
  };
  const std::vector<Case> cases = {
      {"Radio-Canada", "Bonjour. Sous-titrage Société Radio-Canada", std::pair{std::string("Bonjour."), 5u}},
      {"ST' 501", "Merci. Sous-titrage ST' 501", std::pair{std::string("Merci."), 4u}},
      {"French community, long", "Oui. Sous-titres réalisés para la communauté d'Amara.org",
       std::pair{std::string("Oui."), 9u}},
      {"French community, short", "Oui. Sous-titres par la communauté d'Amara.org", std::pair{std::string("Oui."), 8u}},
      {"English, sentence kept with its period", "Thanks for watching. Subtitles by the Amara.org community",
       std::pair{std::string("Thanks for watching."), 6u}},
      {"German", "Danke. Untertitel der Amara.org-Community", std::pair{std::string("Danke."), 5u}},
      {"only a credit", "Subtitles by the Amara.org community", std::pair{std::string(""), 6u}},
      {"two credits", "Hi — Subtitles by the Amara.org community Sous-titrage ST' 501",
       std::pair{std::string("Hi"), 10u}},
      {"dash and colon before the credit go too", "Hello: — Subtitles by the Amara.org community",
       std::pair{std::string("Hello"), 6u}},
      {"capitals, no punctuation", "ok SUBTITLES BY THE AMARA ORG COMMUNITY", std::pair{std::string("ok"), 6u}},
      {"credit in the middle stays", "Subtitles by the Amara.org community and more", std::nullopt},
      {"no credit", "Just a sentence.", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strip(c.text), c.result) << c.name;
}

TEST(SubtitleCredits, StripResultDropsCreditSegmentsAndTheirWords) {
  TimedResult result{"Hello there. Subtitles by the Amara.org community",
                     {{"Hello there.", 0}, {"Subtitles by the Amara.org community", 2000}},
                     {{"Hello", 0}, {"there.", 500}, {"Subtitles", 2000}, {"by", 2300}, {"the", 2400},
                      {"Amara.org", 2500}, {"community", 2900}}};
  strip_result(result);
  EXPECT_EQ(result.text, "Hello there.");
  EXPECT_EQ(result.segments, (std::vector<TimedPiece>{{"Hello there.", 0}}));
  EXPECT_EQ(result.words, (std::vector<TimedPiece>{{"Hello", 0}, {"there.", 500}}));

  // Without segments, the removed words are counted off the end.
  TimedResult flat{"Yes. Subtitles by the Amara.org community", {},
                   {{"Yes.", 0}, {"Subtitles", 1}, {"by", 2}, {"the", 3}, {"Amara.org", 4}, {"community", 5}}};
  strip_result(flat);
  EXPECT_EQ(flat.text, "Yes.");
  EXPECT_EQ(flat.words, (std::vector<TimedPiece>{{"Yes.", 0}}));
}

TEST(Pcm16, ClampsRoundsAndZeroesNaN) {
  const std::vector<float> samples{0.0F, 1.0F, -1.0F, 2.0F, -2.0F, 0.5F, std::nanf(""), -0.5F};
  const auto bytes = to_pcm16(samples);
  ASSERT_EQ(bytes.size(), 16u);
  std::vector<std::int16_t> values;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    values.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  EXPECT_EQ(values, (std::vector<std::int16_t>{0, 32767, -32767, 32767, -32767, 16384, 0, -16384}));
}

}  // namespace
}  // namespace tavrin::transcription::subtitle_credits
