#include <gtest/gtest.h>

#include <cmath>

#include "vision/fusion.hpp"
#include "vision/ocr.hpp"

namespace tavrin::vision::fusion {
namespace {

const SpeakerKey kA{Source::system, "A"};

TileObservation tile(std::uint32_t id, float active, std::optional<std::string> name, float confidence = 0.9F) {
  TileObservation t;
  t.tile_id = id;
  t.active_score = active;
  t.camera_on = true;
  if (name) t.ocr_name = OcrName{*name, confidence};
  return t;
}

FaceObservation face(std::vector<float> embedding, std::optional<std::uint32_t> tile_id, float lip = 0) {
  FaceObservation f;
  f.embedding = std::move(embedding);
  f.tile_id = tile_id;
  f.lip_motion = lip;
  return f;
}

// Speaker A talks in the first five of ten frames a second apart; its face (on tile 1) moves
// its lips only then, and tile 1 is active only then, carrying `screen` when given.
struct Scene {
  std::vector<SpeakerTurn> turns{{"A", 0, 4999, Source::system}};
  std::vector<FrameObservation> frames;
  std::vector<SavedFaceSet> sets;
  std::map<SpeakerKey, VoiceEvidence> voice;
};

Scene talking_scene(std::optional<std::string> screen, std::optional<std::string> face_name,
                    std::optional<float> voice_confidence, std::string voice_name = "Ilo Varm") {
  Scene s;
  for (std::uint64_t i = 0; i < 10; ++i) {
    const bool talks = i < 5;
    FrameObservation f;
    f.t_ms = i * 1000;
    f.tiles.push_back(tile(1, talks ? 0.8F : 0.0F, screen));
    f.faces.push_back(face({1, 0}, 1, talks ? 0.5F : 0.0F));
    s.frames.push_back(std::move(f));
  }
  if (face_name) s.sets.push_back({"sface-2021dec", {{0.6F, 0.8F}}, "p-face", *face_name});
  if (voice_confidence) s.voice[kA] = VoiceEvidence{"p-voice", std::move(voice_name), *voice_confidence};
  return s;
}

FusedSpeaker fused_a(const Scene& s) {
  const FusionOutcome out = fuse(s.turns, s.voice, s.frames, s.sets);
  return out.speakers.at(kA);
}

TEST(Fusion, TheDecisionTableRowByRow) {
  const float c_vf = combined_confidence(0.8F, 0.6F);
  struct Row {
    const char* what;
    std::optional<std::string> screen;
    std::optional<std::string> face;
    std::optional<float> voice;
    std::optional<std::string> name;
    std::optional<std::string> profile;
    float confidence;
    std::optional<Evidence> evidence;
    std::optional<Conflict> conflict;
  };
  const Row rows[] = {
      {"voice and a face of the same person by names", {}, "Ilo", 0.8F, "Ilo Varm", "p-voice", c_vf, Evidence::voice_and_face, {}},
      {"all three: the screen name adds no confidence", "Ilo Varm", "Ilo", 0.8F, "Ilo Varm", "p-voice", c_vf, Evidence::all_three, {}},
      {"a screen name not matching the voice beside a matching face", "Oru Pell", "Ilo", 0.8F, "Ilo Varm", "p-voice", c_vf,
       Evidence::voice_and_face, {}},
      {"voice against face", "Ilo Varm", "Oru Pell", 0.8F, {}, {}, 0, {}, Conflict{"Ilo Varm", "Oru Pell", "Ilo Varm"}},
      {"voice alone", {}, {}, 0.8F, "Ilo Varm", "p-voice", 0.8F, Evidence::voice, {}},
      {"voice and its screen name", "Ilo Varm", {}, 0.8F, "Ilo Varm", "p-voice", combined_confidence(0.9F, 0.8F),
       Evidence::voice_and_screen_name, {}},
      {"voice against the screen", "Oru Pell", {}, 0.8F, {}, {}, 0, {}, Conflict{"Ilo Varm", {}, "Oru Pell"}},
      {"face alone", {}, "Ilo", {}, "Ilo", "p-face", 0.6F, Evidence::face, {}},
      {"face and its screen name", "Ilo Varm", "Ilo", {}, "Ilo", "p-face", combined_confidence(0.9F, 0.6F),
       Evidence::face_and_screen_name, {}},
      {"face against the screen", "Oru Pell", "Ilo", {}, {}, {}, 0, {}, Conflict{{}, "Ilo", "Oru Pell"}},
      {"screen name alone", "Ilo Varm", {}, {}, "Ilo Varm", {}, 0.9F, Evidence::screen_name, {}},
      {"nothing", {}, {}, {}, {}, {}, 0, {}, {}},
      {"a voice of 1.3 alone stays 1.3", {}, {}, 1.3F, "Ilo Varm", "p-voice", 1.3F, Evidence::voice, {}},
      {"a voice of 1.3 with its screen name is 1", "Ilo Varm", {}, 1.3F, "Ilo Varm", "p-voice", 1.0F,
       Evidence::voice_and_screen_name, {}},
  };
  for (const Row& row : rows) {
    const FusedSpeaker got = fused_a(talking_scene(row.screen, row.face, row.voice));
    EXPECT_EQ(got.name, row.name) << row.what;
    EXPECT_EQ(got.profile_id, row.profile) << row.what;
    EXPECT_NEAR(got.confidence, row.confidence, 1e-5) << row.what;
    EXPECT_EQ(got.evidence, row.evidence) << row.what;
    EXPECT_EQ(got.conflict, row.conflict) << row.what;
    EXPECT_EQ(got.face_cluster, std::optional<std::size_t>(0)) << row.what << ": the moving face is the speaker's";
    EXPECT_EQ(got.speaker, "A");
  }
  EXPECT_FLOAT_EQ(c_vf, 0.92F);
  EXPECT_FLOAT_EQ(combined_confidence(-1, 2), 1.0F);
  EXPECT_FLOAT_EQ(combined_confidence(-1, 0.25F), 0.25F);
}

TEST(Fusion, EveryKeyOfTurnsAndVoiceIsASpeaker) {
  std::map<SpeakerKey, VoiceEvidence> voice{{{Source::microphone, "A"}, {"p", "Mara", 0.9F}}};
  const std::vector<SpeakerTurn> turns{{"A", 0, 10, Source::system}, {"B", 0, 10, Source::system}};
  const FusionOutcome out = fuse(turns, voice, {}, {});
  ASSERT_EQ(out.speakers.size(), 3U);
  EXPECT_EQ(out.speakers.begin()->first, kA) << "the system track first";
  const FusedSpeaker& mic = out.speakers.at({Source::microphone, "A"});
  EXPECT_EQ(mic.name, "Mara");
  EXPECT_EQ(mic.evidence, Evidence::voice);
  const FusedSpeaker& b = out.speakers.at({Source::system, "B"});
  EXPECT_FALSE(b.name || b.evidence || b.conflict || b.face_cluster);
  EXPECT_TRUE(out.clusters.empty());
}

// The float y for which {x, y} has at least `target` cosine similarity with {1, 0}, as close as
// floats allow.
std::vector<float> at_similarity(double target) {
  const float x = 0.5F;
  float y = static_cast<float>(x * std::sqrt(1 / (target * target) - 1));
  while (cosine_similarity(std::vector<float>{x, y}, std::vector<float>{1, 0}) < target) y = std::nextafter(y, 0.0F);
  return {x, y};
}

TEST(Fusion, FacesJoinAClusterFromASimilarityOf042) {
  for (const auto& [target, clusters] : {std::pair{0.42, 1U}, std::pair{0.4199, 2U}}) {
    FrameObservation f;
    f.faces = {face({3, 0}, {}), face(at_similarity(target), {})};
    const FusionOutcome out = fuse({}, {}, std::vector{f}, {});
    EXPECT_EQ(out.clusters.size(), clusters) << target;
    if (clusters == 2) EXPECT_FLOAT_EQ(out.clusters[0].centroid[0], 1.0F) << "the first face's direction, of length 1";
    EXPECT_EQ(out.clusters[0].faces, 3U - clusters);
  }
  // A face on a tile whose camera is off takes no part; an empty embedding neither; another
  // length forms its own cluster.
  FrameObservation f;
  TileObservation off = tile(2, 0, "Ilo Varm");
  off.camera_on = false;
  f.tiles = {off};
  f.faces = {face({1, 0}, 2), face({}, {}), face({1, 0, 0}, 9), face({1, 0}, {})};
  const FusionOutcome out = fuse({}, {}, std::vector{f}, {});
  ASSERT_EQ(out.clusters.size(), 2U);
  EXPECT_EQ(out.clusters[0].centroid.size(), 3U);
  EXPECT_TRUE(out.clusters[0].names.empty());
}

TEST(Fusion, ClustersAreRecognisedWithAClearBestOfAtLeast0363) {
  struct Case {
    std::vector<double> similarities;
    bool recognised;
  };
  const Case cases[] = {{{0.40}, true}, {{0.40, 0.37}, false}, {{0.362}, false}, {{0.40, 0.34}, true}};
  for (const Case& c : cases) {
    FrameObservation f;
    f.faces = {face({1, 0}, {})};
    std::vector<SavedFaceSet> sets;
    for (double s : c.similarities) sets.push_back({"sface-2021dec", {at_similarity(s)}, "p" + std::to_string(s), "N"});
    sets.push_back({"sface-2021deC", {{1, 0}}, "other-model", "M"});
    const FusionOutcome out = fuse({}, {}, std::vector{f}, sets);
    EXPECT_EQ(out.clusters[0].recognised.has_value(), c.recognised) << c.similarities[0];
    if (c.recognised) {
      EXPECT_EQ(out.clusters[0].recognised->id, sets[0].id);
      EXPECT_NEAR(out.clusters[0].recognised->confidence, 0.40, 1e-6);
    }
  }
  FaceCluster votes{0, {{"Ilo Varm", 5}, {"Guest", 2}}};
  EXPECT_EQ(cluster_tile_name(votes)->name, "Ilo Varm");
  EXPECT_NEAR(cluster_tile_name(votes)->confidence, 0.607, 5e-4);
  EXPECT_FALSE(cluster_tile_name(FaceCluster{0, {{"Ilo Varm", 2}}}));
}

TEST(Fusion, AScreenNameNeedsAClearShareOfTheActiveTiles) {
  struct Case {
    std::vector<float> shares;
    bool accepted;
  };
  const Case cases[] = {{{0.7F, 0.3F}, true}, {{0.58F, 0.42F}, false}, {{0.5F, 0.3F, 0.2F}, false}, {{1.0F}, true}};
  const char* names[] = {"Ilo Varm", "Oru Pell", "Kai Tamm"};
  for (const Case& c : cases) {
    Scene s;
    for (std::uint64_t i = 0; i < 4; ++i) {
      FrameObservation f;
      f.t_ms = i * 1000;
      for (std::size_t k = 0; k < c.shares.size(); ++k) f.tiles.push_back(tile(std::uint32_t(k + 1), c.shares[k], names[k]));
      s.frames.push_back(std::move(f));
    }
    const FusedSpeaker a = fused_a(s);
    EXPECT_EQ(a.name.has_value(), c.accepted) << c.shares[0];
    if (c.accepted) {
      EXPECT_EQ(a.name, "Ilo Varm");
      EXPECT_NEAR(a.confidence, c.shares[0] * 0.9F, 1e-5);
    }
  }
  // Two frames only are not enough.
  Scene two = talking_scene("Ilo Varm", {}, {});
  two.turns[0].end_ms = 1000;
  EXPECT_FALSE(fused_a(two).name);
}

TEST(Fusion, TheNameStepAssignsAClusterHoldingSixtyPercent) {
  for (const auto& [first, second, assigned] : {std::tuple{6, 4, true}, std::tuple{5, 4, false}}) {
    Scene s;
    s.turns[0].end_ms = 100'000;
    const std::vector<float> e0{1, 0};
    const std::vector<float> e1 = at_similarity(0.3);  // not one face, yet not clearly another
    for (int i = 0; i < first + second; ++i) {
      FrameObservation f;
      f.t_ms = std::uint64_t(i) * 1000;
      f.tiles.push_back(tile(1, 0.8F, "Ilo Varm"));
      f.faces.push_back(face(i < first ? e0 : e1, 1));
      s.frames.push_back(std::move(f));
    }
    const FusionOutcome out = fuse(s.turns, {}, s.frames, {});
    ASSERT_EQ(out.clusters.size(), 2U);
    EXPECT_TRUE(out.shared_tile_names.empty());
    const FusedSpeaker& a = out.speakers.at(kA);
    EXPECT_EQ(a.face_cluster.has_value(), assigned) << first << "/" << second;
    EXPECT_EQ(a.name, "Ilo Varm");
    EXPECT_EQ(a.evidence, Evidence::screen_name);
  }
}

TEST(Fusion, TileNamesSharedByFacesOrBySpeakers) {
  // Two faces under one tile name in two frames of ten: the name is everybody's and nobody's.
  Scene s = talking_scene("Ilo Varm", {}, 0.8F);
  s.frames[1].faces.push_back(face({0, 1}, 1));
  s.frames[2].faces.push_back(face({0, 1}, 1));
  FusionOutcome out = fuse(s.turns, s.voice, s.frames, s.sets);
  EXPECT_EQ(out.shared_tile_names, std::set<std::string>{"Ilo Varm"});
  const FusedSpeaker& a = out.speakers.at(kA);
  EXPECT_EQ(a.shared_tile_name, "Ilo Varm");
  EXPECT_EQ(a.evidence, Evidence::voice) << "a shared name is no screen evidence";

  // Two speakers talking under the same tile name.
  Scene both = talking_scene("Oru Pell", {}, {});
  both.turns.push_back({"B", 0, 4999, Source::system});
  out = fuse(both.turns, {}, both.frames, {});
  EXPECT_TRUE(out.shared_tile_names.contains("Oru Pell"));
  EXPECT_EQ(out.speakers.at({Source::system, "B"}).shared_tile_name, "Oru Pell");
  EXPECT_FALSE(out.speakers.at(kA).name);
}

TEST(NameHelpers, TokensCleanNamesAndMatches) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  const Case cases[] = {{"Ilo", "Ilo Varm", true},       {"Ilo Varm", "Ilona Varm", false}, {"Varm, Ilo", "ilo varm", true},
                        {"Varm Ilo", "Ilo Varm", true},  {"Ilo Ilo", "Ilo Varm", true},     {"", "Ilo", false},
                        {"--", "--", false},             {"Ilo Varm", "Ilo", true},         {"Jüri", "JÜRI", true}};
  for (const Case& c : cases) EXPECT_EQ(names_match(c.a, c.b), c.match) << c.a << " / " << c.b;
  EXPECT_EQ(name_tokens("Ilo-Varm 2nd."), (std::vector<std::string>{"ilo", "varm", "2nd"}));
  EXPECT_EQ(clean_name("  Ilo \t Varm  "), "Ilo Varm");
  EXPECT_EQ(clean_name(" Ü "), std::nullopt);
  EXPECT_EQ(clean_name("Üx"), "Üx");
}

TEST(NameHelpers, TileTextSnapsToAKnownName) {
  const std::vector<std::string> known{" Jüri Vaher ", "Anna Berg", "Kristian", "Jana"};
  struct Case {
    const char* text;
    const char* name;
  };
  const Case cases[] = {{"JURI VAHER", "Jüri Vaher"},   {"Juri Vahor", "Jüri Vaher"}, {"anna berg (Host)", "Anna Berg"},
                        {"Kristjan", "Kristian"},       {"Kristjann", "Kristjann"},   {"Jane", "Jane"},
                        {"  Recording ", "Recording"},  {"Oru Pell", "Oru Pell"}};
  for (const Case& c : cases) EXPECT_EQ(ocr::match_known_name(c.text, known), c.name) << c.text;
  EXPECT_EQ(ocr::match_known_name("Ilo Varm (Host)", {}), "Ilo Varm");
  // Two folded matches, or two near ones, pick none.
  const std::vector<std::string> twins{"Jüri Vaher", "Juri Vaher", "Kristiax", "Kristiay"};
  EXPECT_EQ(ocr::match_known_name("Juri Väher", twins), "Juri Väher");
  EXPECT_EQ(ocr::match_known_name("Kristiaz", twins), "Kristiaz");
  EXPECT_EQ(ocr::fold_name("Jüri ＶＡＨＥＲ"), "juri vaher");
}

}  // namespace
}  // namespace tavrin::vision::fusion
