// The external microphone writer fed through its feed at 48 kHz: audio placed on the anchor's
// axis, late audio and silences turned into gaps, the tail padded or cut at the stop, the sample
// scale, a file in the way and the size limit of a WAV.

#include <gtest/gtest.h>

#include <fstream>

#include <base/wav.hpp>

#include "capture_core/external_audio.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace capture_core::external_audio {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kMs = 1'000'000;  // host ticks are nanoseconds here

// Audio ending at `to` ms after the anchor and lasting to − from ms, or a silence from … to.
struct Step {
  bool audio = true;
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
};

std::vector<std::int16_t> samples_of(const std::filesystem::path& path) {
  auto reader = base::wav::Reader::open(path);
  EXPECT_TRUE(reader) << (reader ? "" : reader.error().alternate());
  if (!reader) return {};
  EXPECT_EQ(reader->sample_rate(), 48'000U);
  EXPECT_EQ(reader->channels(), 1U);
  std::vector<std::int16_t> out(reader->frames());
  auto read = reader->read(out);
  EXPECT_TRUE(read);
  return out;
}

class ExternalAudio : public ::testing::Test {
 protected:
  // Starts a writer whose anchor is now, posts the steps, stops at `stop_ms` and finishes.
  std::expected<ExternalAudioSummary, std::string> record(const std::vector<Step>& steps, std::uint64_t stop_ms,
                                                          bool catches_up = true, ExternalAudioConfig config = {},
                                                          std::uint64_t limit = ExternalAudioWriter::riff_data_limit) {
    auto started = ExternalAudioWriter::start(path_, time::HostTime::now(), config, limit);
    EXPECT_TRUE(started) << (started ? "" : started.error().message());
    if (!started) return std::unexpected(std::string("not started"));
    auto& [writer, feed] = *started;
    anchor_ = feed->anchor().ticks();
    for (const auto& step : steps) {
      const auto at = [&](std::int64_t ms) { return std::uint64_t(std::int64_t(anchor_) + ms * std::int64_t(kMs)); };
      if (step.audio) {
        std::vector<float> samples(std::size_t((step.to_ms - step.from_ms) * 48), 0.5F);
        EXPECT_TRUE(feed->post(Audio{std::move(samples), at(step.to_ms)}));
      } else {
        EXPECT_TRUE(feed->post(Silence{at(step.from_ms), at(step.to_ms)}));
      }
    }
    writer->stop_time().store(anchor_ + stop_ms * kMs);
    if (catches_up) feed->advance(anchor_ + stop_ms * kMs);
    return support::as_text(writer->finish());
  }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps_ms(const ExternalAudioSummary& summary) const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& gap : summary.gaps) out.emplace_back((gap.start_ns - anchor_) / kMs, (gap.end_ns - anchor_) / kMs);
    return out;
  }

  support::TempDir dir_;
  std::filesystem::path path_ = dir_ / "mic.wav";
  std::uint64_t anchor_ = 0;
};

TEST_F(ExternalAudio, DeliveriesArePlacedOnTheAnchorsAxisWithTheirGaps) {
  using Gaps = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t stop_ms;
    Gaps gaps;
    std::size_t first_silent = 0;  // where the written audio ends (samples), or 0 to skip
  } cases[] = {
      {"audio stops 2 s before the stop", {{true, 0, 1000}}, 3000, {{1000, 3000}}, 48'000},
      {"audio stops 30 ms before the stop", {{true, 0, 1000}}, 1030, {}, 48'000},
      {"40 ms between deliveries", {{true, 0, 500}, {true, 540, 1000}}, 1000, {}},
      {"60 ms between deliveries", {{true, 0, 500}, {true, 560, 1000}}, 1000, {{500, 560}}},
      {"a gap touching a silence is merged", {{true, 0, 500}, {false, 500, 560}, {true, 700, 1000}}, 1000, {{500, 700}}},
      {"a short silence is ignored", {{true, 0, 500}, {false, 500, 540}, {true, 540, 1000}}, 1000, {}},
      {"a first delivery before the anchor starts the file", {{true, -500, 500}}, 1000, {}, 48'000},
      {"no delivery at all", {}, 1000, {{0, 1000}}},
      {"audio after the stop is cut and the gaps clipped", {{true, 0, 500}, {true, 1500, 2000}}, 1000, {{500, 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    const auto summary = record(c.steps, c.stop_ms);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_FALSE(summary->error);
    EXPECT_EQ(summary->sample_rate, 48'000U);
    EXPECT_EQ(summary->samples, c.stop_ms * 48);  // the file ends exactly at the stop
    EXPECT_EQ(gaps_ms(*summary), c.gaps);
    const auto samples = samples_of(path_);
    ASSERT_EQ(samples.size(), summary->samples);
    if (c.first_silent) {
      EXPECT_EQ(samples.front(), 16384);  // 0.5 × 32767, rounded half away from zero
      EXPECT_EQ(samples[c.first_silent - 1], 16384);
      if (c.first_silent < samples.size()) {
        EXPECT_EQ(samples[c.first_silent], 0);
      }
    }
  }
}

TEST_F(ExternalAudio, APosterThatNeverCatchesUpIsPaddedAfterTheDrainTimeout) {
  ExternalAudioConfig config;
  config.drain_timeout = 300ms;
  const auto began = std::chrono::steady_clock::now();
  const auto summary = record({{true, 0, 200}}, 1000, false, config);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
  EXPECT_EQ(summary->samples, 48'000U);
  EXPECT_EQ(gaps_ms(*summary), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{200, 1000}}));
}

TEST_F(ExternalAudio, SamplesAreScaledBy32767AndRoundedHalfAwayFromZero) {
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {{1.0F, 32767}, {-1.0F, -32767}, {2.0F, 32767}, {-3.0F, -32767}, {0.0F, 0}, {0.5F, 16384}, {-0.5F, -16384}};
  for (const auto& c : cases) EXPECT_EQ(pcm16(c.in), c.out) << c.in;
}

TEST_F(ExternalAudio, StartRefusesAFileInTheWayAndARateOfZero) {
  std::ofstream(path_) << "keep";
  auto started = ExternalAudioWriter::start(path_, time::HostTime::now(), {});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().message().find("File exists"), std::string::npos) << started.error().message();
  std::ifstream in(path_);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

  ExternalAudioConfig zero;
  zero.sample_rate = 0;
  auto refused = ExternalAudioWriter::start(dir_ / "other.wav", time::HostTime::now(), zero);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "sample rate must be greater than zero");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "other.wav"));
}

// A WAV's header cannot count past 4 GiB: the writer stops before, and the file stays valid.
TEST_F(ExternalAudio, AWriterAtTheSizeLimitEndsWithAValidWavAndAnError) {
  const auto summary = record({{true, 0, 1000}}, 1000, true, {}, 2000);
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_TRUE(summary->error);
  EXPECT_EQ(*summary->error, "the WAV reached its 4 GiB size limit");
  EXPECT_EQ(summary->samples, 1000U);
  EXPECT_EQ(samples_of(path_).size(), 1000U);
}

// The session lists the file and reports the writer's error as a problem of the recording.
TEST_F(ExternalAudio, TheSessionReportsAWriterPushedPastTheLimit) {
  const time::HostTime anchor = time::HostTime::now();
  auto started = ExternalAudioWriter::start(path_, anchor, {}, 2000);
  ASSERT_TRUE(started);
  manifest::FileNames files;
  files.microphone = "mic.wav";
  auto active = std::make_unique<session::Active>(dir_.path(), files, anchor);
  active->external_microphone = started->first;
  std::vector<float> second(48'000, 0.25F);
  ASSERT_TRUE(started->second->post(Audio{std::move(second), anchor.ticks() + 1000 * kMs}));
  const auto finished = session::Active::finish(std::move(active), time::HostTime(anchor.ticks() + 1000 * kMs), false);
  EXPECT_EQ(finished.problems, (std::vector<std::string>{"microphone audio: the WAV reached its 4 GiB size limit"}));
  ASSERT_EQ(finished.manifest.files.size(), 1U);
  EXPECT_EQ(finished.manifest.files[0].name, "mic.wav");
  EXPECT_EQ(samples_of(path_).size(), 1000U);
}

TEST_F(ExternalAudio, ASecondFinishIsRefused) {
  auto started = ExternalAudioWriter::start(path_, time::HostTime::now(), {});
  ASSERT_TRUE(started);
  started->first->stop_time().store(started->second->anchor().ticks() + 10 * kMs);
  started->second->advance(started->second->anchor().ticks() + 10 * kMs);
  ASSERT_TRUE(started->first->finish());
  EXPECT_EQ(started->first->finish().error().message(), "the external audio writer already finished");
}

}  // namespace
}  // namespace capture_core::external_audio
