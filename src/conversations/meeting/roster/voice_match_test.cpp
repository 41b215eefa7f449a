#include "meeting/roster/voice_match.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tavrin::meeting::roster {
namespace {

using speaker_id::library::Profile;

constexpr const char* kRedim = "redimnet2-b6-vb2-vox2-lm";
constexpr const char* kWespeaker = "wespeaker-voxceleb-resnet34-LM";

Profile profile(std::string id, std::vector<float> embedding, std::string model = kRedim) {
  Profile p;
  p.name = "Name of " + id;
  p.id = std::move(id);
  p.model_version = std::move(model);
  p.embedding = std::move(embedding);
  p.created_at_ms = 1;
  return p;
}

Voiceprints prints(std::string model, std::uint64_t dimension, Threshold threshold,
                   std::map<std::string, std::vector<float>> speakers) {
  Voiceprints v{std::move(model), dimension, threshold, {}};
  for (auto& [label, embedding] : speakers) v.speakers[label].embedding = std::move(embedding);
  return v;
}

// A unit vector scoring `p` against (1, 0, 0) and `q` against (0, 1, 0).
std::vector<float> scoring(double p, double q) {
  return {static_cast<float>(p), static_cast<float>(q), static_cast<float>(std::sqrt(1 - p * p - q * q))};
}

// A's best is P at 0.70, its second Q at 0.60; B scores `b` against P.
Voiceprints two_speakers(std::string model, double b) {
  return prints(std::move(model), 3, Threshold::unstated(), {{"A", scoring(0.70, 0.60)}, {"B", scoring(b, 0.0)}});
}
const std::vector<Profile> kPQ = {profile("P", {1, 0, 0}), profile("Q", {0, 1, 0})};

TEST(VoiceMatch, TheRelativeRuleTakesALeadOverTheTracksOtherSpeakers) {
  auto matches = match_voices(two_speakers(kRedim, 0.45), kPQ);
  ASSERT_EQ(matches.size(), 1U);
  EXPECT_EQ(matches.at("A").profile_id, "P");
  EXPECT_EQ(matches.at("A").profile_name, "Name of P");
  EXPECT_EQ(matches.at("A").decision, Decision::relative);
  EXPECT_NEAR(matches.at("A").confidence, 0.70F, 1e-6F);
  // B comes within 0.2 of A on P: nobody is far enough ahead.
  EXPECT_TRUE(match_voices(two_speakers(kRedim, 0.55), kPQ).empty());
  // One speaker alone has nobody to lead.
  EXPECT_TRUE(match_voices(prints(kRedim, 3, Threshold::unstated(), {{"A", scoring(0.70, 0.60)}}), kPQ).empty());

  // Another model has no relative rule, and its default threshold is 0.45.
  std::vector<Profile> wespeaker = {profile("P", {1, 0, 0}, kWespeaker), profile("Q", {0, 1, 0}, kWespeaker)};
  matches = match_voices(two_speakers(kWespeaker, 0.45), wespeaker);
  ASSERT_TRUE(matches.contains("A"));
  EXPECT_EQ(matches.at("A").profile_id, "P");
  EXPECT_EQ(matches.at("A").decision, Decision::absolute);
  // Prints of one model never meet profiles of another.
  EXPECT_TRUE(match_voices(two_speakers(kWespeaker, 0.45), kPQ).empty());
}

TEST(VoiceMatch, CandidatesThresholdsAndConfidence) {
  const std::vector<float> same = {1, 0, 0};
  struct Case {
    const char* name;
    Voiceprints prints;
    std::vector<Profile> profiles;
    std::optional<float> confidence;  // of speaker "A"; none: unmatched
  };
  const Case cases[] = {
      {"identical", prints(kRedim, 3, Threshold::unstated(), {{"A", same}}), {profile("P", same)}, 1.0F},
      {"unusable", prints(kRedim, 3, Threshold::unusable(), {{"A", same}}), {profile("P", same)}, std::nullopt},
      {"profile one value longer", prints(kRedim, 3, Threshold::unstated(), {{"A", same}}), {profile("P", {1, 0, 0, 0})},
       std::nullopt},
      {"profile one value shorter", prints(kRedim, 3, Threshold::unstated(), {{"A", same}}), {profile("P", {1, 0})},
       std::nullopt},
      {"no voiceprint", prints(kRedim, 3, Threshold::unstated(), {{"A", same}}), {profile("P", {})}, std::nullopt},
      {"empty speaker print", prints(kRedim, 3, Threshold::unstated(), {{"A", {}}}), {profile("P", same)}, std::nullopt},
      // 0.80 against 0.76: ambiguous, even above the threshold.
      {"ambiguous", prints(kRedim, 2, Threshold::at(0.5), {{"A", {1, 0}}}),
       {profile("P", {0.8F, static_cast<float>(std::sqrt(1 - 0.64))}),
        profile("Q", {0.76F, -static_cast<float>(std::sqrt(1 - 0.76 * 0.76))})},
       std::nullopt},
      // A margin of 0.05 or more is no ambiguity.
      {"clear margin", prints(kRedim, 2, Threshold::at(0.5), {{"A", {1, 0}}}),
       {profile("P", {0.8F, static_cast<float>(std::sqrt(1 - 0.64))}),
        profile("Q", {0.74F, -static_cast<float>(std::sqrt(1 - 0.74 * 0.74))})},
       0.8F},
      // cos((1,0), (3,4)) is exactly 0.6: equal to the threshold passes.
      {"at the threshold", prints(kWespeaker, 2, Threshold::at(0.6), {{"A", {1, 0}}}), {profile("P", {3, 4}, kWespeaker)},
       0.6F},
      {"below an explicit threshold", prints(kWespeaker, 2, Threshold::at(0.61), {{"A", {1, 0}}}),
       {profile("P", {3, 4}, kWespeaker)}, std::nullopt},
      {"negative best", prints(kWespeaker, 2, Threshold::at(-2), {{"A", {-1, 0}}}), {profile("P", {1, 0}, kWespeaker)}, 0.0F},
      // 3 / (sqrt(3) × sqrt(3)) rounds above 1.
      {"above one", prints(kWespeaker, 3, Threshold::unstated(), {{"A", {1, 1, 1}}}), {profile("P", {1, 1, 1}, kWespeaker)},
       1.0F},
      {"zero print", prints(kWespeaker, 2, Threshold::at(0), {{"A", {0, 0}}}), {profile("P", {1, 0}, kWespeaker)}, 0.0F},
  };
  for (const Case& c : cases) {
    const auto matches = match_voices(c.prints, c.profiles);
    if (!c.confidence) {
      EXPECT_TRUE(matches.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(matches.contains("A")) << c.name;
    EXPECT_NEAR(matches.at("A").confidence, *c.confidence, 1e-6F) << c.name;
    EXPECT_LE(matches.at("A").confidence, 1.0F) << c.name;
    EXPECT_GE(matches.at("A").confidence, 0.0F) << c.name;
    EXPECT_EQ(matches.at("A").decision, Decision::absolute) << c.name;
  }
}

// Equal scores keep the library's order; two labels may match one profile.
TEST(VoiceMatch, TiesKeepLibraryOrderAndProfilesMayRepeat) {
  const auto v = prints(kWespeaker, 2, Threshold::at(0.5), {{"A", {1, 0}}, {"B", {2, 0}}});
  auto matches = match_voices(v, std::vector<Profile>{profile("P", {1, 0}, kWespeaker)});
  ASSERT_EQ(matches.size(), 2U);
  EXPECT_EQ(matches.at("A").profile_id, "P");
  EXPECT_EQ(matches.at("B").profile_id, "P");
  // Two equal candidates: ambiguous (a margin of 0).
  EXPECT_TRUE(match_voices(v, std::vector<Profile>{profile("P", {1, 0}, kWespeaker), profile("Q", {1, 0}, kWespeaker)}).empty());
}

}  // namespace
}  // namespace tavrin::meeting::roster
