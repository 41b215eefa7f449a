#include "marvex_capture/audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "base/wav.hpp"

namespace marvex_capture::audio {
namespace {

using Bytes = std::vector<unsigned char>;

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::int16_t sample_at(const Bytes& b, std::size_t i) {
  return static_cast<std::int16_t>(b[44 + 2 * i] | (b[45 + 2 * i] << 8));
}
void put_le16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = v & 0xff;
  b[at + 1] = v >> 8;
}

TEST(CaptureAudioResample, AveragesOverEachOutputSpan) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> in;
    std::uint32_t rate;
    std::vector<float> want;  // empty with want_count set: only the count is checked
    std::size_t want_count;
  };
  const Case cases[] = {
      {"48 kHz: means of three, the partial span dropped", {0.3F, 0.6F, 0.9F, -0.3F, 0.0F, 0.3F, 0.5F}, 48'000, {0.6F, 0.0F}, 2},
      {"8 kHz: each sample twice", {0.25F, -0.5F}, 8'000, {0.25F, 0.25F, -0.5F, -0.5F}, 4},
      {"44.1 kHz: 441 to 160", std::vector<float>(441, 0.1F), 44'100, {}, 160},
      {"a NaN counts as 0", {nan, 0.3F, 0.3F}, 48'000, {0.2F}, 1},
      {"an infinity counts as 0", {0.5F, std::numeric_limits<float>::infinity()}, 8'000, {0.5F, 0.5F, 0.0F, 0.0F}, 4},
  };
  for (const Case& c : cases) {
    const RecordedAudio audio(c.in, c.rate, 0, {});
    std::vector<float> storage;
    const auto got = audio.samples_16k(storage);
    ASSERT_TRUE(got) << c.name;
    ASSERT_EQ(got->size(), c.want_count) << c.name;
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR((*got)[i], c.want[i], 1e-6) << c.name << " #" << i;
  }
  // Audio at 16 kHz, or at rate 0 taken as 16 kHz, is not copied.
  for (const std::uint32_t rate : {16'000U, 0U}) {
    const RecordedAudio audio({0.1F, 0.2F}, rate, 0, {});
    std::vector<float> storage;
    EXPECT_EQ(audio.samples_16k(storage)->data(), audio.samples().data());
  }
}

TEST(CaptureAudioWav, WritesTheBundleFormat) {
  const auto bytes = encode_wav_16k(std::vector<float>{1.0F, -1.0F, 0.5F, 2.0F, -3.0F, std::nanf("")}).value();
  ASSERT_EQ(bytes.size(), 44U + 12U);
  EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
  EXPECT_EQ(le32(bytes, 4), 36U + 12U);
  EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
  const unsigned char fmt[] = {16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0, 0x7d, 0, 0, 2, 0, 16, 0};
  EXPECT_EQ(std::memcmp(bytes.data() + 16, fmt, sizeof fmt), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
  EXPECT_EQ(le32(bytes, 40), 12U);
  const std::int16_t want[] = {32767, -32768, 16384, 32767, -32768, 0};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(sample_at(bytes, i), want[i]) << i;

  // Read back: -32768 is -1.0 and 32767 a little under 1.
  const auto back = decode_wav_16k(bytes).value();
  ASSERT_EQ(back.size(), 6U);
  EXPECT_EQ(back[1], -1.0F);
  EXPECT_NEAR(back[0], 0.9999695F, 1e-7);

  // A start of 250 ms puts 4 000 zero samples first; no audio gives an empty file or only them.
  std::vector<unsigned char> storage;
  const RecordedAudio late(std::vector<float>(10, 0.5F), 16'000, 250, {});
  const auto late_wav = late.wav_bytes_16k(storage).value();
  ASSERT_EQ(late_wav.size(), 44U + 2U * 4'010U);
  const Bytes late_bytes(late_wav.begin(), late_wav.end());
  for (std::size_t i = 0; i < 4'000; ++i) ASSERT_EQ(sample_at(late_bytes, i), 0) << i;
  EXPECT_EQ(sample_at(late_bytes, 4'000), 16384);
  EXPECT_EQ(RecordedAudio().wav_bytes_16k(storage)->size(), 44U);
  const RecordedAudio silent({}, 16'000, 3, {});
  EXPECT_EQ(silent.wav_bytes_16k(storage)->size(), 44U + 2U * 48U);
  EXPECT_EQ(silent.total_duration_ms(), 3U);
}

TEST(CaptureAudioWav, ReadsBackOnlyTheBundleFormat) {
  const std::vector<std::int16_t> pcm(15, 100);
  const Bytes canonical = base::wav::encode({16'000, 1}, pcm).value();

  // Foreign chunks come back byte for byte when the start is 0.
  Bytes foreign(canonical.begin(), canonical.begin() + 36);
  const unsigned char list[] = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
  foreign.insert(foreign.end(), std::begin(list), std::end(list));
  foreign.insert(foreign.end(), canonical.begin() + 36, canonical.end());
  const std::uint32_t riff = le32(canonical, 4) + sizeof list;
  for (int i = 0; i < 4; ++i) foreign[4 + i] = (riff >> (8 * i)) & 0xff;
  const auto from_wav = recorded_audio_from_wav(foreign).value();
  std::vector<unsigned char> storage;
  const auto same = from_wav.wav_bytes_16k(storage).value();
  EXPECT_EQ(Bytes(same.begin(), same.end()), foreign);
  EXPECT_EQ(from_wav.sample_count(), 15U);
  EXPECT_EQ(from_wav.total_duration_ms(), 0U);
  std::vector<float> samples;
  EXPECT_EQ(from_wav.samples_16k(samples)->size(), 15U);
  EXPECT_EQ(recorded_audio_from_wav(base::wav::encode({16'000, 1}, std::vector<std::int16_t>(16)).value())->total_duration_ms(), 1U);

  Bytes eight_bit = canonical;  // the same header claiming 8-bit samples
  put_le16(eight_bit, 32, 1);
  put_le16(eight_bit, 34, 8);
  for (int i = 0; i < 4; ++i) eight_bit[28 + i] = ((16'000U >> (8 * i)) & 0xff);
  const Bytes wrong[] = {
      base::wav::encode({44'100, 1}, pcm).value(),
      base::wav::encode({16'000, 2}, std::vector<std::int16_t>(16, 1)).value(),
      eight_bit,
  };
  for (const Bytes& bytes : wrong) {
    const auto audio = recorded_audio_from_wav(bytes);
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error().message(), "Expected 16 kHz mono 16-bit audio");
    EXPECT_EQ(decode_wav_16k(bytes).error().message(), "Expected 16 kHz mono 16-bit audio");
  }
  EXPECT_FALSE(recorded_audio_from_wav(Bytes{'n', 'o', 'p', 'e'}));
}

}  // namespace
}  // namespace marvex_capture::audio
