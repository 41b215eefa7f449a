#include "audio/input_format.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "audio/device/fake.hpp"
#include "audio/watch.hpp"
#include "base/log.hpp"

namespace tavrin::audio::input_format {
namespace {

using device::BufferRange;
using device::InputConfig;
using device::SampleFormat;
using device::SupportedRange;

template <class T>
std::vector<std::byte> bytes_of(std::vector<T> values) {
  std::vector<std::byte> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

TEST(InputFormat, BufferSizeCandidates) {
  struct Row {
    const char* name;
    std::uint32_t rate;
    std::optional<BufferRange> range;
    std::vector<std::uint32_t> expected;
  };
  const Row rows[] = {
      {"48 kHz", 48000, std::nullopt, {960, 4800}},
      {"44.1 kHz", 44100, std::nullopt, {882, 4410}},
      {"range up to 512", 48000, BufferRange{64, 512}, {512, 960, 4800}},
      {"inverted range is ignored", 48000, BufferRange{2000, 100}, {960, 4800}},
      {"tiny rate", 20, std::nullopt, {1, 2}},
  };
  for (const auto& row : rows) EXPECT_EQ(buffer_size_candidates(row.rate, row.range), row.expected) << row.name;
}

TEST(InputFormat, DownmixAndInstants) {
  EXPECT_EQ(downmix(bytes_of<std::int16_t>({32767, -32767}), SampleFormat::i16, 2), std::vector<float>{0.0F});
  EXPECT_EQ(downmix(bytes_of<std::int16_t>({32767}), SampleFormat::i16, 1), std::vector<float>{1.0F});
  EXPECT_EQ(downmix(bytes_of<std::uint16_t>({32768}), SampleFormat::u16, 1), std::vector<float>{0.0F});
  EXPECT_EQ(downmix(bytes_of<std::int32_t>({1 << 30}), SampleFormat::i32, 1), std::vector<float>{0.5F});
  // A partial last frame is still divided by the full channel count.
  EXPECT_EQ(downmix(bytes_of<float>({0.5F, 0.5F, 0.6F}), SampleFormat::f32, 2), (std::vector<float>{0.5F, 0.3F}));
  EXPECT_TRUE(downmix(bytes_of<float>({0.5F}), SampleFormat::f32, 0).empty());
  EXPECT_EQ(chunk_end_ns(1000, 480, 48000), 1000 + 10'000'000ULL);
  EXPECT_EQ(chunk_end_ns(UINT64_MAX - 5, 480, 48000), UINT64_MAX - 5);  // wrapped: the start
  EXPECT_EQ(describe_config({2, 48000, SampleFormat::f32, std::nullopt}), "2 channels, 48000 Hz, f32");
}

TEST(InputFormat, DefaultConfigurationOpensQuietly) {
  base::log::Capture capture;
  auto device = device::fake::microphone("Desk");
  auto opened = open_input_stream(*device, "Desk");
  ASSERT_TRUE(opened) << opened.error().alternate();
  EXPECT_EQ(device->attempts.size(), 1U);
  EXPECT_FALSE(device->attempts[0].second);  // the device's own buffer size
  EXPECT_TRUE(device->last_stream()->playing);
  EXPECT_TRUE(capture.events().empty());
}

TEST(InputFormat, AskedFragmentComesFirstHeldToTheDevicesRangeAndFallsBackToItsOwn) {
  struct Row {
    const char* name;
    InputConfig defaults;
    bool refuses_asked;
    std::vector<std::optional<std::uint32_t>> attempts;  // the buffers tried, in order
  };
  const std::vector<Row> rows = {
      {"40 ms at 48 kHz", {1, 48000, SampleFormat::f32, std::nullopt}, false, {1920U}},
      {"40 ms at 16 kHz", {1, 16000, SampleFormat::i16, std::nullopt}, false, {640U}},
      {"held to the largest buffer stated", {2, 48000, SampleFormat::i16, BufferRange{128, 1024}}, false, {1024U}},
      {"refused: the device's own", {1, 48000, SampleFormat::f32, std::nullopt}, true, {1920U, std::nullopt}},
  };
  for (const auto& row : rows) {
    auto device = device::fake::microphone("Desk");
    device->defaults = row.defaults;
    if (row.refuses_asked) {
      device->accepts = [](const InputConfig&, std::optional<std::uint32_t> buffer) -> base::Result<void> {
        if (buffer) return std::unexpected(base::Report("no such period"));
        return {};
      };
    }
    base::log::Capture capture;
    auto opened = open_input_stream(*device, "Desk", kDictationFragment);
    ASSERT_TRUE(opened) << row.name << ": " << opened.error().alternate();
    std::vector<std::optional<std::uint32_t>> tried;
    for (const auto& [config, buffer] : device->attempts) tried.push_back(buffer);
    EXPECT_EQ(tried, row.attempts) << row.name;
    EXPECT_TRUE(device->last_stream()->playing) << row.name;
    EXPECT_TRUE(capture.find("the microphone refused its default format; trying the others it lists").empty()) << row.name;
  }
}

TEST(InputFormat, FixedBufferTriedBeforeOtherFormats) {
  base::log::Capture capture;
  auto device = device::fake::microphone("Desk");
  device->defaults = InputConfig{2, 48000, SampleFormat::i16, BufferRange{128, 4096}};
  device->supported = std::vector<SupportedRange>{{1, 8000, 96000, SampleFormat::f32, std::nullopt}};
  device->accepts = [](const InputConfig&, std::optional<std::uint32_t> buffer) -> base::Result<void> {
    if (!buffer) return std::unexpected(base::Report("busy"));
    return {};
  };
  auto opened = open_input_stream(*device, "Desk");
  ASSERT_TRUE(opened);
  EXPECT_EQ(device->last_stream()->buffer, 960U);
  EXPECT_EQ(device->last_stream()->config.format, SampleFormat::i16);
  EXPECT_EQ(capture.find("the microphone refused its default format; trying the others it lists").size(), 1U);
  const auto info = capture.find("opened the microphone in another format");
  ASSERT_EQ(info.size(), 1U);
  EXPECT_EQ(info[0].field("format"), "2 channels, 48000 Hz, i16");
  EXPECT_EQ(info[0].field("buffer"), "960");
}

TEST(InputFormat, AlternativesAreCappedAndDeduplicated) {
  auto device = device::fake::microphone("Many");
  device->defaults = InputConfig{2, 48000, SampleFormat::i16, std::nullopt};
  std::vector<SupportedRange> ranges;
  ranges.push_back({2, 48000, 48000, SampleFormat::i16, std::nullopt});  // the default again
  ranges.push_back({1, 8000, 8000, SampleFormat::i24, std::nullopt});    // never opened
  ranges.push_back({1, 96000, 8000, SampleFormat::f32, std::nullopt});   // inverted rates
  for (std::uint16_t channels = 1; channels <= 20; ++channels) ranges.push_back({channels, 8000, 192000, SampleFormat::f32, std::nullopt});
  device->supported = ranges;
  device->accepts = [](const InputConfig&, std::optional<std::uint32_t>) -> base::Result<void> {
    return std::unexpected(base::Report("refused"));
  };
  base::log::Capture capture;
  auto opened = open_input_stream(*device, "Many");
  ASSERT_FALSE(opened);
  // The error is the default configuration's, not the last candidate's.
  EXPECT_EQ(opened.error().message(), "could not open the microphone (2 channels, 48000 Hz, i16): could not open i16 microphone stream: refused");
  std::set<std::uint16_t> channels_tried;
  for (const auto& [config, buffer] : device->attempts) {
    EXPECT_NE(config.format, SampleFormat::i24);
    if (config.format == SampleFormat::f32) channels_tried.insert(config.channels);
  }
  EXPECT_EQ(channels_tried.size(), 12U);
  // Default: 1 + 2 buffer sizes; each alternative: its default buffer + 2 sizes.
  EXPECT_EQ(device->attempts.size(), 3U + 12U * 3U);
}

TEST(InputFormat, UnsupportedDefaultFormatFallsToAListedOne) {
  auto device = device::fake::microphone("Odd");
  device->defaults = InputConfig{1, 44100, SampleFormat::i24, std::nullopt};
  device->supported = std::vector<SupportedRange>{{1, 8000, 48000, SampleFormat::f64, std::nullopt},
                                                  {1, 8000, 48000, SampleFormat::i16, std::nullopt}};
  base::log::Capture capture;
  auto opened = open_input_stream(*device, "Odd");
  ASSERT_TRUE(opened);
  EXPECT_EQ(device->last_stream()->config.format, SampleFormat::i16);
  EXPECT_EQ(device->last_stream()->config.sample_rate, 44100U);
  const auto refused = capture.find("the microphone refused another format");
  ASSERT_FALSE(refused.empty());
  EXPECT_NE(refused[0].field("error")->find("unsupported microphone sample format: i24"), std::string::npos);
}

TEST(InputFormat, UnreadableConfigurationAndZeroChannels) {
  auto device = device::fake::microphone("Broken");
  device->defaults = std::unexpected(base::Report("gone"));
  auto opened = open_input_stream(*device, "Broken");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "could not read the input device configuration");

  auto empty = device::fake::microphone("Empty");
  empty->defaults = InputConfig{0, 48000, SampleFormat::f32, std::nullopt};
  empty->supported = std::unexpected(base::Report("no list"));
  base::log::Capture capture;
  auto none = open_input_stream(*empty, "Empty");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("0 channels"), std::string::npos);
  EXPECT_EQ(capture.find("could not list the microphone's formats").size(), 1U);
}

TEST(MicrophoneStream, ChunksFailuresAndGlitches) {
  auto device = device::fake::microphone("Desk");
  device->defaults = InputConfig{2, 48000, SampleFormat::i16, std::nullopt};
  auto opened = open_input_stream(*device, "Desk");
  ASSERT_TRUE(opened);
  MicrophoneStream stream(std::move(opened->chunks), std::move(opened->failures), "Desk", std::move(opened->stream),
                          SERVICE_RESTARTS.load(), opened->sample_rate, true, 0);
  auto fake = device->last_stream();
  const auto data = bytes_of<std::int16_t>(std::vector<std::int16_t>(960, 16384));
  fake->data({data, 5'000});
  auto got = stream.recv(std::chrono::milliseconds(100));
  ASSERT_TRUE(std::holds_alternative<MicrophoneChunk>(got));
  const auto& chunk = std::get<MicrophoneChunk>(got);
  EXPECT_EQ(chunk.samples.size(), 480U);
  EXPECT_EQ(chunk.end_ns, 5'000 + 10'000'000ULL);
  EXPECT_TRUE(std::holds_alternative<RecvTimeout>(stream.recv(std::chrono::milliseconds(1))));

  base::log::Capture capture;
  fake->error({device::ErrorKind::xrun, "overflow"});
  EXPECT_EQ(capture.find("microphone stream glitched; continuing").size(), 1U);
  ASSERT_TRUE(time_since_last_glitch());
  EXPECT_LT(*time_since_last_glitch(), std::chrono::seconds(5));
  fake->error({device::ErrorKind::other, "first"});
  fake->error({device::ErrorKind::other, "second"});
  fake->data({data, 6'000});
  got = stream.recv(std::chrono::milliseconds(100));
  ASSERT_TRUE(std::holds_alternative<RecvFailed>(got));
  EXPECT_EQ(std::get<RecvFailed>(got).text, "first");
  EXPECT_EQ(capture.find("microphone stream failed").size(), 2U);
}

TEST(MicrophoneStream, RestartAndDisconnect) {
  auto device = device::fake::microphone("Desk");
  auto opened = open_input_stream(*device, "Desk");
  ASSERT_TRUE(opened);
  auto fake = device->last_stream();
  MicrophoneStream stream(std::move(opened->chunks), std::move(opened->failures), "Desk", std::move(opened->stream),
                          SERVICE_RESTARTS.load(), opened->sample_rate, true, 0);
  const auto data = bytes_of<float>(std::vector<float>(480, 0.1F));
  fake->data({data, 1});
  SERVICE_RESTARTS.fetch_add(1);
  auto got = stream.recv(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::holds_alternative<RecvFailed>(got));
  EXPECT_EQ(std::get<RecvFailed>(got).text, "PulseAudio service restarted");

  auto other = open_input_stream(*device, "Desk");
  ASSERT_TRUE(other);
  MicrophoneStream second(std::move(other->chunks), std::move(other->failures), "Desk", nullptr, 0, 48000, false, 0);
  other->stream.reset();  // the callback side, and its sender, are gone
  got = second.recv(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::holds_alternative<RecvFailed>(got));
  EXPECT_EQ(std::get<RecvFailed>(got).text, "microphone audio channel disconnected");
}

}  // namespace
}  // namespace tavrin::audio::input_format
