#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "base/log.hpp"
#include "meeting/storage.hpp"
#include "meeting/tracks.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

AudioChunk chunk(MeetingSource source, std::uint32_t rate, std::vector<float> samples, std::uint64_t arrival_us) {
  AudioChunk c;
  c.source = source;
  c.sample_rate = rate;
  c.samples = std::move(samples);
  c.arrival_us = arrival_us;
  return c;
}

// The 16-bit samples after the 44-byte header.
std::vector<std::int16_t> pcm_of(const fs::path& path) {
  const std::string bytes = support::read_file(path);
  std::vector<std::int16_t> out;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
  }
  return out;
}

base::Result<std::pair<TrackManifest, TrackManifest>> write_all(const fs::path& folder, std::vector<AudioChunk> chunks) {
  auto [tx, rx] = base::unbounded_channel<AudioChunk>();
  for (auto& c : chunks) (void)tx.send(std::move(c));
  { auto drop = std::move(tx); }
  return write_tracks(folder, rx);
}

TEST(TrackFiles, PausesOfASecondOrMoreArePaddedOnce) {
  struct Case {
    const char* name;
    std::uint64_t pause_ms;
    std::size_t gaps;
  };
  const Case cases[] = {{"1.2 s", 1200, 1}, {"1.0 s", 1000, 1}, {"0.999 s", 999, 0}, {"0.9 s", 900, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir temp;
    base::log::Capture capture;
    // 1 ms of audio, then a pause of `pause_ms`, then a second of audio that arrives as it ends.
    const auto tracks = write_all(temp.path(), {chunk(MeetingSource::microphone, 16000, std::vector<float>(16, 0.5f), 0),
                                                chunk(MeetingSource::microphone, 16000, std::vector<float>(16000, 0.5f),
                                                      (1 + c.pause_ms + 1000) * 1000)});
    ASSERT_TRUE(tracks.has_value()) << tracks.error().alternate();
    const TrackManifest& mic = tracks->second;
    ASSERT_EQ(mic.gaps.size(), c.gaps);
    EXPECT_EQ(capture.find("meeting source resumed after a gap; padding silence").size(), c.gaps);
    const std::uint64_t padded = c.gaps ? c.pause_ms * 16 : 0;
    EXPECT_EQ(mic.samples, 16016 + padded);
    const auto pcm = pcm_of(temp / "microphone.wav");
    ASSERT_EQ(pcm.size(), mic.samples);
    if (c.gaps) {
      EXPECT_EQ(mic.gaps[0].start_ms, 1u);
      EXPECT_EQ(mic.gaps[0].duration_ms, c.pause_ms);
      EXPECT_EQ(capture.find("meeting source resumed after a gap; padding silence")[0].field("source"), "Microphone");
      EXPECT_EQ(pcm[15], 16384);
      for (std::size_t i = 16; i < 16 + padded; ++i) ASSERT_EQ(pcm[i], 0) << i;
      EXPECT_EQ(pcm[16 + padded], 16384);
    }
  }
}

// A recorder killed mid-meeting never finishes its files: what their headers say by then is all
// that most readers play.
TEST(TrackFiles, TheHeaderOfATrackBeingWrittenLagsItByASecondAtMost) {
  support::TempDir temp;
  auto [tx, rx] = base::unbounded_channel<AudioChunk>();
  std::jthread writer([&, rx = std::move(rx)]() mutable { (void)write_tracks(temp.path(), rx); });
  // 5.5 s of microphone audio in 20 ms chunks, as a capture thread sends it.
  for (std::uint64_t i = 0; i < 275; ++i) {
    (void)tx.send(chunk(MeetingSource::microphone, 16000, std::vector<float>(320, 0.25f), (i + 1) * 20'000));
  }
  const fs::path path = temp / "microphone.wav";
  const auto declared = [&]() -> std::uint64_t {
    auto reader = base::wav::Reader::open(path);
    return reader ? reader->declared_data_bytes() / 2 : 0;
  };
  // Once the writer has taken the chunks, the header declares every whole second of them. Each
  // second goes to the file before the header counts it, so a reader may find the file a second
  // ahead of its header for a moment: the header itself is waited for. A writer that keeps more
  // than a second back never gets there while the track stays open.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && declared() < 275u * 320 - 16000) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(declared(), 275u * 320 - 16000);
  { auto drop = std::move(tx); }
  writer.join();
  EXPECT_EQ(declared(), 275u * 320);
}

TEST(TrackFiles, SamplesBecomeSixteenBitsAndASilentTrackIsEmpty) {
  support::TempDir temp;
  const float inf = std::numeric_limits<float>::infinity();
  const auto tracks = write_all(
      temp.path(), {chunk(MeetingSource::system, 48000, {1.0f, -1.0f, 0.5f, std::nanf(""), inf, -inf, 2.0f, -0.25f}, 5)});
  ASSERT_TRUE(tracks.has_value());
  EXPECT_EQ(pcm_of(temp / "system.wav"), (std::vector<std::int16_t>{32767, -32767, 16384, 0, 0, 0, 32767, -8192}));
  EXPECT_EQ(tracks->first.sample_rate, 48000u);
  EXPECT_EQ(tracks->first.first_arrival_us, 5u);
  // Nothing from the microphone: an empty 16 kHz file, no rate in its record.
  EXPECT_EQ(tracks->second.samples, 0u);
  EXPECT_FALSE(tracks->second.sample_rate.has_value());
  const std::string empty = support::read_file(temp / "microphone.wav");
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(empty.substr(0, 4), "RIFF");
  EXPECT_EQ(static_cast<std::uint8_t>(empty[24]) | (static_cast<std::uint8_t>(empty[25]) << 8), 16000);
}

TEST(TrackFiles, RateChangeEndsTheWriter) {
  support::TempDir temp;
  const auto tracks = write_all(temp.path(), {chunk(MeetingSource::microphone, 48000, std::vector<float>(480), 0),
                                              chunk(MeetingSource::microphone, 44100, std::vector<float>(441), 10'000)});
  ASSERT_FALSE(tracks.has_value());
  EXPECT_EQ(tracks.error().message(), "microphone.wav sample rate changed from 48000 to 44100");
}

TEST(DiskWatch, MeasuresOnceAMinuteStopsAndWarnsOnce) {
  base::ManualClock clock;
  std::uint64_t free = 1'999'999'999;
  int asked = 0;
  storage::DiskWatch watch(clock, [&](const fs::path&) -> std::optional<std::uint64_t> {
    ++asked;
    return free;
  });
  base::log::Capture capture;
  auto verdict = watch.check("/m");
  EXPECT_FALSE(verdict.stop);
  EXPECT_TRUE(watch.low());
  const auto warnings = capture.find("the disk holding the meetings is running low");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("free_mb"), "1999");
  EXPECT_EQ(warnings[0].target, "tavrin::meeting::storage");
  clock.advance(30s);
  free = 100;
  EXPECT_FALSE(watch.check("/m").stop);  // not measured again yet
  EXPECT_EQ(asked, 1);
  clock.advance(30s);
  free = 2'000'000'000;
  EXPECT_FALSE(watch.check("/m").stop);
  EXPECT_FALSE(watch.low());
  clock.advance(60s);
  free = 500'000'000;
  EXPECT_FALSE(watch.check("/m").stop);
  EXPECT_TRUE(watch.low());
  EXPECT_EQ(capture.find("the disk holding the meetings is running low").size(), 1u);  // once per watch
  clock.advance(60s);
  free = 499'999'999;
  verdict = watch.check("/m");
  EXPECT_TRUE(verdict.stop);
  EXPECT_EQ(verdict.available, 499'999'999u);
  EXPECT_FALSE(watch.low());

  storage::DiskWatch unaskable(clock, [](const fs::path&) { return std::optional<std::uint64_t>(); });
  EXPECT_FALSE(unaskable.check("/m").stop);
  EXPECT_TRUE(storage::available_bytes(fs::temp_directory_path()).has_value());
  EXPECT_FALSE(storage::available_bytes("/no/such/folder").has_value());
}

}  // namespace
}  // namespace tavrin::meeting
