#include "meeting/roster/remember.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "app_settings/apply.hpp"
#include "desktop/i18n.hpp"
#include "meeting/publish.hpp"
#include "meeting/roster/roster.hpp"
#include "meeting/roster/voiceprints.hpp"
#include "speaker_id/keystore.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::meeting::roster {
namespace {

namespace fs = std::filesystem;
namespace library = speaker_id::library;

// A finished meeting "s1" with SPEAKER_00 and SPEAKER_01 on the system track, in a data folder
// whose key lives in an in-memory keyring.
class Remembering : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
    speaker_id::keystore::install_store_for_tests(store_);
    fs::create_directories(folder_);
    manifest_.id = "s1";
    manifest_.status = MeetingStatus::complete;
    manifest_.created_at_ms = 1'767'605'400'000;
    ASSERT_TRUE(write_manifest(folder_, manifest_));
    publish({"Ilo Varm", std::nullopt});
  }
  void TearDown() override { speaker_id::keystore::install_store_for_tests(nullptr); }

  void publish(std::array<std::optional<std::string>, 2> names) {
    const std::vector<TranscriptEntry> lines{
        {MeetingSource::system, 0, 1'000, "hello", "SPEAKER_00", names[0]},
        {MeetingSource::system, 2'000, 3'000, "again", "SPEAKER_00", names[0]},
        {MeetingSource::system, 4'000, 5'000, "me", "SPEAKER_01", names[1]},
    };
    ASSERT_TRUE(publish::publish_transcript(folder_, manifest_, lines));
  }
  void keep_print(const char* label, float seconds) {
    Voiceprints prints;
    prints.model_version = "redimnet";
    prints.dimension = 2;
    prints.speakers[label] = Print{{0.5F, 0.25F}, 0.9F, seconds};
    Kept kept;
    kept.system = prints;
    ASSERT_TRUE(write_kept_voiceprints(folder_, "s1", data_, kept));
  }
  void keep_face(const char* key) {
    vision::KeptFaces faces;
    faces.speakers[key] = vision::KeptFaceCluster{"sface-2021dec", {1.0F, 0.0F}, 4};
    ASSERT_TRUE(vision::save_kept_faces(folder_, "s1", data_, faces));
  }
  std::vector<library::Profile> saved() { return library::load(data_).value(); }

  support::UiLanguageGuard language_;
  std::shared_ptr<speaker_id::keystore::MemoryStore> store_ = std::make_shared<speaker_id::keystore::MemoryStore>();
  support::TempDir dir_;
  fs::path data_ = dir_.path() / "data";
  fs::path folder_ = data_ / "meetings" / "s1";
  MeetingManifest manifest_;
};

// Twice: one profile, and the member keeps pointing at it.
TEST_F(Remembering, TwiceKeepsOneProfileAndTheSameId) {
  keep_print("SPEAKER_00", 12.6F);
  auto first = remember_speaker_in(data_, "s1", MeetingSource::system, "SPEAKER_00");
  ASSERT_TRUE(first) << first.error().alternate();
  EXPECT_EQ(first->name, "Ilo Varm");
  EXPECT_EQ(first->id.size(), 24U);
  EXPECT_EQ(first->id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first->speech_seconds, 12.6F);
  auto again = remember_speaker_in(data_, "s1", MeetingSource::system, "SPEAKER_00");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  ASSERT_EQ(saved().size(), 1U);
  EXPECT_EQ(saved()[0].embedding, (std::vector<float>{0.5F, 0.25F}));
  const auto members = read_roster(folder_).speakers;
  ASSERT_EQ(members.size(), 1U);
  EXPECT_EQ(members[0].speaker, "SPEAKER_00");
  EXPECT_EQ(members[0].saved, first->id);
}

// Seen only on camera: a face print and no voiceprint.
TEST_F(Remembering, ASpeakerSeenOnlyOnCameraIsRememberedByFace) {
  keep_face("system:SPEAKER_00");
  auto remembered = remember_speaker_in(data_, "s1", MeetingSource::system, "SPEAKER_00");
  ASSERT_TRUE(remembered) << remembered.error().alternate();
  EXPECT_TRUE(remembered->has_faceprint);
  EXPECT_FALSE(remembered->has_voiceprint);
  const auto profile = saved().at(0);
  EXPECT_TRUE(profile.embedding.empty());
  ASSERT_EQ(profile.faceprints.size(), 1U);
  EXPECT_EQ(profile.faceprints[0].observations, 4U);
  EXPECT_EQ(profile.faceprints[0].source, library::Origin(library::MeetingOrigin{"s1", "system", "SPEAKER_00"}));
}

TEST_F(Remembering, RefusalsSaveNothing) {
  keep_print("SPEAKER_01", 3.0F);
  const struct {
    const char* name;
    const char* label;
    MeetingSource source;
    const char* message;
  } cases[] = {
      {"a named speaker without print or face", "SPEAKER_00", MeetingSource::system, "This speaker has no voiceprint"},
      {"a speaker with a print but no name", "SPEAKER_01", MeetingSource::system, "Name the speaker first"},
      {"an unknown label", "SPEAKER_07", MeetingSource::system, "That speaker is not in this meeting"},
      {"the other track", "SPEAKER_00", MeetingSource::microphone, "That speaker is not in this meeting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = remember_speaker_in(data_, "s1", c.source, c.label);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
  }
  EXPECT_FALSE(fs::exists(data_ / "speakers.sealed"));
  EXPECT_TRUE(read_roster(folder_).speakers.empty());

  // A damaged voiceprints file says so, under its own words.
  std::ofstream(folder_ / "voiceprints.sealed", std::ios::trunc) << "not sealed at all, but long enough to look";
  auto damaged = remember_speaker_in(data_, "s1", MeetingSource::system, "SPEAKER_00");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), "This meeting's voiceprints can't be read");
}

// Speaker recognition off: refused before any file is read (here, before the keyring is asked).
TEST_F(Remembering, RecognitionOffRefusesFirst) {
  keep_print("SPEAKER_00", 12.6F);
  const int reads = store_->reads();
  support::ScopedEnv folder("TAVRIN_APPLICATION_SUPPORT_DIR", data_.string());
  app_settings::AppSettings off;
  off.meetings.speaker_recognition = false;
  app_settings::apply(off, {});
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);  // applying chose the system's
  auto got = remember_speaker("s1", MeetingSource::system, "SPEAKER_00");
  app_settings::apply(app_settings::AppSettings{}, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Speaker recognition is off (Meetings › Settings)");
  EXPECT_EQ(store_->reads(), reads);
  EXPECT_FALSE(fs::exists(data_ / "speakers.sealed"));
}

}  // namespace
}  // namespace tavrin::meeting::roster
