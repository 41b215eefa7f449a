#include "marvex_capture/capture/engine.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "capture/test_host.hpp"
#include "marvex_capture/capture/test_desktop.hpp"
#include "marvex_capture/retention.hpp"
#include "marvex_capture/test_sink.hpp"
#include "support/pattern.hpp"

namespace marvex_capture::capture {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> phases(const std::vector<CaptureStatus>& statuses) {
  std::vector<std::uint8_t> out;
  for (const auto& s : statuses) out.push_back(static_cast<std::uint8_t>(s.phase));
  return out;
}

class CaptureEngine : public testing::ScriptedDesktopTest {
 protected:
  void SetUp() override {
    // The test sink is the process's log sink; the engine's own sink then stays out.
    log::testing::recording_sink().take();
    root = std::filesystem::temp_directory_path() /
           ("marvex-engine-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    ::setenv("MARVEX_CAPTURES_DIR", root.c_str(), 1);
    ::unsetenv("MARVEX_BENCH_START");
    install();
  }
  void TearDown() override {
    ::unsetenv("MARVEX_CAPTURES_DIR");
    ::unsetenv("MARVEX_BENCH_START");
    std::filesystem::remove_all(root);
    ScriptedDesktopTest::TearDown();
  }
  Engine engine(std::optional<std::string> config_error = std::nullopt) {
    return Engine(host, std::make_shared<marvex_capture::testing::TestConfig>(config_error));
  }
  std::vector<std::filesystem::path> folders() {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(root)) out.push_back(entry.path());
    return out;
  }
  std::shared_ptr<marvex_capture::testing::TestHost> host = std::make_shared<marvex_capture::testing::TestHost>();
  std::filesystem::path root;
};

TEST_F(CaptureEngine, ACaptureRecordsInputIntoAPrivateFolderAndStopsSealed) {
  const auto before = retention::RECORDING.load();
  auto capture = engine().start({});
  ASSERT_TRUE(capture) << capture.error().message();
  EXPECT_EQ(retention::RECORDING.load(), before + 1);
  ASSERT_EQ(folders().size(), 1u);
  const auto dir = folders()[0];
  EXPECT_TRUE(support::matches(dir.filename().string(), "marvex-[0-9]+-[0-9a-f]+(-[0-9]+)?\\.marvex"));
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(capture->target().frame, (model::TargetFrame{0, 0, 1440, 900, 1}));
  EXPECT_EQ(capture->target().app, "Editor");

  InputSink sink(capture->telemetry());
  sink.send(input::PointerDown{4000, 900, 200, false, false});
  sink.send(input::PointerUp{4010, 903, 200, false, false});
  sink.send(input::KeyChord{4500, "⌃S"});
  sink.send(input::Flag{4600});
  std::this_thread::sleep_for(100ms);
  auto sealed = std::move(*capture).stop();
  EXPECT_EQ(retention::RECORDING.load(), before);

  EXPECT_EQ(phases(host->take_statuses()), (std::vector<std::uint8_t>{0, 1}));
  ASSERT_EQ(sealed.input.events.size(), 2u);
  const auto& click = std::get<model::event::Click>(sealed.input.events[0]);
  EXPECT_EQ(click.t, 4000u);
  EXPECT_FLOAT_EQ(click.x, 0.625f);
  EXPECT_FLOAT_EQ(click.y, 200.0f / 900.0f);
  EXPECT_EQ(std::get<model::event::Key>(sealed.input.events[1]).shortcut, "⌃S");
  EXPECT_EQ(sealed.input.flags, (std::vector<std::uint64_t>{4600}));
  EXPECT_FALSE(sealed.recording.frames.empty());
  EXPECT_EQ(sealed.recording.frames[0].width, 480u);
  EXPECT_EQ(sealed.recording.frames[0].height, 300u);
  EXPECT_GE(sealed.recording.duration_ms, 100u);

  const auto metrics = host->metrics();
  EXPECT_TRUE(std::any_of(metrics.begin(), metrics.end(), [](const auto& m) { return m.first == "sck_start_ms"; }));
  const auto lines = log::testing::recording_sink().take();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "session clicks from polled mouse buttons, keys from nowhere (Accessibility off; the record "
                      "shortcut still works)"),
            lines.end());
  std::move(sealed).cancel();
  EXPECT_TRUE(folders().empty());
}

TEST_F(CaptureEngine, CancellingRemovesTheFolderAndAGoneFolderIsLogged) {
  auto capture = engine().start({});
  ASSERT_TRUE(capture);
  const auto dir = capture->dir();
  std::move(*capture).cancel();
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(phases(host->take_statuses()), (std::vector<std::uint8_t>{0, 6}));

  auto again = engine().start({});
  ASSERT_TRUE(again);
  const auto second = again->dir();
  std::filesystem::remove_all(second);
  std::move(*again).cancel();
  EXPECT_EQ(phases(host->take_statuses()), (std::vector<std::uint8_t>{0, 6}));
  const auto lines = host->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("could not remove " + second.string() + ": ")) << lines.back();
}

TEST_F(CaptureEngine, StartFailuresLeaveNoFolderAndSendNoStatus) {
  auto config = engine("bad config").start({});
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "bad config");

  ::setenv("MARVEX_BENCH_START", "/proc/forbidden", 1);
  auto forbidden = engine().start({});
  ASSERT_FALSE(forbidden);
  EXPECT_TRUE(forbidden.error().message().starts_with("could not create /proc/forbidden/marvex-"))
      << forbidden.error().message();
  EXPECT_TRUE(folders().empty());
  EXPECT_TRUE(host->take_statuses().empty());
}

TEST_F(CaptureEngine, AGivenFolderIsUsedAsItIs) {
  const auto out = root / "chosen" / "here";
  CaptureRequest request;
  request.out_dir = out;
  auto capture = engine().start(request);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->dir(), out);
  EXPECT_TRUE(std::filesystem::is_directory(out));
  std::move(*capture).cancel();
}

TEST_F(CaptureEngine, ARecorderThatCannotStartIsReportedAsTheScreenFailure) {
  install(R"({"displays": [{"id": 1, "width": 1280, "height": 800, "scale": 1}], "fail": {"recorder_start": true}})");
  auto capture = engine().start({});
  ASSERT_TRUE(capture);
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!capture->screen_failure() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(capture->screen_failure(), "Could not start the screen recording: the scripted recorder failed to start");
  auto sealed = std::move(*capture).stop();
  EXPECT_FALSE(sealed.recording.movie);
  ASSERT_FALSE(sealed.recording.frames.empty());
  EXPECT_EQ(sealed.recording.frames[0].width, 1280u);
  std::move(sealed).cancel();
}

TEST_F(CaptureEngine, ANewerSessionOnASharedTelemetryEmptiesTheOlderCapturesInput) {
  auto shared = engine();
  shared.keep_telemetry = true;
  auto first = shared.start({});
  ASSERT_TRUE(first);
  InputSink(first->telemetry()).send(input::KeyChord{10, "⌘a"});
  auto second = shared.start({});
  ASSERT_TRUE(second);
  auto sealed = std::move(*first).stop();
  EXPECT_TRUE(sealed.input.events.empty());
  std::move(sealed).cancel();
  std::move(*second).cancel();
}

}  // namespace
}  // namespace marvex_capture::capture
