#include "meeting/capture/screen_audio.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace tavrin::meeting::capture {
namespace {

using os::FORMAT_IS_FLOAT;
using os::FORMAT_IS_SIGNED_INTEGER;

std::vector<std::uint8_t> float_bytes(std::initializer_list<float> values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  std::size_t at = 0;
  for (float v : values) std::memcpy(bytes.data() + 4 * at++, &v, 4);
  return bytes;
}

TEST(ScreenAudioPcm, EachSampleFormatConvertsOrTheWholeBufferIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t count;
    std::uint32_t bytes_per_sample, bits, flags;
    std::optional<std::vector<float>> expected;
  };
  const Case cases[] = {
      {"float32 as it is", float_bytes({0.25f, -1.5f}), 2, 4, 32, FORMAT_IS_FLOAT, std::vector<float>{0.25f, -1.5f}},
      {"int32 over 2^31", {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80}, 2, 4, 32, FORMAT_IS_SIGNED_INTEGER,
       std::vector<float>{0.5f, -1.0f}},
      {"int24 with the sign in the third byte", {0x00, 0x00, 0xc0, 0xff, 0xff, 0x3f}, 2, 3, 24,
       FORMAT_IS_SIGNED_INTEGER, std::vector<float>{-0.5f, static_cast<float>(4194303.0 / 8388608.0)}},
      {"int16 over 2^15", {0x00, 0x40, 0x00, 0x80}, 2, 2, 16, FORMAT_IS_SIGNED_INTEGER,
       std::vector<float>{0.5f, -1.0f}},
      {"fewer bytes than samples", {0x00, 0x40, 0x00}, 2, 2, 16, FORMAT_IS_SIGNED_INTEGER, std::nullopt},
      {"unsigned integers", {0x00, 0x40}, 1, 2, 16, 0, std::nullopt},
      {"8-bit integers", {0x40}, 1, 1, 8, FORMAT_IS_SIGNED_INTEGER, std::nullopt},
      {"64-bit floats", std::vector<std::uint8_t>(8), 1, 8, 64, FORMAT_IS_FLOAT, std::nullopt},
      {"more than 32 bits in 4 bytes", std::vector<std::uint8_t>(4), 1, 4, 33, FORMAT_IS_SIGNED_INTEGER, std::nullopt},
      {"zero bytes per sample", {}, 1, 0, 0, FORMAT_IS_FLOAT, std::nullopt},
      {"no samples", {}, 0, 2, 16, FORMAT_IS_SIGNED_INTEGER, std::vector<float>{}},
      {"a count whose size overflows", {0x00}, std::numeric_limits<std::size_t>::max(), 2, 16,
       FORMAT_IS_SIGNED_INTEGER, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = os::convert_pcm(c.bytes, c.count, c.bytes_per_sample, c.bits, c.flags);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    }
  }
}

TEST(ScreenAudioPcm, ThePresentationTimeCountsOnlyWhenValidAndFinite) {
  EXPECT_EQ(device_time_us({48000, 48000, 1}), 1'000'000);
  EXPECT_EQ(device_time_us({1, 3, 1}), 333'333);
  EXPECT_EQ(device_time_us({1, 3, 3}), 333'333);  // "rounded" is not one of the masked bits
  EXPECT_EQ(device_time_us({1, 3, 0}), std::nullopt);   // not valid
  EXPECT_EQ(device_time_us({1, 3, 5}), std::nullopt);   // positive infinity
  EXPECT_EQ(device_time_us({1, 3, 17}), std::nullopt);  // indefinite
  EXPECT_EQ(device_time_us({1, 0, 1}), std::nullopt);
}

struct Fixture {
  std::pair<base::Sender<AudioChunk>, base::Receiver<AudioChunk>> channel = base::channel<AudioChunk>(8);
  CaptureOutput output{channel.first, base::steady_clock().now()};
  SampleBufferHandler handler{output};
};

SampleBuffer int16_buffer(std::uint32_t channels, std::vector<SampleBuffer::Buffer> buffers, std::size_t frames,
                          double rate = 16000) {
  SampleBuffer buffer;
  buffer.presentation = {16000, 16000, 1};
  buffer.format = SampleBuffer::Format{rate, false, channels, 2 * channels, 16, FORMAT_IS_SIGNED_INTEGER};
  buffer.frames = frames;
  buffer.buffers = std::move(buffers);
  return buffer;
}

TEST(ScreenAudioBuffers, InterleavedAndPlanarChannelsAreAveragedIntoOneTrack) {
  Fixture f;
  // Interleaved stereo in one buffer: (0.5, 0) and (-1, 0.5).
  f.handler.on_sample_buffer(int16_buffer(2, {{2, {0x00, 0x40, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40}}}, 2));
  auto chunk = f.channel.second.try_recv();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->sample_rate, 16000u);
  EXPECT_EQ(chunk->samples, (std::vector<float>{0.25f, -0.25f}));
  EXPECT_EQ(chunk->pts_us, 1'000'000);

  // One buffer per channel: sample i is the mean of every buffer's sample i.
  SampleBuffer planar = int16_buffer(2, {{1, {0x00, 0x40, 0x00, 0x40}}, {1, {0x00, 0x00, 0x00, 0xc0}}}, 2);
  planar.format->bytes_per_frame = 4;
  f.handler.on_sample_buffer(planar);
  chunk = f.channel.second.try_recv();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->samples, (std::vector<float>{0.25f, -0.0f}));
  EXPECT_EQ(f.output.dropped->load(), 0u);
}

TEST(ScreenAudioBuffers, UnreadableBuffersAreCountedAsDropped) {
  struct Case {
    const char* name;
    SampleBuffer buffer;
  };
  auto no_format = int16_buffer(1, {{1, {0, 0}}}, 1);
  no_format.format.reset();
  auto big_endian = int16_buffer(1, {{1, {0, 0}}}, 1);
  big_endian.format->big_endian = true;
  auto no_channels = int16_buffer(1, {{1, {0, 0}}}, 1);
  no_channels.format->channel_count = 0;
  auto no_rate = int16_buffer(1, {{1, {0, 0}}}, 1);
  no_rate.format->sample_rate.reset();
  auto no_list = int16_buffer(1, {}, 1);
  no_list.buffers.reset();
  auto empty_list = int16_buffer(1, {}, 1);
  auto short_data = int16_buffer(1, {{1, {0}}}, 1);
  auto one_plane_bad = int16_buffer(2, {{1, {0, 0}}, {1, {0}}}, 1);
  one_plane_bad.format->bytes_per_frame = 4;
  const Case cases[] = {{"no format", no_format},       {"big-endian", big_endian},
                        {"channel count 0", no_channels}, {"no sample rate", no_rate},
                        {"no buffer list", no_list},     {"no buffers", empty_list},
                        {"too few bytes", short_data},   {"one plane too short", one_plane_bad}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.handler.on_sample_buffer(c.buffer);
    EXPECT_FALSE(f.channel.second.try_recv());
    EXPECT_EQ(f.output.dropped->load(), 1u);
  }
}

TEST(ScreenAudioBuffers, AnotherRateIsResampledToSixteenKilohertz) {
  Fixture f;
  const std::vector<std::uint8_t> data(4800 * 2, 0);
  const auto received = [&f] {
    std::size_t samples = 0;
    while (auto chunk = f.channel.second.try_recv()) {
      EXPECT_EQ(chunk->sample_rate, 16000u);
      samples += chunk->samples.size();
    }
    return samples;
  };
  // One second at 48 kHz comes out as one second at 16 kHz, less what the filter still holds.
  std::size_t samples = 0;
  for (int i = 0; i < 10; ++i) {
    f.handler.on_sample_buffer(int16_buffer(1, {{1, data}}, 4800, 48000.4));
    samples += received();
  }
  EXPECT_LE(samples, 16000u);
  EXPECT_GE(samples, 15000u);
  EXPECT_EQ(f.output.dropped->load(), 0u);
}

}  // namespace
}  // namespace tavrin::meeting::capture
