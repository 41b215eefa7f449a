#include "marvex_capture/capture/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "marvex_capture/capture/engine.hpp"
#include "marvex_capture/capture/test_desktop.hpp"
#include "marvex_capture/retention.hpp"
#include "marvex_capture/test_sink.hpp"

namespace marvex_capture::capture {
namespace {

using namespace std::chrono_literals;

model::RgbaFrame frame_of(std::size_t bytes, std::uint64_t t) {
  model::RgbaFrame frame;
  frame.rgba.resize(bytes);
  frame.t = t;
  frame.width = frame.height = 1;
  return frame;
}

CandidateBuffer buffer_with(std::uint64_t budget) {
  CandidateBuffer buffer;
  buffer.budget = budget;
  return buffer;
}

model::TargetInfo target_of(model::CaptureMode mode, std::optional<std::uint32_t> window, std::uint32_t display,
                            model::TargetFrame frame) {
  model::TargetInfo target;
  target.mode = mode;
  target.window_id = window;
  target.display_id = display;
  target.frame = frame;
  return target;
}

bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(CandidateBuffer, BudgetsAndLimits) {
  EXPECT_EQ(frame_budget({}), 402'653'184u);
  handoff::EngineConfig small;
  small.frame_memory_budget = 1000;
  EXPECT_EQ(frame_budget(small), 16'777'216u);

  auto full_hd = buffer_with(402'653'184);
  full_hd.push(frame_of(1920 * 1080 * 4, 0), false);
  EXPECT_EQ(full_hd.limit, 60u);
  for (std::uint64_t i = 1; i < 60; ++i) full_hd.push(frame_of(4, i * 220), false);
  EXPECT_EQ(full_hd.frames.size(), 30u);
  EXPECT_EQ(full_hd.spacing, 440ms);
  EXPECT_EQ(full_hd.frames[1].frame.t, 440u);

  // Requested frames survive the first pass; the second keeps every other one regardless.
  auto requested = buffer_with(60);
  for (std::uint64_t i = 0; i < 60; ++i) requested.push(frame_of(4, i), true);
  EXPECT_EQ(requested.frames.size(), 30u);

  auto tiny = buffer_with(402'653'184);
  tiny.push(frame_of(4, 0), false);
  EXPECT_EQ(tiny.limit, 1200u);

  CandidateBuffer purged;
  for (std::uint64_t t = 2500; t <= 4000; t += 250) purged.frames.push_back({frame_of(4, t), false});
  purged.purge_after(2750);
  std::vector<std::uint64_t> kept;
  for (const auto& f : purged.frames) kept.push_back(f.frame.t);
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{2500, 2750}));
}

class CaptureSession : public testing::ScriptedDesktopTest {
 protected:
  ScreenCaptureSession start(const model::TargetInfo& target, std::filesystem::path folder) {
    return ScreenCaptureSession::start_with_budget(target, folder / "recording.mp4", own, overlays, frame_budget({}));
  }
  model::TargetInfo display() { return target_of(model::CaptureMode::display, std::nullopt, 1, {0, 0, 1280, 800, 1}); }
  std::filesystem::path scratch() {
    auto dir = std::filesystem::temp_directory_path() /
               ("marvex-session-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
  }
  std::shared_ptr<window_log::ExcludedWindows> own = std::make_shared<window_log::ExcludedWindows>();
  std::shared_ptr<std::atomic<bool>> overlays = std::make_shared<std::atomic<bool>>(false);
};

constexpr std::string_view kDisplay = R"({"displays": [{"id": 1, "width": 1280, "height": 800, "scale": 1}]})";

TEST_F(CaptureSession, ASessionRecordsItsMovieAndFramesAndHoldsARecordingUnit) {
  const auto dir = scratch();
  const auto movie = dir / "source.mp4";
  std::ofstream(movie) << "not really a movie";
  install(R"({"displays": [{"id": 1, "width": 1280, "height": 800, "scale": 1}], "movie": ")" + movie.string() +
          "\"}");
  const auto before = retention::RECORDING.load();
  auto session = start(display(), dir);
  EXPECT_EQ(retention::RECORDING.load(), before + 1);
  ASSERT_TRUE(eventually([&] { return !desktop_->calls().screenshots.empty(); }));
  auto recording = std::move(session).stop();
  EXPECT_GE(recording.duration_ms, 100u);
  ASSERT_FALSE(recording.frames.empty());
  EXPECT_EQ(recording.frames[0].width, 480u);  // 480 px long edge while the movie records
  EXPECT_EQ(recording.frames[0].height, 300u);
  EXPECT_FALSE(recording.no_screen_reason);
  ASSERT_TRUE(recording.movie);
  const auto finished = std::move(*recording.movie).wait();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->first, dir / "recording.mp4");
  EXPECT_EQ(desktop_->calls().recordings.at(0).frame_rate, 60u);
  { auto gone = std::move(session); }
  EXPECT_EQ(retention::RECORDING.load(), before);
}

TEST_F(CaptureSession, AnEarlyStopLastsOneHundredMillisecondsAndAnEmptyMovieIsNone) {
  install(kDisplay);  // no prepared movie: the recorder leaves an empty file
  auto session = start(display(), scratch());
  std::this_thread::sleep_for(50ms);
  auto recording = std::move(session).stop();
  EXPECT_EQ(recording.duration_ms, 100u);
  ASSERT_TRUE(recording.movie);
  EXPECT_EQ(std::move(*recording.movie).wait(), std::nullopt);
}

// The stop comes to the session a while after it was asked: the recording lasts to the asked
// time, and the frames sampled since are dropped (the first frame stays whatever its time).
TEST_F(CaptureSession, AStopAskedEarlierEndsTheRecordingThere) {
  install(kDisplay);
  const std::uint64_t before_start = platform::current()->host_now_ns();
  auto session = start(display(), scratch());
  ASSERT_TRUE(eventually([&] { return desktop_->calls().screenshots.size() >= 2; }));
  const std::uint64_t asked = platform::current()->host_now_ns();
  const std::size_t shots_at_ask = desktop_->calls().screenshots.size();
  ASSERT_TRUE(eventually([&] { return desktop_->calls().screenshots.size() >= shots_at_ask + 2; }));
  std::this_thread::sleep_for(300ms);
  auto recording = std::move(session).stop(asked);
  ASSERT_FALSE(recording.frames.empty());
  const std::uint64_t end_ms = recording.duration_ms;
  EXPECT_LE(end_ms, std::max<std::uint64_t>(offset_ms(asked, before_start), 100));
  for (std::size_t i = 1; i < recording.frames.size(); ++i) EXPECT_LE(recording.frames[i].t, end_ms) << i;
  EXPECT_LE(recording.frames.size(), shots_at_ask + 1);
}

TEST_F(CaptureSession, ARecorderThatCannotStartLeavesScreenshotsAndAFailure) {
  auto& sink = log::testing::recording_sink();
  install(R"({"displays": [{"id": 1, "width": 1280, "height": 800, "scale": 1}], "fail": {"recorder_start": true}})");
  sink.take();
  auto session = start(display(), scratch());
  ASSERT_TRUE(eventually([&] { return !desktop_->calls().screenshots.empty(); }));
  const auto failure = session.failure();
  auto recording = std::move(session).stop();
  EXPECT_EQ(failure, "Could not start the screen recording: the scripted recorder failed to start");
  EXPECT_FALSE(recording.movie);
  ASSERT_FALSE(recording.frames.empty());
  EXPECT_EQ(recording.frames[0].width, 1280u);
  EXPECT_EQ(recording.frames[0].height, 800u);
  const auto lines = sink.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Could not start the screen recording: the scripted recorder failed to start"),
            lines.end());
}

TEST_F(CaptureSession, ASystemPromptIsExcludedOnceAndLoggedOnce) {
  auto& sink = log::testing::recording_sink();
  install(R"({"displays": [{"id": 1, "width": 1280, "height": 800, "scale": 1}],
             "windows": [{"id": 77, "x": 400, "y": 300, "width": 300, "height": 200,
                          "owner": "UserNotificationCenter", "pid": 55, "from": 600}]})");
  sink.take();
  auto session = start(display(), scratch());
  ASSERT_TRUE(eventually([&] { return !desktop_->calls().exclusion_updates.empty(); }));
  std::this_thread::sleep_for(600ms);  // the prompt stays over further checks
  auto recording = std::move(session).stop();
  const auto updates = desktop_->calls().exclusion_updates;
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0], (std::vector<std::uint32_t>{77}));
  const auto lines = sink.take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "system prompt over the capture: windows [77]"), 1);
}

TEST_F(CaptureSession, TogglingShowOverlaysUpdatesTheExclusionsOnce) {
  install(R"({"displays": [{"id": 1, "width": 1280, "height": 800, "scale": 1}],
             "windows": [{"id": 31, "x": 0, "y": 0, "width": 200, "height": 60, "owner": "tavrin", "pid": 1}]})");
  {
    std::lock_guard guard(own->lock);
    own->numbers = {31};
  }
  auto session = start(display(), scratch());
  ASSERT_TRUE(eventually([&] { return !desktop_->calls().screenshots.empty(); }));
  overlays->store(true);
  ASSERT_TRUE(eventually([&] { return !desktop_->calls().exclusion_updates.empty(); }));
  std::this_thread::sleep_for(200ms);
  (void)std::move(session).stop();
  const auto calls = desktop_->calls();
  EXPECT_EQ(calls.recordings.at(0).excluded, (std::vector<std::uint32_t>{31}));
  ASSERT_EQ(calls.exclusion_updates.size(), 1u);
  EXPECT_TRUE(calls.exclusion_updates[0].empty());
}

TEST_F(CaptureSession, TheRecordingTakesTheTargetsWindowOrItsCroppedDisplay) {
  install(R"({"displays": [{"id": 1, "width": 1280, "height": 800}, {"id": 2, "x": 1280, "width": 1280, "height": 800}],
             "windows": [{"id": 5, "x": 100, "y": 100, "width": 400, "height": 300, "owner": "Editor", "pid": 9}]})");
  struct Case {
    model::TargetInfo target;
    platform::Source source;
  };
  const std::vector<Case> cases = {
      {target_of(model::CaptureMode::window, 5, 1, {100, 100, 400, 300, 1}), platform::WindowSource{5}},
      // A window that has gone falls back to its display.
      {target_of(model::CaptureMode::window, 6, 2, {1400, 100, 400, 300, 1}), platform::DisplaySource{2}},
      // A region half off its display is cut to the display, relative to the display's origin.
      {target_of(model::CaptureMode::region, std::nullopt, 2, {2460, 700, 200, 200, 1}),
       platform::CroppedDisplaySource{2, {1180, 700, 100, 100}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto recording = std::move(start(cases[i].target, scratch())).stop();
    const auto calls = desktop_->calls();
    ASSERT_EQ(calls.recordings.size(), i + 1);
    const auto& got = calls.recordings.back().source;
    EXPECT_EQ(got.index(), cases[i].source.index()) << i;
    if (const auto* crop = std::get_if<platform::CroppedDisplaySource>(&got)) {
      EXPECT_EQ(crop->crop, std::get<platform::CroppedDisplaySource>(cases[i].source).crop);
    }
  }
}

TEST_F(CaptureSession, NoFramesAreExplained) {
  struct Case {
    std::string script;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {R"({"fail": {"screenshot": true}})", "the screen recorded no frames"},
      {R"({"fail": {"preflight": true, "screenshot": true}, "executable": "/Applications/Demo.app/Contents/MacOS/demo"})",
       "Screen Recording is off for Demo"},
      {R"({"fail": {"preflight": true, "screenshot": true}, "executable": "/usr/bin/tavrin"})",
       "Screen Recording is off for tavrin"},
  };
  for (const auto& c : cases) {
    install(c.script);
    EXPECT_EQ(no_screen_reason(), c.reason);
  }
  install(R"({"displays": [{"id": 1, "width": 1280, "height": 800}], "fail": {"content": true}})");
  auto recording = std::move(start(display(), scratch())).stop();
  EXPECT_TRUE(recording.frames.empty());
  EXPECT_EQ(recording.no_screen_reason, "the screen recorded no frames");
}

}  // namespace
}  // namespace marvex_capture::capture
