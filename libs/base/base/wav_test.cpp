#include "base/wav.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/file.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

void put(Bytes& out, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void tag(Bytes& out, const char* t) { out.insert(out.end(), t, t + 4); }

// A WAV laid out byte by byte, so that the reader meets files no writer of ours makes.
Bytes raw_wav(std::uint16_t format_tag, std::uint16_t channels, std::uint16_t bits, std::uint32_t rate,
              const Bytes& data, std::uint32_t declared) {
  Bytes out;
  tag(out, "RIFF");
  put(out, 36 + declared, 4);
  tag(out, "WAVE");
  tag(out, "fmt ");
  put(out, 16, 4);
  put(out, format_tag, 2);
  put(out, channels, 2);
  put(out, rate, 4);
  put(out, rate * channels * bits / 8, 4);
  put(out, channels * bits / 8, 2);
  put(out, bits, 2);
  tag(out, "data");
  put(out, declared, 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes floats(std::initializer_list<float> values) {
  Bytes out;
  for (float v : values) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    put(out, bits, 4);
  }
  return out;
}

TEST(Wav, ReadsTheFormatsItMeets) {
  const std::vector<std::int16_t> pcm{0, 32767, -32767, 100};
  const Bytes mono16 = base::wav::encode({16'000, 1}, pcm).value();
  const Bytes stereo = base::wav::encode({44'100, 2}, pcm).value();
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
    bool is_float;
    std::uint64_t frames;
    std::uint64_t declared;
    std::vector<float> samples;
  };
  const std::vector<Case> cases{
      {"16-bit mono", mono16, 1, 16'000, 16, false, 4, 8, {0.0F, 1.0F, -1.0F, 100.0F / 32767.0F}},
      {"16-bit stereo", stereo, 2, 44'100, 16, false, 2, 8, {0.0F, 1.0F, -1.0F, 100.0F / 32767.0F}},
      {"float", raw_wav(3, 1, 32, 48'000, floats({0.5F, -2.0F}), 8), 1, 48'000, 32, true, 2, 8, {0.5F, -2.0F}},
      {"24-bit", raw_wav(1, 1, 24, 16'000, Bytes(6), 6), 1, 16'000, 24, false, 2, 6, {0.0F, 0.0F}},
      {"A-law", raw_wav(6, 1, 8, 8'000, Bytes{0xd5}, 1), 1, 8'000, 0, false, 1, 1, {0.0F}},
      {"shorter than its data", raw_wav(1, 1, 16, 16'000, Bytes{1, 0, 2, 0}, 8000), 1, 16'000, 16, false, 2, 8000,
       {1.0F / 32767.0F, 2.0F / 32767.0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = base::wav::Reader::open_memory(c.bytes);
    ASSERT_TRUE(reader.has_value()) << reader.error().alternate();
    EXPECT_EQ(reader->channels(), c.channels);
    EXPECT_EQ(reader->sample_rate(), c.rate);
    EXPECT_EQ(reader->bits(), c.bits);
    EXPECT_EQ(reader->is_float(), c.is_float);
    EXPECT_EQ(reader->frames(), c.frames);
    EXPECT_EQ(reader->declared_data_bytes(), c.declared);
    if (c.bits == 0) continue;  // decoded by its own table, not a scale
    std::vector<float> got(16);
    got.resize(reader->read(std::span(got)).value());
    EXPECT_EQ(got, c.samples);
  }
}

TEST(Wav, RefusesWhatIsNotAWav) {
  const std::string text = "not a wav at all, just some text";
  const Bytes whole = base::wav::encode({16'000, 1}, std::vector<std::int16_t>(4)).value();
  const std::vector<std::pair<const char*, Bytes>> cases{
      {"text", Bytes(text.begin(), text.end())},
      {"a header cut inside its format", Bytes(whole.begin(), whole.begin() + 20)},
      {"nothing", Bytes{}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(base::wav::Reader::open_memory(bytes).has_value());
  }
  EXPECT_FALSE(base::wav::Reader::open("/nonexistent/none.wav").has_value());
}

TEST(Wav, WritesTheStandardHeaderAndAHeaderAloneMatchesIt) {
  const std::vector<std::int16_t> pcm(1000, 7);
  const Bytes whole = base::wav::encode({16'000, 1}, pcm).value();
  ASSERT_EQ(whole.size(), 44u + 2000u);
  EXPECT_EQ(std::string(whole.begin(), whole.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(whole.begin() + 8, whole.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(whole[4] | whole[5] << 8, 36 + 2000);
  EXPECT_EQ(whole[40] | whole[41] << 8, 2000);
  const Bytes alone = base::wav::header({16'000, 1}, 1000).value();
  EXPECT_EQ(alone, Bytes(whole.begin(), whole.begin() + 44));
}

TEST(Wav, AWriterLeftUnfinishedStillReadsWhole) {
  char name[] = "/tmp/base-wav-XXXXXX";
  const int raw = ::mkstemp(name);
  ASSERT_GE(raw, 0);
  const std::filesystem::path path = name;
  auto writer = base::wav::Writer::open(base::Fd(raw), {16'000, 1}).value();
  ASSERT_TRUE(writer.write(std::vector<std::int16_t>(320, 5)).has_value());
  {
    auto unfinished = base::wav::Reader::open(path).value();
    EXPECT_EQ(unfinished.frames(), 320u);
  }
  ASSERT_TRUE(writer.finish().has_value());
  auto finished = base::wav::Reader::open(path).value();
  EXPECT_EQ(finished.frames(), 320u);
  EXPECT_EQ(finished.declared_data_bytes(), 640u);
  std::vector<std::int16_t> got(400);
  got.resize(finished.read(std::span(got)).value());
  EXPECT_EQ(got, std::vector<std::int16_t>(320, 5));
  ASSERT_TRUE(finished.seek_frame(300).has_value());
  EXPECT_EQ(finished.read(std::span(got)).value(), 20u);
  std::filesystem::remove(path);
}

// A writer that dies leaves its header as its last update said; a repair gives it the whole
// frames the file holds.
TEST(Wav, TheHeaderIsKeptUpToDateInPlaceAndRepairedAfterADeadWriter) {
  char name[] = "/tmp/base-wav-XXXXXX";
  const int raw = ::mkstemp(name);
  ASSERT_GE(raw, 0);
  const std::filesystem::path path = name;
  const auto declared = [&] { return base::wav::Reader::open(path).value().declared_data_bytes(); };
  auto writer = base::wav::Writer::open(base::Fd(raw), {16'000, 1}).value();
  ASSERT_TRUE(writer.write(std::vector<std::int16_t>(320, 5)).has_value());
  ASSERT_TRUE(writer.update_sizes().has_value());
  EXPECT_EQ(declared(), 640u);
  // What was written after the last update is there, but a reader that trusts the header stops
  // short of it; half a frame at the end is what a dead writer can leave too.
  ASSERT_TRUE(writer.write(std::vector<std::int16_t>(100, 6)).has_value());
  ASSERT_EQ(::write(writer.fd(), "\x01", 1), 1);
  EXPECT_EQ(declared(), 640u);
  EXPECT_EQ(base::wav::frames_held(path).value().frames, 420u);
  EXPECT_EQ(declared(), 640u);

  const auto repaired = base::wav::repair_sizes(path).value();
  EXPECT_TRUE(repaired.changed);
  EXPECT_EQ(repaired.frames, 420u);
  EXPECT_EQ(repaired.format.rate, 16'000u);
  EXPECT_EQ(std::filesystem::file_size(path), 44u + 840u);
  const std::string text = base::file::read_file(path).value();
  const Bytes whole(text.begin(), text.end());
  const auto le32 = [&](std::size_t at) {
    return std::uint32_t(whole[at]) | std::uint32_t(whole[at + 1]) << 8 | std::uint32_t(whole[at + 2]) << 16 |
           std::uint32_t(whole[at + 3]) << 24;
  };
  EXPECT_EQ(le32(4), 36u + 840u);
  EXPECT_EQ(le32(40), 840u);
  // A second repair finds nothing to do.
  EXPECT_FALSE(base::wav::repair_sizes(path).value().changed);
  std::filesystem::remove(path);

  // Only a 16-bit PCM WAV is repaired.
  for (const Bytes& bytes : {raw_wav(3, 1, 32, 16'000, floats({0.5f}), 0), Bytes{'n', 'o', 'p', 'e'}}) {
    const std::filesystem::path other = std::filesystem::path(name).concat(".other");
    {
      auto fd = base::file::open(other, O_WRONLY | O_CREAT | O_TRUNC, 0600).value();
      ASSERT_TRUE(base::file::write_all(fd.get(), bytes).has_value());
    }
    EXPECT_FALSE(base::wav::repair_sizes(other).has_value());
    EXPECT_EQ(base::file::read_file(other).value(), std::string(bytes.begin(), bytes.end()));
    std::filesystem::remove(other);
  }
}

}  // namespace
