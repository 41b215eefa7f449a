#include "tavrin/flac.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "base/log.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::tavrin::flac {
namespace {

namespace fs = std::filesystem;

// Speech-like test audio: a few harmonics under a syllable-rate envelope, with a little noise.
std::vector<std::int16_t> speech_like(std::size_t count) {
  std::vector<std::int16_t> out(count);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    const double voice = std::sin(2 * M_PI * 140 * t) + 0.5 * std::sin(2 * M_PI * 280 * t) +
                         0.25 * std::sin(2 * M_PI * 1200 * t);
    noise = noise * 1664525u + 1013904223u;
    const double hiss = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 0.02;
    out[i] = static_cast<std::int16_t>(std::lround((envelope * voice * 0.3 + hiss) * 32767.0 / 1.75));
  }
  return out;
}

std::string wav_of(const std::vector<std::int16_t>& pcm, std::size_t declared) {
  auto le32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string wav = "RIFF";
  le32(wav, static_cast<std::uint32_t>(declared * 2 + 36));
  wav += "WAVEfmt ";
  wav += std::string("\x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0", 20);
  wav += "data";
  le32(wav, static_cast<std::uint32_t>(declared * 2));
  wav.append(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
  return wav;
}

// Hands out `bytes` in reads of at most `step` bytes.
ByteReader memory_reader(std::string bytes, std::size_t step = 8192) {
  auto at = std::make_shared<std::size_t>(0);
  return [bytes = std::move(bytes), at, step](std::span<char> buffer) -> base::Result<std::size_t> {
    const std::size_t n = std::min({buffer.size(), bytes.size() - *at, step});
    std::memcpy(buffer.data(), bytes.data() + *at, n);
    *at += n;
    return n;
  };
}

// The decoded samples of a FLAC file, and the total its header declares.
struct Decoded {
  std::vector<std::int16_t> pcm;
  sf_count_t frames = 0;
  int rate = 0;
  int channels = 0;
};
Decoded decode(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  Decoded out{std::vector<std::int16_t>(static_cast<std::size_t>(info.frames)), info.frames,
              info.samplerate, info.channels};
  if (file == nullptr) return out;
  EXPECT_EQ(sf_read_short(file, out.pcm.data(), info.frames), info.frames);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
  sf_close(file);
  return out;
}

// Points the temporary folder at a private one for the test.
class FlacUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) saved_ = old;
    ::setenv("TMPDIR", temp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(temp_.path())) out.push_back(entry.path());
    return out;
  }
  fs::path next_name(std::uint64_t ahead = 0) const {
    return temp_ / ("tavrin-upload-" + std::to_string(::getpid()) + "-" +
                    std::to_string(TEMP_NAMES.load() + ahead) + ".flac");
  }
  support::TempDir temp_;
  std::optional<std::string> saved_;
};

TEST_F(FlacUpload, WavStreamBecomesAPrivateLosslessFile) {
  const auto pcm = speech_like(160'000);
  base::log::Capture log;
  // Odd read sizes split samples between reads.
  auto upload = encode_upload(memory_reader(wav_of(pcm, pcm.size()), 777), pcm.size());
  ASSERT_TRUE(upload) << upload.error().alternate();
  const fs::path path = upload->path();
  EXPECT_EQ(path.parent_path(), temp_.path());
  EXPECT_TRUE(path.filename().string().starts_with("tavrin-upload-" + std::to_string(::getpid()) + "-"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), upload->size());
  EXPECT_EQ(::lseek(upload->fd(), 0, SEEK_CUR), 0);
  char magic[4];
  ASSERT_EQ(::read(upload->fd(), magic, 4), 4);
  EXPECT_EQ(std::string(magic, 4), "fLaC");

  const Decoded decoded = decode(path);
  EXPECT_EQ(decoded.frames, 160'000);
  EXPECT_EQ(decoded.rate, 16000);
  EXPECT_EQ(decoded.channels, 1);
  EXPECT_TRUE(decoded.pcm == pcm);

  auto lines = log.find("encoded recognition audio as FLAC");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("wav_bytes"), "320044");
  EXPECT_EQ(lines[0].field("flac_bytes"), std::to_string(upload->size()));
  EXPECT_TRUE(lines[0].field("saved_pct")->ends_with("%"));

  { EncodedUpload dropped = std::move(*upload); }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FlacUpload, TheFlacProgramDecodesItToTheInput) {
  if (!fs::exists("/usr/bin/flac")) GTEST_SKIP() << "the flac program is not installed";
  const auto pcm = speech_like(160'000);  // ten seconds
  auto upload = encode_upload(memory_reader(wav_of(pcm, pcm.size())), pcm.size());
  ASSERT_TRUE(upload) << upload.error().alternate();
  if (fs::exists("/usr/bin/metaflac")) {
    support::Launch total;
    total.program = "/usr/bin/metaflac";
    total.args = {"--show-total-samples", upload->path().string()};
    EXPECT_EQ(support::run(total).out, "160000\n");
  }
  const fs::path raw = temp_ / "decoded.raw";
  support::Launch flac_d;
  flac_d.program = "/usr/bin/flac";
  flac_d.args = {"-d", "-s", "--force-raw-format", "--endian=little", "--sign=signed", "-o",
                 raw.string(), upload->path().string()};
  auto decoded = support::run(flac_d);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(support::read_file(raw),
            std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2));
  support::Launch flac_t;
  flac_t.program = "/usr/bin/flac";
  flac_t.args = {"-t", "-s", upload->path().string()};
  auto tested = support::run(flac_t);
  EXPECT_EQ(tested.status, 0) << tested.err;  // the stream's MD5 matches
}

TEST_F(FlacUpload, SamplesAreLimitedAndEncoded) {
  std::vector<float> samples(10'000, 0.25f);
  samples[0] = 1.5f;
  samples[1] = -1.5f;
  samples[2] = std::nanf("");
  samples[3] = INFINITY;
  samples[4] = -INFINITY;
  samples[5] = 0.5f;
  base::log::Capture log;
  auto upload = encode_samples(samples);
  ASSERT_TRUE(upload) << upload.error().alternate();
  const Decoded decoded = decode(upload->path());
  ASSERT_EQ(decoded.frames, 10'000);
  const std::vector<std::int16_t> head(decoded.pcm.begin(), decoded.pcm.begin() + 7);
  // Rounded halves away from zero, as every writer of 16-bit audio does; what is not finite is silence.
  EXPECT_EQ(head, (std::vector<std::int16_t>{32767, -32767, 0, 0, 0, 16384, 8192}));
  EXPECT_EQ(log.find("encoded recognition audio as FLAC").at(0).field("wav_bytes"), "20044");
}

TEST_F(FlacUpload, RefusalsLeaveNoFile) {
  const auto pcm = speech_like(1000);
  struct Case {
    const char* name;
    std::string stream;
    std::uint64_t samples;
    const char* error;
  };
  std::string not_riff = wav_of(pcm, pcm.size());
  not_riff[0] = 'X';
  std::string not_wave = wav_of(pcm, pcm.size());
  not_wave[8] = 'X';
  const Case cases[] = {
      {"zero samples", wav_of(pcm, 0), 0, "cannot encode zero samples as FLAC"},
      {"short header", "RIFF1234WAVE", 1000, "could not read WAV header before FLAC encoding"},
      {"not RIFF", not_riff, 1000, "expected a 16 kHz mono WAV stream for FLAC encoding"},
      {"not WAVE", not_wave, 1000, "expected a 16 kHz mono WAV stream for FLAC encoding"},
      {"overflow", wav_of(pcm, pcm.size()), UINT64_MAX / 2 + 1, "recording length overflowed"},
      {"ends short", wav_of(pcm, pcm.size()), 1005, "WAV stream ended after 2000 of 2010 PCM bytes"},
      {"runs long", wav_of(pcm, pcm.size()), 999, "WAV stream ended after 2000 of 1998 PCM bytes"},
  };
  for (const Case& c : cases) {
    auto got = encode_upload(memory_reader(c.stream), c.samples);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.error) << c.name;
    EXPECT_TRUE(files().empty()) << c.name;
  }
  EXPECT_EQ(encode_samples({}).error().message(), "cannot encode zero samples as FLAC");

  auto failing = [](std::span<char>) -> base::Result<std::size_t> {
    return std::unexpected(base::Report("disk gone"));
  };
  auto header_first = std::make_shared<bool>(true);
  const std::string header = wav_of({}, 1000);
  ByteReader broken = [&, header_first](std::span<char> buffer) -> base::Result<std::size_t> {
    if (!*header_first) return failing(buffer);
    *header_first = false;
    std::memcpy(buffer.data(), header.data(), 44);
    return 44;
  };
  auto got = encode_upload(broken, 1000);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().alternate(), "could not stream PCM audio into FLAC encoder: disk gone");
  EXPECT_TRUE(files().empty());
}

TEST_F(FlacUpload, TemporaryNamesSkipExistingFiles) {
  support::write_file(next_name(0), "taken");
  auto temp = create_temp_file();
  ASSERT_TRUE(temp) << temp.error().alternate();
  EXPECT_EQ(temp->path, next_name(0).parent_path() /
                            ("tavrin-upload-" + std::to_string(::getpid()) + "-" +
                             std::to_string(TEMP_NAMES.load() - 1) + ".flac"));
  fs::remove(temp->path);

  for (std::uint64_t i = 0; i < 32; ++i) support::write_file(next_name(i), "taken");
  EXPECT_EQ(create_temp_file().error().message(), "could not allocate a temporary FLAC file");

  ::setenv("TMPDIR", (temp_ / "missing").c_str(), 1);
  auto missing = create_temp_file();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("could not create temporary FLAC " +
                                                    (temp_ / "missing").string()));
}

}  // namespace
}  // namespace tavrin::tavrin::flac
