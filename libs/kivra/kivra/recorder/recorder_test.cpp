#include "kivra/recorder/shared.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <thread>

#include "base/file.hpp"
#include "kivra/recorder/recorder.hpp"
#include "support/temp_dir.hpp"

namespace kivra::recorder {
namespace {

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return v;
}
std::int16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

TEST(HeadlessRecorder, ATestToneEndingAtTwoSecondsWritesItsWavOnVirtualFrames) {
  support::TempDir dir;
  const auto path = dir.path() / "tone.wav";
  headless_reset();
  auto recorder = start(path, 48'000, HeadlessInput::TestTone{}, 2.0, true);
  int woken = 0;
  recorder->set_waker([&] { ++woken; });
  const std::uint64_t revision = recorder->state.revision;
  for (int i = 1; i <= 121; ++i) headless_frame(i / 60.0);
  const auto bytes = base::file::read_file(path);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 192'044U);
  EXPECT_EQ(bytes->substr(0, 4), "RIFF");
  EXPECT_EQ(le32(*bytes, 4), 192'036U);
  EXPECT_EQ(bytes->substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(*bytes, 24), 48'000U);
  EXPECT_EQ(le32(*bytes, 28), 96'000U);
  EXPECT_EQ(le32(*bytes, 40), 192'000U) << "96,000 frames";
  EXPECT_EQ(le16(*bytes, 44), 0) << "the tone's first sample";
  EXPECT_EQ(recorder->state.status, (Status{Status::Kind::interrupted, "the microphone went away"}));
  EXPECT_EQ(recorder->state.revision, revision + 1);
  EXPECT_EQ(recorder->meters(), (std::pair{-160.0F, -160.0F}));
  EXPECT_EQ(woken, 1);
  ASSERT_TRUE(recorder->state.written);
  EXPECT_EQ(recorder->state.written->seconds, 2.0);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~[] { const mode_t m = ::umask(0); ::umask(m); return m; }());
}

TEST(HeadlessRecorder, ChunksAndTheTenSecondCatchUp) {
  support::TempDir dir;
  struct Case {
    std::uint32_t rate;
    double time;
    std::uint64_t position;
    std::uint64_t metered;
  };
  const Case cases[] = {
      {48'000, 0.015, 480, 480},           // one 10-ms chunk of 480 samples
      {50, 0.1, 5, 5},                     // chunks of one sample
      {48'000, 60, 2'880'000, 480'000},    // only the last 10 s are metered
  };
  for (const auto& c : cases) {
    headless_reset();
    auto recorder = start(dir.path() / "c.wav", c.rate, HeadlessInput::Sine{440, 0.5}, std::nullopt, true);
    headless_frame(c.time);
    EXPECT_EQ(recorder->state.position, c.position) << c.rate << " " << c.time;
    EXPECT_EQ(recorder->state.metered, c.metered) << c.rate << " " << c.time;
    EXPECT_GT(recorder->meters().second, -160.0F);
  }
}

TEST(HeadlessRecorder, TheWavWriter) {
  support::TempDir dir;
  auto clip = std::make_shared<const std::vector<float>>(std::vector<float>{1.0F, -1.0F, 2.0F, NAN, 0.5F});
  const auto path = dir.path() / "clip.wav";
  ASSERT_TRUE(write_wav(path, HeadlessInput::Clip{clip}, 8'000, 6));
  const auto bytes = *base::file::read_file(path);
  ASSERT_EQ(bytes.size(), 44U + 12U);
  // Rounded as every writer of 16-bit audio rounds: 0.5 gives 16384 (16383.5, half away from zero).
  const std::int16_t expected[] = {32767, -32767, 32767, 0, 16384, 32767};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(le16(bytes, 44 + 2 * i), expected[i]) << i;

  const auto huge = dir.path() / "huge.wav";
  EXPECT_EQ(write_wav(huge, HeadlessInput::Silence{}, 48'000, std::uint64_t{1} << 31),
            std::unexpected(std::string("the recording is too long for a WAV file")));
  EXPECT_FALSE(std::filesystem::exists(huge));

  const auto unwritable = dir.path() / "missing" / "r.wav";
  headless_reset();
  auto recorder = start(unwritable, 100, HeadlessInput::Silence{}, 0.5, true);
  headless_frame(1);
  EXPECT_EQ(recorder->state.status,
            (Status{Status::Kind::failed, "couldn't write " + unwritable.string() + ": No such file or directory"}));
}

TEST(HeadlessRecorder, ThePeakMeterDecaysTwentyDecibelsASecond) {
  Meters meters;
  const std::vector<float> loud(480, 0.1F);
  const std::vector<float> silent(480, 0.0F);
  meters.meter(loud, 48'000);
  EXPECT_NEAR(meters.peak_db, -20, 1e-6);
  for (int i = 0; i < 100; ++i) meters.meter(silent, 48'000);
  EXPECT_NEAR(meters.peak_db, -40, 1e-6);
  for (int i = 0; i < 600; ++i) meters.meter(silent, 48'000);
  EXPECT_EQ(meters.levels().second, -160.0F) << "within 7 s";
}

TEST(HeadlessRecorder, StoppingTheCaptureThread) {
  auto [gone, gone_receiver] = base::unbounded_channel<StopCommand>();
  { auto dropped = std::move(gone_receiver); }
  EXPECT_EQ(request_stop(gone), std::unexpected(std::string("the recording already ended")));

  auto [silent, silent_receiver] = base::unbounded_channel<StopCommand>();
  EXPECT_EQ(request_stop(silent, std::chrono::milliseconds(10)), std::unexpected(std::string("the recorder didn't stop")));

  auto [answering, commands] = base::unbounded_channel<StopCommand>();
  std::jthread thread([commands = std::move(commands)]() mutable {
    if (auto command = commands.recv()) (void)command->reply.send(StopReply{});
  });
  EXPECT_TRUE(request_stop(answering, std::chrono::seconds(30)));
}

TEST(HeadlessRecorder, ADroppedRecorderWritesWhatItRecorded) {
  support::TempDir dir;
  const auto path = dir.path() / "dropped.wav";
  headless_reset();
  auto recorder = start(path, 100, HeadlessInput::Silence{}, 5.0, true);
  headless_frame(1.0);
  recorder.reset();
  const auto bytes = base::file::read_file(path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 44U + 200U);
}

}  // namespace
}  // namespace kivra::recorder
