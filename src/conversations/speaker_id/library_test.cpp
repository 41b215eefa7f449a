#include "speaker_id/library.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "speaker_id/vault.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::speaker_id::library {
namespace {

namespace fs = std::filesystem;

class SpeakerLibrary : public ::testing::Test {
 protected:
  void SetUp() override { keystore::install_store_for_tests(store_); }
  void TearDown() override { keystore::install_store_for_tests(nullptr); }

  fs::path file() const { return folder_ / "speakers.sealed"; }

  // The plaintext of the library file, opened with the folder's key.
  std::string plaintext() {
    auto key = vault::existing_key(folder_);
    EXPECT_TRUE(key && *key);
    auto opened = vault::open(file(), ***key, "speakers");
    EXPECT_TRUE(opened && *opened);
    return std::string((*opened)->view());
  }

  // Seals `json` as the library file under the folder's key.
  void plant(const std::string& json) {
    auto key = vault::key_or_create(folder_);
    ASSERT_TRUE(key);
    fs::create_directories(folder_);
    ASSERT_TRUE(vault::seal(file(), **key, "speakers", json));
  }

  static NewSpeaker voice(std::string origin_file, std::string name, std::uint64_t at = 1000) {
    NewSpeaker request;
    request.origin = FileOrigin{std::move(origin_file)};
    request.name = std::move(name);
    request.voiceprint = Voiceprint{"redimnet2-b6-vb2-vox2-lm", Print{{0.25f, -0.5f, 1.0f}, 0.9f, 12.6f}};
    request.created_at_ms = at;
    return request;
  }

  static NewSpeaker face(MeetingOrigin origin, std::string source_speaker, float value) {
    NewSpeaker request;
    request.origin = origin;
    request.name = "Face";
    FaceCandidate candidate;
    candidate.model_version = "sface-2021dec";
    candidate.embedding = {value, 1.0f};
    candidate.observations = 3;
    candidate.source = MeetingOrigin{"m-" + source_speaker, "system", source_speaker};
    request.face = candidate;
    return request;
  }

  std::shared_ptr<keystore::MemoryStore> store_ = std::make_shared<keystore::MemoryStore>();
  support::TempDir data_;
  fs::path folder_ = data_ / "Tavrin";
};

TEST_F(SpeakerLibrary, NothingSavedReadsEmptyAndTouchesNoKeyring) {
  auto loaded = load(folder_);
  auto listed = list(folder_);
  auto sets = face_sets(folder_);
  ASSERT_TRUE(loaded && listed && sets);
  EXPECT_TRUE(loaded->empty());
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(sets->empty());
  EXPECT_EQ(store_->reads(), 0);
  EXPECT_EQ(store_->stores(), 0);
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(SpeakerLibrary, NamesAreNormalisedAndChecked) {
  struct Row {
    std::string typed;
    std::string stored;  // empty: refused with `error`
    std::string error;
  } rows[] = {
      {"  Ilo \t Varm\n", "Ilo Varm", ""},
      {std::string(200, 'a'), std::string(200, 'a'), ""},
      {std::string(199, 'a') + "ä", std::string(199, 'a') + "ä", ""},  // characters, not bytes
      {std::string(201, 'a'), "", "The name is too long"},
      {" \t\n\u3000", "", "The name is empty"},
  };
  for (const Row& row : rows) {
    auto added = add(folder_, voice("file-" + std::to_string(row.typed.size()), row.typed));
    if (row.stored.empty()) {
      ASSERT_FALSE(added) << row.typed;
      EXPECT_EQ(added.error().message(), row.error);
      continue;
    }
    ASSERT_TRUE(added) << added.error().alternate();
    EXPECT_EQ(added->name, row.stored);
    EXPECT_NE(plaintext().find("\"name\":\"" + row.stored + "\""), std::string::npos);
  }
}

TEST_F(SpeakerLibrary, AddsOnceThenUpdatesTheSameOrigin) {
  auto first = add(folder_, voice("abc", "Ilo"));
  ASSERT_TRUE(first) << first.error().alternate();
  EXPECT_EQ(first->id.size(), 24u);
  EXPECT_EQ(first->id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(first->has_voiceprint);
  EXPECT_FALSE(first->has_faceprint);
  const std::string text = plaintext();
  EXPECT_EQ(text.rfind(R"({"version":2,"speakers":[{"id":")", 0), 0u) << text;
  EXPECT_NE(text.find(R"("model_version":"redimnet2-b6-vb2-vox2-lm","embedding":[0.25,-0.5,1.0],"quality":0.9,)"
                      R"("speech_seconds":12.6,"created_at_ms":1000,"source":{"file":"abc"}})"),
            std::string::npos)
      << text;
  EXPECT_EQ(fs::file_size(file()), vault::OVERHEAD_BYTES + text.size());
  EXPECT_EQ(support::read_file(file()).substr(0, 4), "QSV1");
  EXPECT_FALSE(fs::exists(folder_ / "speakers.sealed.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  NewSpeaker again = voice("abc", "Ilo Varm", 5000);
  again.voiceprint->print.quality.reset();
  auto second = add(folder_, again);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  auto loaded = load(folder_);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].name, "Ilo Varm");
  EXPECT_EQ((*loaded)[0].created_at_ms, 1000u);  // kept
  EXPECT_FALSE((*loaded)[0].quality);            // replaced by the absent one
}

TEST_F(SpeakerLibrary, RefusesARequestWithoutPrintsAndAKeyTheKeyringWillNotKeep) {
  NewSpeaker bare = voice("x", "Ilo");
  bare.voiceprint->print.embedding.clear();
  auto refused = add(folder_, bare);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "This speaker has no voiceprint");
  EXPECT_FALSE(fs::exists(file()));

  store_->refuse_store(true);
  auto unkept = add(folder_, voice("x", "Ilo"));
  ASSERT_FALSE(unkept);
  EXPECT_EQ(unkept.error().message(),
            "Voiceprints are saved only with their key in the system keyring, which is not available");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SpeakerLibrary, KeepsAHundredSpeakersAndStillUpdatesAKnownOne) {
  std::vector<Profile> many;
  for (int i = 0; i < 100; ++i) {
    Profile p;
    p.id = std::string(22, '0') + (i < 10 ? "0" : "") + std::to_string(i);
    p.name = "P" + std::to_string(i);
    p.embedding = {1.0f};
    p.created_at_ms = static_cast<std::uint64_t>(i);
    p.source = FileOrigin{"f" + std::to_string(i)};
    many.push_back(p);
  }
  ASSERT_TRUE(save(folder_, many));
  const std::string before = support::read_file(file());
  auto refused = add(folder_, voice("new", "New"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "100 speakers are saved, which is the most Tavrin keeps. Delete one first.");
  EXPECT_EQ(support::read_file(file()), before);
  auto prepared = prepare_add(folder_, voice("new", "New"));
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message(), refused.error().message());

  auto updated = add(folder_, voice("f42", "Renamed"));
  ASSERT_TRUE(updated) << updated.error().alternate();
  EXPECT_EQ(updated->name, "Renamed");
  EXPECT_EQ(load(folder_)->size(), 100u);
  EXPECT_TRUE(prepare_add(folder_, voice("f7", "Known")));
}

TEST_F(SpeakerLibrary, KeepsFiveFacePrintsReplacingTheSameSource) {
  const MeetingOrigin origin{"m1", "system", "SPEAKER_00"};
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(add(folder_, face(origin, "S" + std::to_string(i), static_cast<float>(i))));
  ASSERT_TRUE(add(folder_, face(origin, "S5", 5.0f)));  // a sixth source: the oldest goes
  auto loaded = load(folder_);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  const std::vector<FacePrint>& prints = (*loaded)[0].faceprints;
  ASSERT_EQ(prints.size(), 5u);
  EXPECT_EQ(prints.front().embedding[0], 1.0f);
  EXPECT_EQ(prints.back().embedding[0], 5.0f);
  EXPECT_FALSE((*loaded)[0].has_voiceprint());
  EXPECT_TRUE((*loaded)[0].model_version.empty());

  ASSERT_TRUE(add(folder_, face(origin, "S3", 33.0f)));  // same model and source: in place
  loaded = load(folder_);
  ASSERT_EQ((*loaded)[0].faceprints.size(), 5u);
  EXPECT_EQ((*loaded)[0].faceprints[2].embedding[0], 33.0f);

  // A candidate without a source takes the request's origin.
  NewSpeaker unsourced = face(origin, "x", 9.0f);
  unsourced.face->source.reset();
  ASSERT_TRUE(add(folder_, unsourced));
  EXPECT_EQ(load(folder_)->front().faceprints.back().source, std::optional<Origin>(origin));

  auto sets = face_sets(folder_);
  ASSERT_TRUE(sets);
  ASSERT_EQ(sets->size(), 1u);
  EXPECT_EQ((*sets)[0].model_version, "sface-2021dec");
  EXPECT_EQ((*sets)[0].embeddings.size(), 5u);
}

TEST_F(SpeakerLibrary, RenameAndRemoveAnUnknownIdChangeNothing) {
  auto added = add(folder_, voice("a", "Ilo"));
  ASSERT_TRUE(added);
  const std::string before = support::read_file(file());
  auto renamed = rename(folder_, "0123456789abcdef01234567", "Someone");
  auto removed = remove(folder_, "0123456789abcdef01234567");
  ASSERT_FALSE(renamed);
  ASSERT_FALSE(removed);
  EXPECT_EQ(renamed.error().message(), "That speaker is no longer saved");
  EXPECT_EQ(removed.error().message(), "That speaker is no longer saved");
  EXPECT_EQ(support::read_file(file()), before);
  auto bad_name = rename(folder_, added->id, "   ");
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().message(), "The name is empty");

  auto ok = rename(folder_, added->id, " Ilo  Varm-Sepp ");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "Ilo Varm-Sepp");
  EXPECT_EQ(load(folder_)->front().name, "Ilo Varm-Sepp");
  ASSERT_TRUE(remove(folder_, added->id));
  EXPECT_TRUE(load(folder_)->empty());
}

TEST_F(SpeakerLibrary, ListsNewestFirstFromTheCacheWhileTheFileStands) {
  ASSERT_TRUE(add(folder_, voice("a", "Old", 100)));
  ASSERT_TRUE(add(folder_, voice("b", "New", 300)));
  ASSERT_TRUE(add(folder_, voice("c", "Middle", 200)));
  ASSERT_TRUE(add(folder_, voice("d", "Middle too", 200)));
  auto rows = list(folder_);
  ASSERT_TRUE(rows);
  std::vector<std::string> names;
  for (const SavedSpeaker& row : *rows) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"New", "Middle", "Middle too", "Old"}));

  // Another library of the same size put in place with the old time: the rows stay cached.
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  const std::string original = support::read_file(file());
  ASSERT_TRUE(rename(folder_, (*rows)[0].id, "Nex"));  // same length, same size
  ASSERT_EQ(fs::file_size(file()), original.size());
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
  EXPECT_EQ(list(folder_)->front().name, "New");
  const struct timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), later, 0), 0);
  EXPECT_EQ(list(folder_)->front().name, "Nex");
}

TEST_F(SpeakerLibrary, UnreadableLibrariesAndProfilesWithoutAVoice) {
  struct Row {
    std::string plaintext;
    std::string cause;  // empty: reads
  } rows[] = {
      {R"({"version":2,"speakers":[{"id":"a","name":"A"}]})", "missing field `created_at_ms`"},
      {R"({"speakers":[]})", "missing field `version`"},
      {R"({"version":2,"speakers":[]} x)", "trailing characters"},
      {R"({"version":9,"speakers":[{"id":"a","name":"A","created_at_ms":5,"extra":[1]}]})", ""},
  };
  for (const Row& row : rows) {
    plant(row.plaintext);
    auto loaded = load(folder_);
    auto listed = list(folder_);
    if (row.cause.empty()) {
      ASSERT_TRUE(loaded && listed) << row.plaintext;
      ASSERT_EQ(loaded->size(), 1u);
      EXPECT_FALSE(loaded->front().has_voiceprint());
      EXPECT_TRUE(loaded->front().model_version.empty());
      EXPECT_FALSE(listed->front().has_voiceprint);
      continue;
    }
    ASSERT_FALSE(loaded) << row.plaintext;
    ASSERT_FALSE(listed);
    EXPECT_EQ(loaded.error().message(), "The saved speakers can't be read");
    ASSERT_FALSE(loaded.error().causes().empty());
    EXPECT_EQ(loaded.error().causes()[0].rfind(row.cause, 0), 0u) << loaded.error().alternate();
  }
}

TEST_F(SpeakerLibrary, AFileWhoseKeyIsGoneCannotBeRead) {
  // Sealed under a key the keyring never held, as after the item was cleared.
  fs::create_directories(folder_);
  ASSERT_TRUE(vault::seal(file(), vault::Key(), "speakers", R"({"version":2,"speakers":[]})"));
  auto listed = list(folder_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().alternate(), "The saved speakers can't be read: Their key is missing from the system keyring");
  auto added = add(folder_, voice("a", "Ilo"));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message(), "The saved speakers can't be read");
}

// A library that cannot be read says why in the user's words, and no new key is made over it;
// started anew, it is kept aside under a dated name (never over an earlier one) and the next
// speaker is saved under a key made then.
TEST_F(SpeakerLibrary, AnUnreadableLibraryIsKeptAsideAndStartedAnew) {
  struct Row {
    const char* name;
    bool drop_key;  // the keyring lost the key; else the file's bytes were changed
    const char* said;
  } rows[] = {
      {"damaged", false, "The saved speakers can't be read: The file was sealed with another key, or was changed since"},
      {"key gone", true, "The saved speakers can't be read: Their key is missing from the system keyring"},
  };
  // 2027-01-03 at noon, UTC.
  constexpr std::uint64_t kNoon = 1'798'977'600'000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A folder of its own: the process keeps every key it read.
    support::TempDir data;
    folder_ = data / "Tavrin";
    std::string bytes;
    if (row.drop_key) {
      // Sealed under a key the keyring never held, as after the item was cleared.
      fs::create_directories(folder_);
      ASSERT_TRUE(vault::seal(file(), vault::Key(), "speakers", R"({"version":2,"speakers":[]})"));
      bytes = support::read_file(file());
    } else {
      ASSERT_TRUE(add(folder_, voice("a", "Ilo")));
      bytes = support::read_file(file());
      bytes[bytes.size() - 1] ^= 1;
      support::write_file(file(), bytes);
    }
    auto listed = list(folder_);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().alternate(), row.said);
    EXPECT_EQ(add(folder_, voice("b", "Mari")).error().alternate(), row.said);
    EXPECT_EQ(listed.error().alternate().find(folder_.string()), std::string::npos) << listed.error().alternate();

    const std::string day = [&] {
      std::time_t seconds = static_cast<std::time_t>(kNoon / 1000);
      std::tm local{};
      ::localtime_r(&seconds, &local);
      char text[16];
      std::strftime(text, sizeof text, "%Y-%m-%d", &local);
      return std::string(text);
    }();
    auto aside = start_new(folder_, kNoon);
    ASSERT_TRUE(aside && *aside) << (aside ? "" : aside.error().alternate());
    EXPECT_EQ((*aside)->filename(), "speakers-unreadable-" + day + ".sealed");
    EXPECT_EQ(support::read_file(**aside).size(), bytes.size()) << "the file is kept as it was";
    EXPECT_FALSE(fs::exists(file()));
    ASSERT_TRUE(list(folder_) && list(folder_)->empty());
    ASSERT_TRUE(add(folder_, voice("b", "Mari")));
    EXPECT_EQ(list(folder_)->front().name, "Mari");
    // A second one that day takes the next name; the first stays.
    support::write_file(file(), "QSV1 not a library");
    auto second = start_new(folder_, kNoon);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->filename(), "speakers-unreadable-" + day + "-2.sealed");
    EXPECT_TRUE(fs::exists(**aside));
    auto none = start_new(folder_, kNoon);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << "nothing to keep aside";
  }
}

// The keyring lost the key of an existing library: a writer (a meeting's end, an added speaker)
// is refused a new key until the library is started anew.
TEST_F(SpeakerLibrary, NoNewKeyIsMadeOverALibraryWhoseKeyIsLost) {
  support::TempDir other;
  const fs::path folder = other / "Tavrin";
  fs::create_directories(folder);
  support::write_file(folder / "speakers.sealed", "QSV1 sealed under a key the keyring no longer holds");
  const int stores = store_->stores();
  auto refused = vault::key_or_create(folder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "The saved speakers' key is missing from the system keyring. To save voiceprints again, start a new list of saved speakers in "
            "the Meetings settings.");
  EXPECT_EQ(store_->stores(), stores);
  EXPECT_FALSE(store_->raw(folder));
  const std::uint64_t generation = vault::key_generation();
  ASSERT_TRUE(start_new(folder, 1'798'977'600'000));
  auto made = vault::key_or_create(folder);
  ASSERT_TRUE(made);
  EXPECT_TRUE(store_->raw(folder));
  EXPECT_GT(vault::key_generation(), generation) << "a view of the library notices the new key";
}

TEST(SpeakerLibraryRules, RemovingProfilesAndFacePrints) {
  auto profile = [](std::string id, std::string name) {
    Profile p;
    p.id = std::move(id);
    p.name = std::move(name);
    return p;
  };
  std::vector<Profile> profiles = {profile("a", "1"), profile("b", "2"), profile("a", "3"), profile("c", "4")};
  retain_other_ids(profiles, "x");
  EXPECT_EQ(profiles.size(), 4u);
  retain_other_ids(profiles, "a");
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].name, "2");
  EXPECT_EQ(profiles[1].name, "4");

  std::vector<FacePrint> prints(3);
  for (std::size_t i = 0; i < prints.size(); ++i) prints[i].observations = static_cast<std::uint32_t>(i);
  EXPECT_EQ(remove_face_print(prints, 0).observations, 0u);
  ASSERT_EQ(prints.size(), 2u);
  EXPECT_EQ(prints[0].observations, 1u);
}

TEST(SpeakerLibraryRules, CaptionCountsSecondsOfSpeech) {
  SavedSpeaker row;
  EXPECT_EQ(caption(row, "Today"), "Today");
  row.speech_seconds = 0.4f;
  EXPECT_EQ(caption(row, "Today"), "Today");
  row.speech_seconds = 12.6f;
  EXPECT_EQ(caption(row, "Today"), "Today · from 13 s of speech");
  row.speech_seconds = 1.0f;
  EXPECT_EQ(caption(row, "2 Jan"), "2 Jan · from 1 s of speech");
}

}  // namespace
}  // namespace tavrin::speaker_id::library
