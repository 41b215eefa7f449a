#include "history/recordings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/temp_dir.hpp"

namespace tavrin::history {
namespace {

namespace fs = std::filesystem;

mode_t permissions_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

std::int16_t sample_at(const std::string& wav, std::size_t index) {
  std::int16_t value = 0;
  std::memcpy(&value, wav.data() + 44 + 2 * index, 2);
  return value;
}

TEST(HistoryRecordings, SampleConversion) {
  struct Case {
    float sample;
    std::int16_t expected;
  };
  const Case cases[] = {{1.5F, 32'767},
                        {-2.0F, -32'767},
                        {0.5F, 16'384},  // 16,383.5 rounds away from zero
                        {-0.5F, -16'384},
                        {0.0F, 0},
                        {std::numeric_limits<float>::quiet_NaN(), 0},
                        {std::numeric_limits<float>::infinity(), 32'767},
                        {-std::numeric_limits<float>::infinity(), -32'767}};
  for (const Case& c : cases) EXPECT_EQ(pcm16(c.sample), c.expected) << c.sample;
}

TEST(HistoryRecordings, WavFileIsPrivatePcm16MonoAt16kHz) {
  support::TempDir dir;
  const fs::path audio = dir / "data" / "history-audio";
  const float samples[] = {0.5F, 1.5F, -2.0F, std::numeric_limits<float>::quiet_NaN()};
  auto bytes = keep_recording(audio, 17, samples);
  ASSERT_TRUE(bytes) << bytes.error().alternate();
  EXPECT_EQ(*bytes, 52U);
  const std::string wav = support::read_file(audio / "17.wav");
  ASSERT_EQ(wav.size(), 52U);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::memcpy(&channels, wav.data() + 22, 2);
  std::memcpy(&rate, wav.data() + 24, 4);
  std::memcpy(&bits, wav.data() + 34, 2);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(rate, 16'000U);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(wav.substr(36, 4), "data");
  std::uint32_t riff_size = 0;
  std::uint32_t data_size = 0;
  std::memcpy(&riff_size, wav.data() + 4, 4);
  std::memcpy(&data_size, wav.data() + 40, 4);
  EXPECT_EQ(riff_size, 44U);
  EXPECT_EQ(data_size, 8U);
  EXPECT_EQ(sample_at(wav, 0), 16'384);
  EXPECT_EQ(sample_at(wav, 1), 32'767);
  EXPECT_EQ(sample_at(wav, 2), -32'767);
  EXPECT_EQ(sample_at(wav, 3), 0);
  EXPECT_EQ(permissions_of(audio), 0700U);
  EXPECT_EQ(permissions_of(audio / "17.wav"), 0600U);
  EXPECT_FALSE(fs::exists(audio / "17.wav.tmp"));
}

TEST(HistoryRecordings, EmptySamplesGiveTheHeaderAlone) {
  support::TempDir dir;
  auto bytes = keep_recording(dir.path(), 1, {});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, 44U);
}

TEST(HistoryRecordings, FailureLeavesNoTemporaryFile) {
  support::TempDir dir;
  support::write_file(dir / "history-audio", "a file where the folder should be");
  EXPECT_FALSE(keep_recording(dir / "history-audio", 1, {}));
  // The final name taken by a folder: the rename fails after the temporary file was written.
  fs::create_directories(dir / "audio" / "2.wav" / "inside");
  const float one[] = {0.1F};
  EXPECT_FALSE(keep_recording(dir / "audio", 2, one));
  EXPECT_FALSE(fs::exists(dir / "audio" / "2.wav.tmp"));
}

TEST(HistoryRecordings, SweepDeletesOnlyUnclaimedRecordingsOfGivenIds) {
  support::TempDir dir;
  const fs::path audio = dir.path();
  for (const char* name : {"3.wav", "5.wav", "+6.wav", "7.wav", "11.wav.tmp", "12.wav.tmp", "13.wav", "notes.wav",
                           "12.txt", "+.wav", "-4.wav", "5.wav.bak"}) {
    support::write_file(audio / name, "x");
  }
  std::vector<HistoryEntry> entries(2);
  entries[0].id = 3;
  entries[0].recording_bytes = 44;
  entries[1].id = 7;  // its recording was given up
  recordings::sweep(audio, 12, entries);
  for (const char* kept : {"3.wav", "12.wav.tmp", "13.wav", "notes.wav", "12.txt", "+.wav", "-4.wav", "5.wav.bak"}) {
    EXPECT_TRUE(fs::exists(audio / kept)) << kept;
  }
  for (const char* gone : {"5.wav", "+6.wav", "7.wav", "11.wav.tmp"}) EXPECT_FALSE(fs::exists(audio / gone)) << gone;
  recordings::sweep(audio, 13, entries);
  EXPECT_FALSE(fs::exists(audio / "12.wav.tmp"));
  recordings::sweep(dir / "missing", 13, entries);  // nothing to list: no failure
}

}  // namespace
}  // namespace tavrin::history
