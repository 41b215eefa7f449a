#include "marvex_capture/finish.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "base/file.hpp"
#include "marvex_capture/audio.hpp"
#include "marvex_capture/test_sink.hpp"
#include "marvex_capture/transcribe.hpp"
#include "support/temp_dir.hpp"

namespace marvex_capture::pipeline {
namespace {

namespace fs = std::filesystem;
using model::RgbaFrame;

RgbaFrame frame_at(std::uint64_t t, std::uint32_t width = 4, std::uint32_t height = 2, std::uint8_t shade = 0) {
  RgbaFrame frame{.t = t, .width = width, .height = height};
  frame.rgba.assign(std::size_t{width} * height * 4, shade);
  for (std::size_t i = 3; i < frame.rgba.size(); i += 4) frame.rgba[i] = 255;
  return frame;
}

KeyframePair pair_at(std::uint64_t t) { return {model::Keyframe{.t = t}, frame_at(t)}; }

TEST(FinishKeyframeCount, GrowsEveryTwentySecondsPastForty) {
  const std::pair<std::uint64_t, std::size_t> cases[] = {
      {0, 6}, {39'999, 6}, {40'000, 7}, {139'999, 11}, {140'000, 12}, {10'000'000, 12},
  };
  for (const auto& [ms, count] : cases) EXPECT_EQ(keyframe_count(ms), count) << ms;
}

TEST(FinishMarks, FlagsFollowTheInkMarks) {
  const model::Stroke circle{.t0 = 100, .t1 = 400, .pts = {1000, 1000, 0, 9000, 1000, 100, 9000, 9000, 200, 1000, 9000, 300, 1000, 1000, 400}};
  const std::uint64_t flags[] = {5'000, 7'000};
  const auto marks = capture_marks(std::span(&circle, 1), flags);
  ASSERT_EQ(marks.size(), 3U);
  EXPECT_EQ(marks[0].id, "m1");
  for (std::size_t i = 0; i < 2; ++i) {
    const model::Mark& flag = marks[1 + i];
    EXPECT_EQ(flag.id, i == 0 ? "f1" : "f2");
    EXPECT_EQ(flag.t0, flags[i]);
    EXPECT_EQ(flag.t1, flags[i]);
    EXPECT_EQ(flag.shape, model::Shape::flag);
    EXPECT_EQ(flag.box_norm, (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_EQ(flag.description, "flagged this moment");
    EXPECT_TRUE(flag.strokes.empty());
  }
}

TEST(FinishFullQuality, NearestDecodedFrameWithinAQuarterSecond) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> keyframes;
    std::vector<std::uint64_t> decoded;
    std::vector<std::uint8_t> shades;  // per key frame: the decoded frame's shade it got, 0 for none
    std::size_t replaced;
  };
  const Case cases[] = {
      {"250 ms replaces", {1'000}, {1'250}, {1}, 1},
      {"251 ms does not", {1'000}, {1'251}, {0}, 0},
      {"the earlier of two as near wins, the other serves the next", {1'000, 1'100}, {1'050, 950}, {1, 2}, 2},
      {"each decoded frame is used once", {1'000, 1'000}, {1'000}, {1, 0}, 1},
  };
  for (const Case& c : cases) {
    std::vector<KeyframePair> pairs;
    for (const auto t : c.keyframes) pairs.push_back(pair_at(t));
    std::vector<RgbaFrame> decoded;
    for (std::size_t i = 0; i < c.decoded.size(); ++i) decoded.push_back(frame_at(c.decoded[i], 4, 2, std::uint8_t(i + 1)));
    EXPECT_EQ(swap_in_full_quality(pairs, decoded), c.replaced) << c.name;
    for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(pairs[i].second.rgba[0], c.shades[i]) << c.name << " #" << i;
  }
}

TEST(FinishFullQuality, DecodedFramesTakeTheNearestAskedTimeAndTheCacheFirst) {
  std::vector<std::vector<std::uint64_t>> asked;
  // Gives a frame 3 ms after each asked movie time, and one more half-way between the first two.
  const FrameGrabber grabber = [&](const fs::path&, std::span<const std::uint64_t> times, std::uint32_t) {
    asked.emplace_back(times.begin(), times.end());
    std::vector<RgbaFrame> out;
    for (const auto t : times) out.push_back(frame_at(t + 3));
    if (times.size() >= 2) out.push_back(frame_at((times[0] + times[1]) / 2));
    return base::Result<std::vector<RgbaFrame>>(std::move(out));
  };
  const std::uint64_t times[] = {500, 1'500};
  const auto decoded = decode_keyframes_at(grabber, "/v.mp4", times, 700, 0).value();
  EXPECT_EQ(asked.back(), (std::vector<std::uint64_t>{0, 800}));
  ASSERT_EQ(decoded.size(), 3U);
  EXPECT_EQ(decoded[0].t, 500U);
  EXPECT_EQ(decoded[1].t, 1'500U);
  EXPECT_EQ(decoded[2].t, 500U);  // 400 from both: the earlier asked time

  FullQualityDecoder decoder("/v.mp4", 0, {frame_at(10), frame_at(20), frame_at(30)}, grabber);
  asked.clear();
  const std::uint64_t wanted[] = {20, 40};
  const auto got = decoder(wanted).value();
  EXPECT_EQ(asked, (std::vector<std::vector<std::uint64_t>>{{40}}));
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].t, 20U);
  // A cached frame is handed out once.
  const std::uint64_t again[] = {20, 10, 30};
  asked.clear();
  EXPECT_EQ(decoder(again).value().size(), 3U);
  EXPECT_EQ(asked, (std::vector<std::vector<std::uint64_t>>{{20}}));
}

TEST(FinishPrepared, ReusedOnlyWhenReasonOrSpeechDiffer) {
  const model::Keyframe base{.index = 1, .t = 100, .reason = model::KeyframeReason::mark, .file = "frames/frame-01.png",
                             .mark_id = "m1", .cursor = model::NormPoint{0.5F, 0.5F}};
  struct Case {
    const char* name;
    void (*change)(model::Keyframe&);
    bool fits;
  };
  const Case cases[] = {
      {"same", [](model::Keyframe&) {}, true},
      {"reason", [](model::Keyframe& k) { k.reason = model::KeyframeReason::click; }, true},
      {"said and event", [](model::Keyframe& k) { k.said = "look"; k.event = "click"; }, true},
      {"file", [](model::Keyframe& k) { k.file = "frames/frame-02.png"; }, false},
      {"t", [](model::Keyframe& k) { k.t = 101; }, false},
      {"index", [](model::Keyframe& k) { k.index = 2; }, false},
      {"mark id", [](model::Keyframe& k) { k.mark_id.reset(); }, false},
      {"cursor", [](model::Keyframe& k) { k.cursor = model::NormPoint{0.5F, 0.6F}; }, false},
  };
  for (const Case& c : cases) {
    model::Keyframe selected = base;
    c.change(selected);
    const KeyframePair pair{selected, RgbaFrame{}};
    EXPECT_EQ(prepared_fits(std::span(&base, 1), std::span(&pair, 1)), c.fits) << c.name;
  }
  const KeyframePair one{base, RgbaFrame{}};
  EXPECT_FALSE(prepared_fits({}, std::span(&one, 1)));
}

TEST(FinishTimings, TheLineAndTheBenchFigures) {
  const std::uint64_t stages[] = {1, 2, 3, 4, 5, 900};
  StageTimings heard;
  heard.transcribe_ms = 800;
  EXPECT_EQ(timing_line(heard, stages),
            "transcribe 800ms · select 1ms · decode 2ms · annotate 3ms · sheet 4ms · write 5ms · total 900ms");
  StageTimings stopped;
  stopped.stop_ms = 7;
  stopped.transcribe_ms = 0;
  EXPECT_TRUE(timing_line(stopped, stages).starts_with("stop 7ms · transcribe 0ms · select 1ms"));
  EXPECT_EQ(bench_line("selection_ms", std::chrono::nanoseconds(12'345'600)), "BENCH selection_ms=12.346");
}

class OneWord : public transcribe::Transcriber {
 public:
  base::Result<std::optional<model::TranscriptData>> transcribe_audio(const audio::RecordedAudio&) override {
    return model::TranscriptData{.source = "tavrin", .text = "look", .words = {{3'800, 4'100, "look"}}};
  }
  base::Result<std::optional<model::TranscriptData>> transcribe_file(const fs::path&, std::uint64_t) override {
    return std::unexpected(base::Report("not used"));
  }
};

CaptureParts capture_in(const fs::path& dir) {
  CaptureParts parts;
  parts.dir = dir;
  parts.recording.duration_ms = 6'000;
  for (std::uint64_t t = 0; t < 6'000; t += 500) parts.recording.frames.push_back(frame_at(t, 48, 30, std::uint8_t(t / 50)));
  parts.audio = std::make_shared<audio::RecordedAudio>(std::vector<float>(16'000, 0.25F), 16'000, 250,
                                                        std::vector<std::pair<std::uint64_t, std::uint64_t>>{});
  return parts;
}

TEST(FinishPipeline, ACaptureWithoutAMovieIsPublished) {
  support::TempDir root;
  const fs::path dir = root / "marvex-1-2";
  fs::create_directories(dir);
  auto& sink = log::testing::recording_sink();
  sink.take();
  auto finished = finalize_capture_bundle_for_config(capture_in(dir), std::make_shared<OneWord>(), nullptr);
  ASSERT_TRUE(finished) << finished.error().alternate();
  EXPECT_EQ(finished->bundle.id, "marvex-1-2");
  EXPECT_EQ(finished->bundle.audio, "audio.wav");
  EXPECT_FALSE(finished->bundle.video);
  EXPECT_EQ(finished->bundle.transcript.words.at(0).t0, 4'050U);  // shifted by the audio's start
  EXPECT_FALSE(finished->bundle.keyframes.empty());
  for (const char* file : {"audio.wav", "contact-sheet.png", "summary.md", "marvex.json", "frames/frame-01.png"}) {
    EXPECT_TRUE(fs::exists(dir / file)) << file;
  }
  EXPECT_FALSE(fs::exists(dir / "unfinished.json"));
  EXPECT_EQ(fs::file_size(dir / "audio.wav"), 44U + 2U * (4'000U + 16'000U));
  const auto lines = sink.take();
  EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("finish timings: transcribe "); }), 1)
      << fmt::format("{}", fmt::join(lines, "\n"));
}

TEST(FinishPipeline, AFailedAssemblyKeepsTheRecoveryRecord) {
  support::TempDir root;
  const fs::path dir = root / "marvex-3-4";
  fs::create_directories(dir);
  support::write_file(dir / "frames", "in the way");
  auto parts = capture_in(dir);
  parts.audio.reset();
  auto finished = finalize_capture_bundle_for_config(std::move(parts), nullptr, nullptr);
  ASSERT_FALSE(finished);
  EXPECT_TRUE(finished.error().alternate().starts_with("could not create")) << finished.error().alternate();
  EXPECT_TRUE(fs::exists(dir / "unfinished.json"));
  EXPECT_FALSE(fs::exists(dir / "marvex.json"));
  EXPECT_FALSE(fs::exists(dir / "audio.wav"));
}

// Stands in for the recorder finishing the movie. Before it answers it overwrites the recovery
// record written so far, so that a second write shows; the movie's first source starts
// `start_ms` after the capture.
class MarkingFinish final : public capture::platform::Finishing {
 public:
  MarkingFinish(fs::path dir, std::uint64_t start_ms) : dir_(std::move(dir)), start_ms_(start_ms) {}
  std::expected<capture::platform::FinishedRecording, capture::platform::Error> wait() override {
    support::write_file(dir_ / "unfinished.json", "the first record");
    return capture::platform::FinishedRecording{std::nullopt, {start_ms_ * 1'000'000}};
  }

 private:
  fs::path dir_;
  std::uint64_t start_ms_;
};

base::Result<std::vector<RgbaFrame>> no_frames(const fs::path&, std::span<const std::uint64_t>, std::uint32_t) {
  return std::vector<RgbaFrame>{};
}

TEST(FinishPipeline, TheRecoveryRecordIsWrittenAgainOnlyWhenTheMovieMoved) {
  struct Case {
    const char* name;
    std::uint64_t final_offset_ms;  // the provisional one is 300
    const char* record;             // what "unfinished.json" holds after a failed assembly
  };
  const Case cases[] = {
      {"the final movie is the provisional one: written once", 300, "the first record"},
      {"the movie starts later than thought: written again", 450, R"("videoOffsetMs":450)"},
  };
  for (const Case& c : cases) {
    support::TempDir root;
    const fs::path dir = root / "marvex-5-6";
    fs::create_directories(dir);
    support::write_file(dir / "recording.mp4", "a movie");
    support::write_file(dir / "frames", "in the way");  // the assembly fails, the record stays
    auto parts = capture_in(dir);
    parts.audio.reset();
    parts.recording.movie.emplace(dir / "recording.mp4", std::make_unique<MarkingFinish>(dir, c.final_offset_ms), 0, 300);
    ASSERT_FALSE(finalize_capture_bundle_for_config(std::move(parts), nullptr, nullptr, no_frames)) << c.name;
    const std::string record = support::read_file(dir / "unfinished.json");
    EXPECT_NE(record.find(c.record), std::string::npos) << c.name << ": " << record;
  }
}

// Under 20 s the key frames picked while the transcription runs are decoded and kept for the
// assembly, which draws them itself; from 20 s on they are drawn then, and the assembly reuses
// them without decoding again. The grabber gives only the first picture it is asked for, so the
// assembly's own decoding shows.
TEST(FinishPipeline, VisualsArePreparedEarlyFromTwentySeconds) {
  struct Case {
    std::uint64_t duration_ms;
    bool prepared;
  };
  for (const Case c : {Case{19'999, false}, Case{20'000, true}}) {
    support::TempDir root;
    const fs::path dir = root / "marvex-7-8";
    fs::create_directories(dir);
    support::write_file(dir / "recording.mp4", "a movie");
    CaptureParts parts;
    parts.dir = dir;
    parts.recording.duration_ms = c.duration_ms;
    for (std::uint64_t t = 0; t < c.duration_ms; t += 500)
      parts.recording.frames.push_back(frame_at(t, 48, 30, std::uint8_t(t / 125)));
    for (std::uint64_t t = 2'000; t < c.duration_ms; t += 4'000) {
      model::event::Click click;
      click.t = t, click.x = 0.5F, click.y = 0.5F;
      parts.events.emplace_back(click);
    }
    parts.recording.movie.emplace(dir / "recording.mp4", 0);
    std::vector<std::size_t> asked;
    const FrameGrabber first_only = [&](const fs::path&, std::span<const std::uint64_t> times, std::uint32_t max_edge) {
      EXPECT_EQ(max_edge, 0U);
      asked.push_back(times.size());
      return base::Result<std::vector<RgbaFrame>>(std::vector<RgbaFrame>{frame_at(times[0], 96, 60, 7)});
    };
    auto& sink = log::testing::recording_sink();
    sink.take();
    auto finished = finalize_capture_bundle_for_config(std::move(parts), nullptr, nullptr, first_only);
    ASSERT_TRUE(finished) << finished.error().alternate();
    const std::size_t n = finished->bundle.keyframes.size();
    ASSERT_GE(n, 2U) << c.duration_ms;
    const auto lines = sink.take();
    const bool decoded_late = std::ranges::find(lines, fmt::format("Full-quality keyframes: decoded 2 of {}", n)) != lines.end();
    if (c.prepared) {
      EXPECT_EQ(asked, (std::vector<std::size_t>{n})) << c.duration_ms;
      EXPECT_FALSE(decoded_late) << fmt::format("{}", fmt::join(lines, "\n"));
    } else {
      // The first picture comes from the early decoding, the second from the assembly's.
      EXPECT_EQ(asked, (std::vector<std::size_t>{n, n - 1})) << c.duration_ms;
      EXPECT_TRUE(decoded_late) << fmt::format("{}", fmt::join(lines, "\n"));
    }
    const std::string png = support::read_file(dir / "frames/frame-01.png");
    ASSERT_GE(png.size(), 24U);
    EXPECT_EQ(std::uint8_t(png[19]), 96U) << c.duration_ms;  // the full-quality picture's width
  }
}

// A disk that fills up half-way through "audio.wav", brought on by a limit on the size of the
// files this process writes: the part written is removed and the bundle is published without
// audio.
TEST(FinishPipeline, AnAudioFileCutOffHalfWayIsNoAudio) {
  support::TempDir root;
  const fs::path dir = root / "marvex-9-10";
  fs::create_directories(dir);
  auto parts = capture_in(dir);
  parts.audio = std::make_shared<audio::RecordedAudio>(std::vector<float>(10 * 16'000, 0.25F), 16'000, 0,
                                                        std::vector<std::pair<std::uint64_t, std::uint64_t>>{});
  auto& sink = log::testing::recording_sink();
  sink.take();
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 64 * 1024;  // the audio needs 320,044 bytes; every other file is far smaller
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto finished = finalize_capture_bundle_for_config(std::move(parts), nullptr, nullptr);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(finished) << finished.error().alternate();
  EXPECT_FALSE(fs::exists(dir / "audio.wav"));
  EXPECT_FALSE(finished->bundle.audio);
  EXPECT_TRUE(fs::exists(dir / "marvex.json"));
  const auto lines = sink.take();
  EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("could not write audio.wav: "); }), 1)
      << fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace
}  // namespace marvex_capture::pipeline
