#include "audio/fixture.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "audio/choice.hpp"
#include "audio/instant.hpp"
#include "base/log.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::audio::fixture {
namespace {

bool have(const char* program) { return support::find_program(program).has_value(); }

support::Outcome run_tool(const char* program, std::vector<std::string> args) {
  support::Launch launch;
  launch.program = support::find_program(program).value_or(program);
  launch.args = std::move(args);
  return support::run(launch);
}

// Speech from espeak-ng made into 48 kHz stereo WAVs of three sample formats by sox.
struct SpeechFiles {
  support::TempDir dir;
  std::filesystem::path s16 = dir / "speech16.wav", s24 = dir / "speech24.wav", f32 = dir / "speechf.wav";

  SpeechFiles() {
    const auto raw = dir / "raw.wav";
    EXPECT_EQ(run_tool("espeak-ng", {"-w", raw.string(), "testing the audio fixture"}).status, 0);
    for (const auto& [path, args] : std::vector<std::pair<std::filesystem::path, std::vector<std::string>>>{
             {s16, {"-b", "16"}}, {s24, {"-b", "24"}}, {f32, {"-e", "floating-point", "-b", "32"}}}) {
      std::vector<std::string> line{raw.string()};
      line.insert(line.end(), args.begin(), args.end());
      line.insert(line.end(), {path.string(), "rate", "48000", "channels", "2"});
      EXPECT_EQ(run_tool("sox", line).status, 0);
    }
  }
};

std::vector<float> read_mono(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<float> all(static_cast<std::size_t>(info.frames * info.channels));
  sf_read_float(file, all.data(), static_cast<sf_count_t>(all.size()));
  sf_close(file);
  return downmix_to_mono(all, static_cast<std::uint32_t>(info.channels));
}

void write_wav(const std::filesystem::path& path, int format, int rate, int channels, const std::vector<int>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
  sf_write_int(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

TEST(AudioFixture, DeliversTheFileInRealTimeAndLoops) {
  if (!have("espeak-ng") || !have("sox")) GTEST_SKIP() << "espeak-ng and sox make the fixture";
  SpeechFiles files;
  base::log::Capture capture;
  // No sound server answers: the fixture needs none.
  support::ScopedEnv no_server("PULSE_SERVER", "unix:" + (files.dir / "no-server").string());
  ASSERT_FALSE(device::default_host().devices());
  auto& no_server_host = device::default_host();
  auto outcome = open_microphone(no_server_host, {}, files.s16);
  ASSERT_TRUE(std::holds_alternative<Opened>(outcome));
  auto stream = std::move(std::get<Opened>(outcome).stream);
  EXPECT_EQ(stream->device_name(), "Audio fixture");
  EXPECT_EQ(stream->sample_rate(), 48000U);
  // Already open: kept.
  EXPECT_TRUE(std::holds_alternative<Keep>(open_microphone(no_server_host, {std::nullopt, std::nullopt, "Audio fixture", std::nullopt, false, true}, files.s16)));
  EXPECT_EQ(capture.find("TAVRIN_AUDIO_FIXTURE replaces the microphone").size(), 1U);

  const auto expected = read_mono(files.s16);
  std::vector<float> got;
  std::uint64_t last_end = 0;
  std::size_t chunks = 0;
  // The first 2 s of the feed, from the start of its first chunk, on the host clock.
  std::optional<std::uint64_t> until_ns;
  std::uint64_t worst_lag = 0;
  // The feed runs from the open; the chunks it queued while this test was still setting up are
  // due when the reading starts, so a chunk's lag counts from its end or from then, whichever is
  // later: the checks above take long on a busy machine, and that is no lag of the feed's.
  const std::uint64_t reading_from_ns = instant::host_now_ns();
  // Only a bound on a feed that never comes; the loop ends after 2 s of it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    auto next = stream->recv(std::chrono::milliseconds(50));
    const auto received_ns = instant::host_now_ns();
    if (!std::holds_alternative<MicrophoneChunk>(next)) continue;
    auto& chunk = std::get<MicrophoneChunk>(next);
    ASSERT_EQ(chunk.samples.size(), 480U);
    if (last_end != 0) {
      EXPECT_EQ(chunk.end_ns - last_end, 10'000'000ULL);
    }
    if (!until_ns) until_ns = chunk.end_ns - 10'000'000ULL + 2'000'000'000ULL;
    ASSERT_GE(received_ns, chunk.end_ns);  // real time: never ahead of the clock
    worst_lag = std::max(worst_lag, received_ns - std::max(chunk.end_ns, reading_from_ns));
    last_end = chunk.end_ns;
    if (chunk.end_ns > *until_ns) break;
    got.insert(got.end(), chunk.samples.begin(), chunk.samples.end());
    ++chunks;
  }
  EXPECT_LT(worst_lag, 250'000'000ULL);  // and never falling behind it
  EXPECT_NEAR(static_cast<double>(chunks), 200.0, 2.0);
  ASSERT_GT(got.size(), expected.size());  // played past its end: looped without a gap
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_FLOAT_EQ(got[i], expected[i % expected.size()]) << i;
}

// The first `count` chunks a fixture stream delivers, joined.
std::vector<float> first_chunks(const std::filesystem::path& path, std::size_t count) {
  auto stream = open_fixture(path);
  EXPECT_TRUE(stream) << path;
  std::vector<float> out;
  while (stream && out.size() < count * 480) {
    auto next = (*stream)->recv(std::chrono::seconds(1));
    if (!std::holds_alternative<MicrophoneChunk>(next)) {
      ADD_FAILURE() << "no chunk from " << path;
      break;
    }
    const auto& samples = std::get<MicrophoneChunk>(next).samples;
    out.insert(out.end(), samples.begin(), samples.end());
  }
  return out;
}

TEST(AudioFixture, SampleFormatsAgree) {
  if (!have("espeak-ng") || !have("sox")) GTEST_SKIP() << "espeak-ng and sox make the fixture";
  SpeechFiles files;
  const auto s16 = first_chunks(files.s16, 60);
  const auto s24 = first_chunks(files.s24, 60);
  const auto f32 = first_chunks(files.f32, 60);
  ASSERT_EQ(s24.size(), f32.size());
  ASSERT_GT(*std::max_element(f32.begin(), f32.end()), 0.05F);  // speech, not only the lead-in
  for (std::size_t i = 0; i < s24.size(); ++i) ASSERT_NEAR(s24[i], f32[i], 1e-4) << i;
  for (std::size_t i = 0; i < s16.size(); ++i) ASSERT_NEAR(s16[i], f32[i], 1e-3) << i;
  // A second open of the same file starts its own feed at the beginning.
  EXPECT_EQ(first_chunks(files.f32, 1), std::vector<float>(f32.begin(), f32.begin() + 480));
}

TEST(AudioFixture, IntegerScalingAndRefusals) {
  support::TempDir dir;
  // 16384 in 16 bits and 4194304 in 24 bits are both one half; libsndfile takes them left-justified.
  write_wav(dir / "half16.wav", SF_FORMAT_PCM_16, 8000, 1, std::vector<int>(800, 16384 << 16));
  write_wav(dir / "half24.wav", SF_FORMAT_PCM_24, 8000, 1, std::vector<int>(800, 4194304 << 8));
  for (const char* name : {"half16.wav", "half24.wav"}) {
    auto stream = open_fixture(dir / name);
    ASSERT_TRUE(stream) << name;
    auto chunk = (*stream)->recv(std::chrono::seconds(1));
    ASSERT_TRUE(std::holds_alternative<MicrophoneChunk>(chunk));
    EXPECT_EQ(std::get<MicrophoneChunk>(chunk).samples.size(), 80U);
    EXPECT_FLOAT_EQ(std::get<MicrophoneChunk>(chunk).samples[0], 0.5F) << name;
  }
  // The chunk is a hundredth of the file's own rate: 22.05 kHz plays slightly fast.
  for (const auto& [rate, length] : {std::pair{44100, 441U}, std::pair{22050, 220U}}) {
    const auto path = dir / ("rate" + std::to_string(rate) + ".wav");
    write_wav(path, SF_FORMAT_PCM_16, rate, 2, std::vector<int>(std::size_t(rate), 0));
    auto stream = open_fixture(path);
    ASSERT_TRUE(stream) << rate;
    EXPECT_EQ((*stream)->sample_rate(), std::uint32_t(rate));
    auto chunk = (*stream)->recv(std::chrono::seconds(1));
    ASSERT_TRUE(std::holds_alternative<MicrophoneChunk>(chunk));
    EXPECT_EQ(std::get<MicrophoneChunk>(chunk).samples.size(), length) << rate;
  }
  write_wav(dir / "short.wav", SF_FORMAT_PCM_16, 48000, 1, std::vector<int>(240, 0));  // 5 ms
  write_wav(dir / "slow.wav", SF_FORMAT_PCM_16, 50, 1, std::vector<int>(500, 0));     // 50 Hz
  write_wav(dir / "empty.wav", SF_FORMAT_PCM_16, 48000, 1, {});
  for (const char* name : {"short.wav", "slow.wav", "empty.wav"}) {
    auto refused = open_fixture(dir / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message(), "the audio fixture " + (dir / name).string() + " holds no audio");
  }
  auto missing = open_fixture(dir / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "could not open the audio fixture " + (dir / "missing.wav").string());
}


// Raw little-endian samples made into a WAV by sox, so the loader reads sox's own headers.
std::filesystem::path sox_wav(const support::TempDir& dir, const std::string& name, const std::string& raw,
                              std::vector<std::string> encoding) {
  const auto raw_path = dir / (name + ".raw");
  support::write_file(raw_path, raw);
  std::vector<std::string> args{"-t", "raw", "-r", "16000"};
  args.insert(args.end(), encoding.begin(), encoding.end());
  const auto path = dir / (name + ".wav");
  args.insert(args.end(), {raw_path.string(), path.string()});
  EXPECT_EQ(run_tool("sox", args).status, 0) << name;
  return path;
}

std::string le(std::int64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
  return out;
}

// Where a chunk's body starts in a WAV's bytes.
std::size_t chunk_body(const std::string& bytes, const char* id) {
  const auto at = bytes.find(id, 12);
  EXPECT_NE(at, std::string::npos) << id;
  return at + 8;
}

TEST(MonoWav, ScalesMixesAndRefuses) {
  if (!have("sox")) GTEST_SKIP() << "sox makes the files";
  support::TempDir dir;
  const auto stereo16 = sox_wav(dir, "stereo16", le(16384, 2) + le(-16384, 2) + le(32767, 2) + le(32767, 2),
                                {"-e", "signed", "-b", "16", "-c", "2"});
  auto loaded = load_wav_mono(stereo16);
  ASSERT_TRUE(loaded) << loaded.error().alternate();
  EXPECT_EQ(loaded->sample_rate, 16000U);
  ASSERT_EQ(loaded->samples.size(), 2U);
  EXPECT_EQ(loaded->samples[0], 0.0F);
  EXPECT_FLOAT_EQ(loaded->samples[1], 32767.0F / 32768.0F);

  const auto mono24 = sox_wav(dir, "mono24", le(1, 3) + le(-8388608, 3) + le(4194304, 3) + le(8388607, 3),
                              {"-e", "signed", "-b", "24", "-c", "1"});
  loaded = load_wav_mono(mono24);
  ASSERT_TRUE(loaded) << loaded.error().alternate();
  EXPECT_EQ(loaded->samples, (std::vector<float>{1.0F / 8388608.0F, -1.0F, 0.5F, 8388607.0F / 8388608.0F}));

  // 32-bit floats pass as they are; 8-bit (unsigned in WAV) and 32-bit integers scale by their width.
  const auto float32 = sox_wav(dir, "float32", std::string("\x00\x00\x40\x3f", 4) + std::string("\x00\x00\x80\xbe", 4),
                               {"-e", "floating-point", "-b", "32", "-c", "1"});
  loaded = load_wav_mono(float32);
  ASSERT_TRUE(loaded) << loaded.error().alternate();
  EXPECT_EQ(loaded->samples, (std::vector<float>{0.75F, -0.25F}));
  const auto int8 = sox_wav(dir, "int8", std::string("\xc0\x00", 2), {"-e", "unsigned", "-b", "8", "-c", "1"});
  loaded = load_wav_mono(int8);
  ASSERT_TRUE(loaded) << loaded.error().alternate();
  EXPECT_EQ(loaded->samples, (std::vector<float>{0.5F, -1.0F}));
  const auto int32 = sox_wav(dir, "int32", le(1073741824, 4), {"-e", "signed", "-b", "32", "-c", "1"});
  loaded = load_wav_mono(int32);
  ASSERT_TRUE(loaded) << loaded.error().alternate();
  EXPECT_EQ(loaded->samples, (std::vector<float>{0.5F}));

  // A stereo file cut inside its second frame (three samples): the half frame is dropped.
  std::string bytes = support::read_file(stereo16);
  support::write_file(dir / "odd.wav", bytes.substr(0, bytes.size() - 2));
  loaded = load_wav_mono(dir / "odd.wav");
  ASSERT_TRUE(loaded) << loaded.error().alternate();
  EXPECT_EQ(loaded->samples, std::vector<float>{0.0F});

  const auto float64 = sox_wav(dir, "float64", std::string(8, '\0'), {"-e", "floating-point", "-b", "64", "-c", "1"});
  // A 12-bit file: libsndfile opens it as 16-bit, the fmt chunk says 12.
  bytes = support::read_file(stereo16);
  bytes.replace(chunk_body(bytes, "fmt ") + 14, 2, le(12, 2));
  support::write_file(dir / "int12.wav", bytes);
  const std::pair<std::filesystem::path, std::string> refused[] = {
      {float64, "Unsupported WAV format (Float, 64 bits) in " + float64.string()},
      {dir / "int12.wav", "Unsupported WAV format (Int, 12 bits) in " + (dir / "int12.wav").string()},
      {dir / "missing.wav", "Failed to read " + (dir / "missing.wav").string() + ": No such file or directory"},
  };
  for (const auto& [path, message] : refused) {
    loaded = load_wav_mono(path);
    ASSERT_FALSE(loaded) << path;
    EXPECT_EQ(loaded.error().alternate(), message);
  }
  support::write_file(dir / "text.wav", "not audio at all");
  loaded = load_wav_mono(dir / "text.wav");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().alternate().starts_with("Failed to read " + (dir / "text.wav").string() + ": "))
      << loaded.error().alternate();
}

TEST(MonoWav, ADamagedHeaderNeverSizesTheSamples) {
  if (!have("sox")) GTEST_SKIP() << "sox makes the files";
  support::TempDir dir;
  // 1000 frames of 8 bits whose header then claims 2^31 of them.
  const auto path = sox_wav(dir, "damaged", std::string(1000, '\x80'), {"-e", "unsigned", "-b", "8", "-c", "1"});
  std::string bytes = support::read_file(path);
  bytes.replace(chunk_body(bytes, "data") - 4, 4, le(std::int64_t{1} << 31, 4));
  support::write_file(path, bytes);
  const auto loaded = load_wav_mono(path);
  // What the file holds, or the reader's error; never an allocation of the claim.
  if (loaded) {
    EXPECT_EQ(loaded->samples, std::vector<float>(1000, 0.0F));
  } else {
    EXPECT_FALSE(loaded.error().alternate().empty());
  }
}

}  // namespace
}  // namespace tavrin::audio::fixture
