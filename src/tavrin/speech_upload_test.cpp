#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "tavrin/cloud_test_support.hpp"
#include "tavrin/speech.hpp"
#include "tavrin/usage.hpp"

namespace tavrin::tavrin::speech {
namespace {

using testing::CloudTest;
using testing::ScopedEnv;
using testing::test_account;
using nlohmann::json;

std::vector<float> audio(std::size_t n) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
  return samples;
}

flac::ByteReader memory_reader(std::string bytes) {
  auto at = std::make_shared<std::size_t>(0);
  return [bytes = std::move(bytes), at](std::span<char> buffer) -> base::Result<std::size_t> {
    const std::size_t n = std::min(buffer.size(), bytes.size() - *at);
    std::memcpy(buffer.data(), bytes.data() + *at, n);
    *at += n;
    return n;
  };
}

class SpeechUploadTest : public CloudTest {
 protected:
  SpeechUploadTest() : tmp_env("TMPDIR", (dir / "tmp").string()) { std::filesystem::create_directories(dir / "tmp"); }
  void SetUp() override { sign_in_as(test_account()); }
  bool no_temporary_files() const { return std::filesystem::is_empty(dir / "tmp"); }
  std::vector<json> job_starts() const { return standin.requests("POST", "/api/v1/recognition/uploads"); }
  ScopedEnv tmp_env;
};

TEST_F(SpeechUploadTest, AMeetingTrackGoesUpAsFlacWithItsSpeakers) {
  const auto samples = audio(16'000);
  SpeechOptions options;
  options.diarize = true;
  options.word_times = true;
  auto [got, tally] = usage::measure(
      [&] { return transcribe_meeting_track(memory_reader(wav_file(samples)), samples.size(), options); });
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(tally.audio_ms, 1000u);
  EXPECT_EQ(tally.requests, 1u);
  EXPECT_GT(tally.bytes_sent, 0u);
  EXPECT_EQ(got->transcript.text, "Hello world.");
  EXPECT_EQ(got->transcript.words, (std::vector<TimedText>{{"Hello", 100, 400}, {"world.", 450, 900}}));
  EXPECT_EQ(got->word_speakers, (std::vector<std::optional<std::string>>{"A", "A"}));
  EXPECT_FALSE(got->speaker_data);
  EXPECT_EQ(job_starts().size(), 1u);
  EXPECT_TRUE(no_temporary_files());

  EXPECT_TRUE(transcribe_meeting_track(memory_reader(""), 1'599, options)->transcript.words.empty());
  EXPECT_EQ(job_starts().size(), 1u);

  std::string short_wav = wav_file(samples);
  short_wav.resize(short_wav.size() - 10);
  auto short_stream = transcribe_meeting_track(memory_reader(short_wav), samples.size(), options);
  ASSERT_FALSE(short_stream);
  EXPECT_EQ(short_stream.error().text(), "WAV stream ended after 31990 of 32000 PCM bytes");
  EXPECT_TRUE(no_temporary_files());
}

TEST_F(SpeechUploadTest, SpeakerDataIsKeptOnlyWhenAskedFor) {
  const json result = {{"state", "succeeded"}, {"is_complete", true}, {"result", {{"text", "Hi."}, {"speaker_embeddings", {{"dimension", 2}}},
      {"segments", {{{"speaker_id", "s1"}, {"words", {{{"word", "Hi."}, {"start", 0}, {"end", 0.2}}}}}}}}}};
  standin.script("GET", "/api/v1/recognition/jobs/", {{{"status", 200}, {"json", result}}, {{"status", 200}, {"json", result}}},
                 true);
  const auto samples = audio(3'200);
  SpeechOptions options;
  options.keep_speaker_data = true;
  auto kept = transcribe_meeting_track(memory_reader(wav_file(samples)), samples.size(), options);
  ASSERT_TRUE(kept) << kept.error().text();
  ASSERT_TRUE(kept->speaker_data);
  EXPECT_EQ((*kept->speaker_data)["dimension"], 2);
  options.keep_speaker_data = false;
  auto dropped = transcribe_meeting_track(memory_reader(wav_file(samples)), samples.size(), options);
  ASSERT_TRUE(dropped) << dropped.error().text();
  EXPECT_FALSE(dropped->speaker_data);
  EXPECT_EQ(dropped->word_speakers, (std::vector<std::optional<std::string>>{"s1"}));
}

TEST_F(SpeechUploadTest, ALongRecordingTakesTheUploadRoad) {
  auto got = detail::large_recording(audio(32'000), SpeechOptions{});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->text, "Hello world.");
  EXPECT_EQ(job_starts().size(), 1u);
  EXPECT_TRUE(standin.requests("POST", "/api/v1/speech-to-text").empty());
  EXPECT_TRUE(no_temporary_files());
}

TEST_F(SpeechUploadTest, AVoiceSampleCountsWordsPerSpeaker) {
  const std::string wav = wav_file(audio(8'000));
  support::write_file(dir / "sample.wav", wav);
  const int fd = ::open((dir / "sample.wav").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto got = transcribe_voice_sample(fd, FileKind{"wav", "audio/wav", wav.size()});
  ::close(fd);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->words_per_speaker, (std::map<std::string, std::uint64_t>{{"A", 2}}));
  EXPECT_FALSE(got->speaker_data);
}

}  // namespace
}  // namespace tavrin::tavrin::speech
