#include "audio/pcm16.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace tavrin::audio {
namespace {

// A mono 16 kHz 16-bit WAV file holding `samples`.
std::vector<unsigned char> wav_of(const std::vector<std::int16_t>& samples) {
  std::vector<unsigned char> out;
  const auto put = [&](const void* data, std::size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    out.insert(out.end(), bytes, bytes + n);
  };
  const auto u32 = [&](std::uint32_t v) { put(&v, 4); };
  const auto u16 = [&](std::uint16_t v) { put(&v, 2); };
  const std::uint32_t data_bytes = std::uint32_t(samples.size() * 2);
  put("RIFF", 4);
  u32(36 + data_bytes);
  put("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  put("data", 4);
  u32(data_bytes);
  put(samples.data(), data_bytes);
  return out;
}

TEST(Pcm16Samples, ReadsSixteenBitSamplesAsFloats) {
  const auto bytes = wav_of({32767, -32768, 0});
  auto reader = base::wav::Reader::open_memory(bytes);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  Pcm16Samples samples(*reader, 3);
  EXPECT_EQ(samples.size_hint(), (std::pair<std::size_t, std::optional<std::size_t>>{3, 3}));
  EXPECT_EQ(**samples.next(), 1.0F);
  EXPECT_EQ(**samples.next(), -32768.0F / 32767.0F);
  EXPECT_EQ(**samples.next(), 0.0F);
  EXPECT_FALSE(samples.next().has_value());
  EXPECT_EQ(samples.size_hint().first, 0U);
}

}  // namespace
}  // namespace tavrin::audio
