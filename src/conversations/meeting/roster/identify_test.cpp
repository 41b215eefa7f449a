#include "meeting/roster/identify.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "meeting/roster/roster.hpp"
#include "meeting/roster/vision/vision.hpp"
#include "speaker_id/keystore.hpp"
#include "speaker_id/library.hpp"
#include "speaker_id/vault.hpp"
#include "support/keyring_session.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::meeting::roster {
namespace {

namespace fs = std::filesystem;
namespace library = speaker_id::library;

constexpr const char* kModel = "redimnet2-b6-vb2-vox2-lm";
const std::vector<float> kPrintA{1, 0, 0, 0};
const std::vector<float> kPrintB{0, 1, 0, 0};

Voiceprints prints(std::map<std::string, std::vector<float>> by_label) {
  Voiceprints p;
  p.model_version = kModel;
  p.dimension = 4;
  for (auto& [label, embedding] : by_label) p.speakers[label] = Print{embedding, 0.9F, 10.0F};
  return p;
}

// A finished call "m1": A talks from 0 to 5 s and B from 6 to 11 s on the system track, the user
// twice on the microphone (no label); a saved "Ilo Varm" whose voice is A's print.
class MeetingEndFixture {
 public:
  MeetingEndFixture() : env_("TAVRIN_APPLICATION_SUPPORT_DIR", data_.string()) {
    fs::create_directories(folder_);
    MeetingManifest manifest;
    manifest.id = "m1";
    manifest.status = MeetingStatus::complete;
    manifest.kind = MeetingKind::call;
    manifest.calendar = MeetingCalendar{"Weekly", {"Oru Pell"}};
    EXPECT_TRUE(write_manifest(folder_, manifest));
    entries = {
        {MeetingSource::system, 0, 1'000, "one", "A", std::nullopt},
        {MeetingSource::system, 2'000, 3'000, "two", "A", "Someone"},
        {MeetingSource::system, 4'000, 5'000, "three", "A", std::nullopt},
        {MeetingSource::system, 6'000, 8'000, "four", "B", std::nullopt},
        {MeetingSource::system, 9'000, 11'000, "five", "B", std::nullopt},
        {MeetingSource::microphone, 5'200, 5'800, "mine", std::nullopt, std::nullopt},
        {MeetingSource::microphone, 11'200, 11'800, "again", std::nullopt, std::nullopt},
    };
  }

  std::string save_ilo() {
    library::NewSpeaker speaker{library::Origin(library::FileOrigin{"ilo.wav"}), "Ilo Varm",
                                library::Voiceprint{kModel, Print{kPrintA, 0.9F, 12.0F}}, std::nullopt, 1};
    auto saved = library::add(data_, speaker);
    EXPECT_TRUE(saved) << saved.error().alternate();
    return saved ? saved->id : "";
  }

  // Frames every half second; the tile called `a_tile` is active while A talks, `b_tile` while B does.
  void seal_frames(std::optional<std::string> a_tile, std::optional<std::string> b_tile = std::nullopt,
                   std::string_view meeting_id = "m1", bool faces = false) {
    std::vector<vision::FrameObservation> frames;
    for (std::uint64_t t = 0; t <= 11'000; t += 500) {
      vision::FrameObservation f;
      f.t_ms = t;
      const bool a = t <= 5'000;
      const bool b = t >= 6'000;
      if (a_tile) f.tiles.push_back({1, {}, vision::OcrName{*a_tile, 0.9F}, a ? 0.8F : 0.0F, true});
      if (b_tile) f.tiles.push_back({2, {}, vision::OcrName{*b_tile, 0.9F}, b ? 0.8F : 0.0F, true});
      if (faces) f.faces.push_back({{}, 1, {0.6F, 0.8F}, a ? 0.5F : 0.0F});
      frames.push_back(std::move(f));
    }
    ASSERT_TRUE(vision::save_vision(folder_, meeting_id, data_, frames));
  }

  void run(TrackVoiceprints system, TrackVoiceprints microphone, MeetingKind kind = MeetingKind::call) {
    identify_speakers(folder_, "m1", kind, entries, std::move(system), std::move(microphone), "Mara");
  }
  void run_both() {
    run(TrackVoiceprints::with(prints({{"A", kPrintA}, {"B", kPrintB}})), TrackVoiceprints::without_prints());
  }

  std::vector<std::optional<std::string>> names() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
  }
  // The member as "speakers.json" holds it now (valid until the next call).
  const Member* member(Source source, std::string_view speaker) {
    last_ = roster();
    for (const Member& m : last_.speakers) {
      if (m.source == source && m.speaker == speaker) return &m;
    }
    return nullptr;
  }
  Roster roster() const { return read_roster(folder_); }

  support::TempDir dir_;
  fs::path data_ = dir_.path() / "data";
  fs::path folder_ = data_ / "meetings" / "m1";
  support::ScopedEnv env_;
  std::vector<TranscriptEntry> entries;
  Roster last_;
};

using Names = std::vector<std::optional<std::string>>;
const Names kIloAndMara{"Ilo Varm", "Ilo Varm", "Ilo Varm", std::nullopt, std::nullopt, "Mara", "Mara"};

// On the system keyring: a private session bus with an unlocked gnome-keyring, the process's one.
class MeetingEndOnTheKeyring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = support::KeyringSession::shared(); }
  void SetUp() override {
    if (keyring_ == nullptr) GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is not installed";
    ASSERT_TRUE(support::eventually([&] { return speaker_id::keystore::read_key(m_.data_).has_value(); },
                                    std::chrono::seconds(30)));
  }
  static support::KeyringSession* keyring_;
  support::UiLanguageGuard language_;
  MeetingEndFixture m_;
};
support::KeyringSession* MeetingEndOnTheKeyring::keyring_ = nullptr;

TEST_F(MeetingEndOnTheKeyring, VoiceAndScreenNameTheSpeakerAndTheUserIsNamed) {
  const std::string ilo = m_.save_ilo();
  m_.seal_frames("Ilo Varm (Host)");
  base::log::Capture log;
  m_.run_both();

  EXPECT_EQ(m_.names(), kIloAndMara);
  const Member* a = m_.member(Source::system, "A");
  ASSERT_TRUE(a);
  const Member a_member = *a;
  a = &a_member;
  const Member* b = m_.member(Source::system, "B");
  ASSERT_TRUE(b);
  EXPECT_TRUE(a->voiceprint);
  ASSERT_TRUE(a->recognized);
  EXPECT_EQ(a->recognized->profile, ilo);
  EXPECT_EQ(a->recognized->decision, Decision::absolute);
  EXPECT_EQ(a->recognized->evidence, Evidence::voice_and_screen_name);
  EXPECT_TRUE(b->voiceprint);
  EXPECT_FALSE(b->recognized);
  EXPECT_FALSE(m_.roster().problem);

  auto key = speaker_id::vault::existing_key(m_.data_).value().value();
  auto opened = speaker_id::vault::open(m_.folder_ / "voiceprints.sealed", *key, "meeting:m1");
  ASSERT_TRUE(opened && *opened) << (opened ? "gone" : opened.error().alternate());
  EXPECT_EQ(parse_kept((*opened)->view()).value().system, prints({{"A", kPrintA}, {"B", kPrintB}}));
  EXPECT_FALSE(fs::exists(m_.folder_ / "vision.sealed"));

  const auto compared = log.find("compared a meeting's speakers with the saved ones");
  ASSERT_EQ(compared.size(), 1U);
  EXPECT_EQ(compared[0].target, "tavrin::meeting::roster");
  EXPECT_EQ(compared[0].field("saved"), "1");
  EXPECT_EQ(compared[0].field("named"), "1");
  const auto fused = log.find("fused visual observations with diarized speakers");
  ASSERT_EQ(fused.size(), 1U);
  EXPECT_EQ(fused[0].field("fused_named"), "1");
  EXPECT_EQ(fused[0].field("frames"), "23");
}

// Without a session bus, in a process of its own (the keyring library keeps the first bus it met):
// the voiceprints are not kept, nothing is named by voice or screen, and the user still is.
TEST(MeetingEndWithoutASessionBus, OnlyTheUserIsNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        support::UiLanguageGuard language;
        MeetingEndFixture m;
        std::ofstream(m.folder_ / "vision.sealed") << "QSV1 sealed where no keyring can open it";
        base::log::Capture log;
        m.run_both();
        std::string wrong;
        const Roster roster = m.roster();
        if (!roster.problem || !roster.problem->starts_with("The system keyring could not be read")) {
          wrong += "problem: " + roster.problem.value_or("(none)") + "\n";
        }
        for (const Member& member : roster.speakers) {
          if (member.voiceprint) wrong += "a voiceprint for " + member.speaker + "\n";
        }
        if (m.names() != Names{std::nullopt, "Someone", std::nullopt, std::nullopt, std::nullopt, "Mara", "Mara"}) {
          wrong += "names\n";
        }
        if (log.find("could not read a meeting's visual observations").size() != 1) wrong += "no observations warning\n";
        std::fputs(wrong.c_str(), stderr);
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The edge cases on an in-memory keyring.
class MeetingEnd : public ::testing::Test {
 protected:
  void SetUp() override { speaker_id::keystore::install_store_for_tests(store_); }
  void TearDown() override { speaker_id::keystore::install_store_for_tests(nullptr); }
  std::shared_ptr<speaker_id::keystore::MemoryStore> store_ = std::make_shared<speaker_id::keystore::MemoryStore>();
  support::UiLanguageGuard language_;
  MeetingEndFixture m_;
};

TEST_F(MeetingEnd, AnUnreadableKeyringNamesOnlyTheUser) {
  // The observations were sealed for this meeting with a key this data folder's keyring never shows.
  {
    MeetingEndFixture other;
    other.seal_frames("Ilo Varm");
    fs::copy_file(other.folder_ / "vision.sealed", m_.folder_ / "vision.sealed");
  }
  store_->refuse_read(true);
  base::log::Capture log;
  m_.run_both();
  const Roster roster = m_.roster();
  ASSERT_TRUE(roster.problem);
  EXPECT_TRUE(roster.problem->starts_with("The system keyring could not be read")) << *roster.problem;
  for (const Member& m : roster.speakers) EXPECT_FALSE(m.voiceprint) << m.speaker;
  EXPECT_EQ(m_.names(), (Names{std::nullopt, "Someone", std::nullopt, std::nullopt, std::nullopt, "Mara", "Mara"}));
  EXPECT_EQ(log.find("could not keep a meeting's voiceprints").size(), 1U);
  EXPECT_EQ(log.find("could not read a meeting's visual observations").size(), 1U);
  EXPECT_TRUE(log.find("fused visual observations with diarized speakers").empty());
}

TEST_F(MeetingEnd, TileNamesClaimedTwiceOrFromAnotherMeeting) {
  m_.save_ilo();
  m_.seal_frames("Oru Pell", "Oru Pell");
  m_.run_both();
  for (const char* label : {"A", "B"}) {
    const Member* member = m_.member(Source::system, label);
    ASSERT_TRUE(member) << label;
    EXPECT_EQ(member->shared_tile_name, "Oru Pell") << label;
    EXPECT_FALSE(member->conflict) << label;
  }
  EXPECT_EQ(m_.member(Source::system, "A")->recognized->evidence, Evidence::voice) << "no screen-name evidence";
  EXPECT_EQ(m_.names(), kIloAndMara);

  // Observations sealed for another meeting are not used, and stay.
  m_.seal_frames("Oru Pell", std::nullopt, "m2");
  base::log::Capture log;
  m_.run_both();
  ASSERT_EQ(log.find("could not read a meeting's visual observations").size(), 1U);
  EXPECT_TRUE(fs::exists(m_.folder_ / "vision.sealed"));
  EXPECT_FALSE(m_.member(Source::system, "A")->shared_tile_name);
  EXPECT_TRUE(log.find("fused visual observations with diarized speakers").empty());
}

TEST_F(MeetingEnd, AVoiceAgainstTheScreenIsAConflict) {
  m_.save_ilo();
  m_.seal_frames("Oru Pell");
  m_.run_both();
  const Member* a = m_.member(Source::system, "A");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->recognized);
  EXPECT_EQ(a->conflict, (IdentityConflict{"Ilo Varm", std::nullopt, "Oru Pell"}));
  EXPECT_EQ(m_.names(), (Names{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Mara", "Mara"}));
}

TEST_F(MeetingEnd, ASecondRunThatChangesNothingWritesNothing) {
  m_.save_ilo();
  m_.run_both();
  const fs::path file = m_.folder_ / "speakers.json";
  ASSERT_TRUE(fs::exists(file));
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(file, old);
  m_.run_both();
  EXPECT_EQ(fs::last_write_time(file), old);
  EXPECT_EQ(m_.names(), kIloAndMara);
}

TEST_F(MeetingEnd, TracksAndPrints) {
  const auto kept = [&] { return read_kept_voiceprints(m_.folder_, "m1", m_.data_).value(); };
  // Both tracks had prints and members; the system comes back without.
  Kept both{prints({{"A", kPrintA}}), prints({{"M", kPrintB}})};
  ASSERT_TRUE(write_kept_voiceprints(m_.folder_, "m1", m_.data_, both));
  Roster roster;
  member_entry(roster, Source::system, "A").voiceprint = true;
  member_entry(roster, Source::microphone, "M").voiceprint = true;
  ASSERT_TRUE(write_roster(m_.folder_, roster));
  m_.run(TrackVoiceprints::without_prints(), TrackVoiceprints::not_identified());
  EXPECT_EQ(kept(), (Kept{std::nullopt, both.microphone}));
  ASSERT_EQ(m_.roster().speakers.size(), 1U);
  EXPECT_EQ(m_.roster().speakers[0].source, Source::microphone);
  EXPECT_EQ(m_.names()[5], std::nullopt) << "the microphone was not identified";

  // Both without prints: the file goes, silently.
  base::log::Capture log;
  m_.run(TrackVoiceprints::without_prints(), TrackVoiceprints::without_prints());
  EXPECT_FALSE(fs::exists(m_.folder_ / "voiceprints.sealed"));
  EXPECT_TRUE(log.find("could not keep a meeting's voiceprints").empty());
  EXPECT_FALSE(fs::exists(m_.folder_ / "speakers.json"));

  // An empty library: members with prints, no names, no comparison logged; a label with a print
  // but no line gets no member.
  m_.run(TrackVoiceprints::with(prints({{"A", kPrintA}, {"Z", kPrintA}})), TrackVoiceprints::without_prints());
  EXPECT_TRUE(m_.member(Source::system, "A")->voiceprint);
  EXPECT_FALSE(m_.member(Source::system, "Z"));
  EXPECT_TRUE(log.find("compared a meeting's speakers with the saved ones").empty());
  EXPECT_EQ(m_.names()[0], std::nullopt);

  // With Ilo saved, Z matches too but names nobody.
  m_.save_ilo();
  m_.run(TrackVoiceprints::with(prints({{"A", kPrintA}, {"Z", kPrintA}})), TrackVoiceprints::without_prints());
  EXPECT_FALSE(m_.member(Source::system, "Z"));
  EXPECT_EQ(log.find("compared a meeting's speakers with the saved ones").back().field("named"), "1");
}

TEST_F(MeetingEnd, TheUsersName) {
  m_.run(TrackVoiceprints::not_identified(), TrackVoiceprints::without_prints(), MeetingKind::in_person);
  EXPECT_EQ(m_.names()[5], std::nullopt) << "in person";
  m_.entries[5].speaker = "S1";
  m_.entries.push_back({MeetingSource::microphone, 12'000, 12'500, "third", "S2", std::nullopt});
  m_.run(TrackVoiceprints::not_identified(), TrackVoiceprints::without_prints());
  EXPECT_EQ(m_.names()[5], std::nullopt);
  EXPECT_EQ(m_.names()[6], "Mara") << "only the unlabelled line";
  EXPECT_EQ(m_.names()[7], std::nullopt);
}

TEST_F(MeetingEnd, KeptFaces) {
  ::tavrin::vision::fusion::FaceCluster cluster;
  cluster.centroid = {0.6F, 0.8F};
  cluster.faces = 5'000'000'000;
  EXPECT_EQ(vision::kept_face_cluster(cluster).observations, std::numeric_limits<std::uint32_t>::max());
  cluster.faces = 7;
  EXPECT_EQ(vision::kept_face_cluster(cluster), (vision::KeptFaceCluster{"sface-2021dec", {0.6F, 0.8F}, 7}));

  m_.save_ilo();
  m_.seal_frames("Ilo Varm", std::nullopt, "m1", true);
  m_.run_both();
  EXPECT_TRUE(m_.member(Source::system, "A")->faceprint);
  const auto faces = vision::load_kept_faces(m_.folder_, "m1", m_.data_).value();
  ASSERT_EQ(faces.speakers.size(), 1U);
  EXPECT_EQ(faces.speakers.at("system:A").observations, 23U);

  // A kept-faces file that cannot be replaced: no member claims a face.
  fs::remove(m_.folder_ / "faceprints.sealed");
  fs::create_directories(m_.folder_ / "faceprints.sealed" / "in the way");
  m_.seal_frames("Ilo Varm", std::nullopt, "m1", true);
  base::log::Capture log;
  m_.run_both();
  ASSERT_EQ(log.find("could not keep a meeting's faceprints").size(), 1U);
  for (const Member& m : m_.roster().speakers) EXPECT_FALSE(m.faceprint) << m.speaker;
}

}  // namespace
}  // namespace tavrin::meeting::roster
