// Host ticks and nanoseconds under several timebases, the error texts, and the manifest's
// smaller rules: the start time's text and the optional keys of a source entry.

#include <gtest/gtest.h>

#include <limits>

#include <base/json_value.hpp>

#include "capture_core/error.hpp"
#include "capture_core/manifest.hpp"
#include "capture_core/time.hpp"

namespace capture_core {
namespace {

using time::HostTime;
using time::Timebase;

class Timebases : public ::testing::Test {
 protected:
  void TearDown() override { time::set_timebase_for_testing({1, 1}); }
};

TEST_F(Timebases, ConvertBothWaysWithTruncationAndSaturation) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    Timebase base;
    std::uint64_t ticks;
    std::uint64_t nanos;        // ticks → nanos
    std::uint64_t from_nanos;   // what converting `nanos` back gives
  };
  for (const auto& c : std::vector<Case>{{{1, 1}, 0, 0, 0},
                                         {{125, 3}, 0, 0, 0},
                                         {{125, 3}, 24, 1000, 24},
                                         {{125, 3}, max, max, max / 125 * 3 + (max % 125) * 3 / 125},
                                         {{0, 0}, 12345, 12345, 12345},
                                         {{0, 7}, 99, 99, 99},
                                         {{1, 1}, max, max, max}}) {
    time::set_timebase_for_testing(c.base);
    SCOPED_TRACE(std::to_string(c.base.numerator) + "/" + std::to_string(c.base.denominator));
    EXPECT_EQ(HostTime(c.ticks).as_nanos(), c.nanos);
    EXPECT_EQ(HostTime::from_nanos(c.nanos).ticks(), c.from_nanos);
  }
  time::set_timebase_for_testing({125, 3});
  EXPECT_EQ(HostTime::from_nanos(1).ticks(), 0U);
  time::set_timebase_for_testing({3, 125});
  EXPECT_EQ(HostTime::from_nanos(max).ticks(), max);
}

TEST(HostClock, ReadsTheMonotonicClockInNanoseconds) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t before = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U + now.tv_nsec;
  const HostTime read = HostTime::now();
  EXPECT_GE(read.ticks(), before);
  EXPECT_LT(read.ticks() - before, 60'000'000'000U);
  EXPECT_EQ(read.as_nanos(), read.ticks());
}

TEST(CaptureErrors, PrintTheirFixedTexts) {
  using error::Error;
  using error::Kind;
  const std::vector<std::pair<Error, std::string>> cases = {
      {Error(Kind::ScreenCaptureAccess, "x"), "screen capture access failed: x"},
      {Error::source_unavailable(Window{42}), "capture source is no longer available: Window(42)"},
      {Error::source_unavailable(Display{3}), "capture source is no longer available: Display(3)"},
      {Error::source_unavailable(Region{1, {0, 0, 640, 480}}),
       "capture source is no longer available: Region { display: 1, rect: Rect { x: 0.0, y: 0.0, width: 640.0, height: 480.0 } }"},
      {Error(Kind::InvalidDimensions), "capture source has invalid dimensions"},
      {Error::region_off_display({10, 20, 0.5, 2}),
       "capture region is not on its display: Rect { x: 10.0, y: 20.0, width: 0.5, height: 2.0 }"},
      {Error(Kind::InvalidFrameRate), "frame rate must be greater than zero"},
      {Error(Kind::NoSources), "at least one capture source is required"},
      {Error(Kind::DuplicateSources), "capture sources must be unique"},
      {Error(Kind::InvalidFileNames, "x"), "invalid file names: x"},
      {Error(Kind::ExclusionFilter, "x"), "cannot build the exclusion filter: x"},
      {Error(Kind::MicrophoneUnavailable, "x"), "microphone is not available: x"},
      {Error(Kind::PrepareOutput, "x"), "failed to prepare recording output: x"},
      {Error(Kind::CreateRecordingOutput), "failed to create a ScreenCaptureKit recording output"},
      {Error(Kind::ConfigureOutput, "x"), "failed to configure recording output: x"},
      {Error(Kind::ConfigureStream, "x"), "failed to configure capture stream: x"},
      {Error(Kind::StartFailed, "x"), "failed to start recording: x"},
      {Error(Kind::RecordingFailed, "x"), "recording failed: x"},
      {Error(Kind::StreamStopped, "x"), "capture stream stopped: x"},
      {Error(Kind::StopFailed, "x"), "failed to stop recording: x"},
      {Error(Kind::FinalizationTimedOut), "timed out waiting for recording finalization"},
      {Error(Kind::ScreenshotFailed, "x"), "screenshot failed: x"},
      {Error(Kind::FinishingLost), "the finishing thread ended without a result"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
  EXPECT_EQ(debug_text(Rect{-1.5, 1e21, 0.1, 3}), "Rect { x: -1.5, y: 1e+21, width: 0.1, height: 3.0 }");
}

TEST(ManifestText, StartTimesInUtcWithMilliseconds) {
  using std::chrono::system_clock;
  const auto at = [](std::int64_t ms) { return system_clock::time_point(std::chrono::milliseconds(ms)); };
  EXPECT_EQ(manifest::started_at_text(at(0)), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(manifest::started_at_text(at(951'782'400'000 + 45'296'789)), "2000-02-29T12:34:56.789Z");
  EXPECT_EQ(manifest::started_at_text(at(4'107'542'400'000)), "2100-03-01T00:00:00.000Z");
  EXPECT_EQ(manifest::started_at_text(at(4'107'542'399'999)), "2100-02-28T23:59:59.999Z");
  EXPECT_EQ(manifest::started_at_text(at(-1)), std::nullopt);
}

TEST(ManifestText, OptionalKeysAreLeftOutAndOddFloatsAreNull) {
  manifest::SessionManifest written;
  manifest::SourceEntry window;
  window.source = Window{9};
  window.file = "w.mp4";
  window.frame = {0, 0, std::nan(""), 1.25};
  written.sources.push_back(window);
  written.markers.push_back({7, "here"});
  written.files.push_back({"t.json", manifest::TranscriptFile{}, std::nullopt});
  const auto json = manifest::manifest_json(written);
  EXPECT_FALSE(json.contains("started_at"));
  EXPECT_EQ(json["markers"].dump(), R"([{"host_ns":7,"label":"here"}])");
  const auto& entry = json["sources"][0];
  EXPECT_FALSE(entry.contains("label") || entry.contains("scale") || entry.contains("error"));
  EXPECT_EQ(entry["source"].dump(), R"({"kind":"window","id":9})");
  EXPECT_EQ(entry["frame"].dump(), R"({"x":0.0,"y":0.0,"width":null,"height":1.25})");
  EXPECT_EQ(json["files"][0].dump(), R"({"name":"t.json","kind":{"type":"transcript"}})");
}

}  // namespace
}  // namespace capture_core
