#include "speaker_id/sample.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "desktop/i18n.hpp"
#include "speaker_id/keystore.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::speaker_id::sample {
namespace {

namespace fs = std::filesystem;
namespace speech = ::tavrin::tavrin::speech;
namespace recognition = ::tavrin::tavrin::recognition;

constexpr const char* kTooLittle =
    "Tavrin found too little clean speech in the recording for a voiceprint. Try a longer one: 30 to 120 seconds of one person "
    "speaking works best.";

// A scripted service: it records what it was sent and answers with prints and words per label.
class AddingFromARecording : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
    keystore::install_store_for_tests(store_);
  }
  void TearDown() override { keystore::install_store_for_tests(nullptr); }

  fs::path recording(const std::string& name, const std::string& bytes = "RIFF and some sound") {
    const fs::path path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  VoiceUpload service() {
    return [this](int fd, const speech::FileKind& kind, const recognition::ProgressHandle& handle) -> base::Result<VoiceAnswer> {
      sent_.push_back(kind);
      char first = 0;
      at_start_ = ::read(fd, &first, 1) == 1 && first == 'R';
      if (handle.progress) {
        handle.progress(recognition::Uploading{kind.size / 2, kind.size});
        handle.progress(recognition::Transcribing{});
      }
      if (handle.cancel && handle.cancel->load()) return std::unexpected(base::Report("Cancelled"));
      VoiceAnswer answer;
      answer.model_version = model_;
      answer.prints = prints_;
      answer.words_per_speaker = words_;
      return answer;
    };
  }
  base::Result<AddedSpeaker> add(const fs::path& path, std::string_view name, const recognition::ProgressHandle& handle = {}) {
    return add_from_recording(data_, name, path, handle, service());
  }
  std::size_t saved() { return library::load(data_).value().size(); }

  support::UiLanguageGuard language_;
  std::shared_ptr<keystore::MemoryStore> store_ = std::make_shared<keystore::MemoryStore>();
  support::TempDir dir_;
  fs::path data_ = dir_.path() / "data";
  std::vector<speech::FileKind> sent_;
  bool at_start_ = false;
  std::string model_ = "redimnet";
  std::map<std::string, library::Print> prints_{{"A", {{0.5F, 0.25F}, std::nullopt, 40.5F}}, {"B", {{0.1F, 0.9F}, std::nullopt, 3.0F}}};
  std::map<std::string, std::uint64_t> words_{{"A", 120}, {"B", 4}};
};

TEST_F(AddingFromARecording, TheVoiceWithTheMostWordsIsSavedUnderTheRecordingsDigest) {
  auto added = add(recording("x.MP3"), "  Oru \t Pell ");
  ASSERT_TRUE(added) << added.error().alternate();
  ASSERT_EQ(sent_.size(), 1U);
  EXPECT_EQ(sent_[0].extension, "mp3");
  EXPECT_EQ(sent_[0].content_type, "audio/mpeg");
  EXPECT_EQ(sent_[0].size, 19U);
  EXPECT_TRUE(at_start_) << "the file is sent from its start, after the digest read it";
  EXPECT_EQ(added->speaker.name, "Oru Pell");
  EXPECT_EQ(added->speaker.speech_seconds, 40.5F);
  EXPECT_EQ(added->voices, 2U);
  const auto profiles = library::load(data_).value();
  ASSERT_EQ(profiles.size(), 1U);
  EXPECT_EQ(profiles[0].embedding, (std::vector<float>{0.5F, 0.25F}));
  EXPECT_EQ(profiles[0].model_version, "redimnet");
  ASSERT_TRUE(profiles[0].source);
  const auto* origin = std::get_if<library::FileOrigin>(&*profiles[0].source);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->file.size(), 64U);

  // The same bytes under another path and name update that speaker.
  auto again = add(recording("copy.wav"), "Oru Pell-Sepp");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->speaker.id, added->speaker.id);
  EXPECT_EQ(sent_.back().content_type, "audio/wav");
  ASSERT_EQ(saved(), 1U);
  EXPECT_EQ(library::load(data_).value()[0].name, "Oru Pell-Sepp");
}

// Without labelled words the longest print is the voice; a chosen voice without a print is refused.
TEST_F(AddingFromARecording, TheChosenVoiceNeedsAPrint) {
  words_.clear();
  auto longest = add(recording("a.wav"), "Ilo");
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->speaker.speech_seconds, 40.5F);
  EXPECT_EQ(longest->voices, 2U);

  words_ = {{"A", 3}, {"B", 50}};
  prints_.erase("B");
  auto refused = add(recording("b.wav", "RIFF other"), "Ilo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kTooLittle);
  prints_.clear();
  refused = add(recording("c.wav", "RIFF third"), "Ilo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kTooLittle);
  EXPECT_EQ(saved(), 1U);
}

// What is refused before anything is sent.
TEST_F(AddingFromARecording, LocalChecksComeBeforeTheUpload) {
  const fs::path big = dir_.path() / "big.wav";
  std::ofstream(big, std::ios::binary) << "R";
  fs::resize_file(big, MOST_RECORDING_BYTES + 1);
  const std::string not_a_recording =
      "That file isn't a recording Tavrin can read. Choose an audio or video file, such as MP3, M4A or WAV.";
  const struct {
    const char* name;
    fs::path path;
    std::string speaker;
    std::string message;
  } cases[] = {
      {"a text file", recording("notes.txt"), "Ilo", not_a_recording},
      {"no extension", recording("voice"), "Ilo", not_a_recording},
      {"a name of white space", recording("d.wav"), " \t", "The name is empty"},
      {"an empty recording", recording("empty.wav", ""), "Ilo", "The recording is empty"},
      {"one byte over 500 MB", big, "Ilo",
       "The recording is too large: a voice sample can be 500 MB at most. A minute or two of one person speaking is enough."},
      {"a folder", dir_.path(), "Ilo", not_a_recording},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = add(c.path, c.speaker);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
  }
  auto missing = add(dir_.path() / "gone.wav", "Ilo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "The recording can't be read");
  EXPECT_TRUE(sent_.empty());
  EXPECT_FALSE(fs::exists(data_ / "speakers.sealed"));

  // Exactly 500 MB passes the size check (the sparse file reads as zeros).
  fs::resize_file(big, MOST_RECORDING_BYTES);
  ASSERT_TRUE(add(big, "Ilo"));
  EXPECT_EQ(sent_.size(), 1U);
  EXPECT_EQ(sent_[0].size, MOST_RECORDING_BYTES);
}

TEST_F(AddingFromARecording, AFullLibraryRefusesANewRecordingBeforeTheUpload) {
  std::vector<library::Profile> full;
  for (int i = 0; i < 100; ++i) {
    library::Profile p;
    p.id = std::string(22, '0') + (i < 10 ? "0" : "") + std::to_string(i);
    p.name = "P" + std::to_string(i);
    p.created_at_ms = 1;
    p.source = library::FileOrigin{"f" + std::to_string(i)};
    full.push_back(std::move(p));
  }
  ASSERT_TRUE(library::save(data_, full));
  auto got = add(recording("new.wav"), "Ilo");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "100 speakers are saved, which is the most Tavrin keeps. Delete one first.");
  EXPECT_TRUE(sent_.empty());
}

// The upload's stages reach the handle; a cancel during it saves nothing.
TEST_F(AddingFromARecording, ProgressAndCancel) {
  std::vector<std::string> stages;
  recognition::ProgressHandle handle;
  handle.cancel = std::make_shared<std::atomic<bool>>(false);
  handle.progress = [&](const recognition::Stage& stage) {
    if (const auto* up = std::get_if<recognition::Uploading>(&stage)) {
      stages.push_back(std::to_string(up->sent) + "/" + std::to_string(up->total));
      handle.cancel->store(true);
    } else {
      stages.push_back("computing");
    }
  };
  auto got = add(recording("x.wav"), "Ilo", handle);
  ASSERT_FALSE(got);
  EXPECT_EQ(stages, (std::vector<std::string>{"9/19", "computing"}));
  EXPECT_FALSE(fs::exists(data_ / "speakers.sealed"));
}

}  // namespace
}  // namespace tavrin::speaker_id::sample
