#include "vision/webcam.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <mutex>

#include "base/json.hpp"
#include "base/json_value.hpp"
#include "base/log.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

namespace tavrin::vision::webcam {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fake helper of tests/support, its starts and events logged into a scratch folder.
class FakeHelper {
 public:
  FakeHelper()
      : helper_("MARVEX_HELPER", support::in_tree("tests/support/fake-marvex-helper/marvex-helper").string()),
        log_("FAKE_HELPER_LOG", (dir_ / "log.jsonl").string()),
        mode_("FAKE_HELPER_MODE", "ok"),
        camera_("FAKE_HELPER_CAMERA", "granted"),
        script_("FAKE_WEBCAM", "") {}
  void script(const std::string& items) { script_.set(items); }
  void camera(const std::string& status) { camera_.set(status); }
  void helper(const std::string& path) { helper_.set(path); }
  const support::TempDir& dir() const { return dir_; }

  std::vector<base::json::Value> lines() const {
    std::vector<base::json::Value> out;
    std::ifstream in(dir_ / "log.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(base::json::read_text<base::json::Value>(line).value());
    return out;
  }
  // The pids of the starts with this first argument.
  std::vector<int> started(const std::string& command) const {
    std::vector<int> out;
    for (const auto& line : lines()) {
      if (line.contains("args") && !line["args"].empty() && line["args"][0] == command) out.push_back(line["pid"].get<int>());
    }
    return out;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      if (line.contains("event")) out.push_back(line["event"].get<std::string>());
    }
    return out;
  }

 private:
  support::TempDir dir_;
  support::ScopedEnv helper_;
  support::ScopedEnv log_;
  support::ScopedEnv mode_;
  support::ScopedEnv camera_;
  support::ScopedEnv script_;
};

// Reaped: not even a zombie holds the id.
bool reaped(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A stand-in for the camera's frame analyzer that notes what it was given.
struct Analyses {
  std::mutex mutex;
  std::vector<std::uint64_t> times;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  bool size_matched = true;
  bool fail = false;

  std::size_t count() {
    std::lock_guard lock(mutex);
    return times.size();
  }
  CameraVision vision() {
    return CameraVision{[](const std::atomic<bool>&) -> base::Result<void> { return {}; },
                        [this]() -> base::Result<FrameAnalyzer> {
                          return FrameAnalyzer([this](std::uint64_t t_ms, CameraFrame frame) -> base::Result<FrameObservation> {
                            std::lock_guard lock(mutex);
                            times.push_back(t_ms);
                            sizes.emplace_back(frame.width, frame.height);
                            size_matched = size_matched && frame.pixels.size() == std::size_t{frame.width} * frame.height * 3;
                            if (fail) return std::unexpected(base::Report("no faces today"));
                            return FrameObservation{};
                          });
                        }};
  }
};

TEST(WebcamWatch, EachStreamEndsWithItsObservationsAndStatus) {
  struct Case {
    const char* script;
    std::size_t limit;
    std::size_t observations;
    WebcamStatus after;
    const char* ended;  // the debug line's error, when the stream broke
  };
  const Failed no_frames{"webcam stream produced no frames"};
  const Case cases[] = {
      {"exit3", 100, 0, PermissionDenied{}, nullptr},
      {"exit2", 100, 0, PermissionDenied{}, nullptr},
      {"exit4", 100, 0, no_frames, nullptr},
      {"0x480", 100, 0, no_frames, "invalid webcam frame dimensions 0x480"},
      {"4097x1", 100, 0, no_frames, "invalid webcam frame dimensions 4097x1"},
      {"4096x4096,end", 100, 1, Idle{}, nullptr},
      {"640x480*2,cut3", 100, 2, Idle{}, "truncated webcam frame header"},
      {"640x480*2,4097x1", 100, 2, Idle{}, "invalid webcam frame dimensions 4097x1"},
      // The fourth frame is dropped unanalysed and the helper ended.
      {"640x480*5", 3, 3, Idle{}, nullptr},
  };
  for (const Case& c : cases) {
    FakeHelper fake;
    fake.script(c.script);
    Analyses analyses;
    base::log::Capture log;
    std::atomic<bool> stop{false};
    const auto observations = read_helper_frames(std::chrono::steady_clock::now(), stop, c.limit, analyses.vision());
    EXPECT_EQ(observations.size(), c.observations) << c.script;
    EXPECT_EQ(analyses.count(), c.observations) << c.script;
    EXPECT_TRUE(analyses.size_matched) << c.script;
    EXPECT_EQ(status(), c.after) << c.script;
    const auto ended = log.find("webcam frame stream ended");
    if (c.ended) {
      ASSERT_EQ(ended.size(), 1U) << c.script;
      EXPECT_EQ(ended[0].level, base::log::Level::debug);
      EXPECT_EQ(ended[0].field("error"), c.ended) << c.script;
    } else {
      EXPECT_TRUE(ended.empty()) << c.script;
    }
    const auto pids = fake.started("webcam");
    ASSERT_EQ(pids.size(), 1U) << c.script;
    EXPECT_TRUE(reaped(pids[0])) << c.script;
    const auto args = fake.lines()[1]["args"];
    EXPECT_EQ(args, base::json::Value({"webcam", "--every", "500", "--max-edge", "960"}));
  }
}

TEST(WebcamWatch, AStopEndsTheHelperAndTheStatusIsIdleAgain) {
  FakeHelper fake;
  fake.script("640x480*5");
  Analyses analyses;
  std::atomic<bool> stop{false};
  // A failure of the last watch shows until this one starts.
  set_status(PermissionDenied{});
  std::atomic<bool> cleared_at_start{false};
  CameraVision vision = analyses.vision();
  auto fetch = vision.fetch_models;
  vision.fetch_models = [&](const std::atomic<bool>& cancel) {
    cleared_at_start = status() == WebcamStatus{Idle{}};
    return fetch(cancel);
  };
  const auto start = std::chrono::steady_clock::now();
  auto watch = std::async(std::launch::async, [&] { return read_helper_frames(start, stop, 12000, vision); });
  ASSERT_TRUE(support::eventually([&] { return analyses.count() == 5; }, 30s));
  EXPECT_TRUE(cleared_at_start);
  EXPECT_EQ(status(), WebcamStatus{Running{}});
  stop = true;
  ASSERT_EQ(watch.wait_for(30s), std::future_status::ready);
  const auto observations = watch.get();
  EXPECT_EQ(observations.size(), 5U);
  EXPECT_EQ(status(), WebcamStatus{Idle{}});
  for (std::size_t i = 1; i < analyses.times.size(); ++i) EXPECT_GT(analyses.times[i], analyses.times[i - 1]);
  // The stop watcher closed the input and sent SIGTERM; the fake noted whichever came first.
  const auto events = fake.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_TRUE(events[0] == "sigterm" || events[0] == "stdin-eof") << events[0];
  EXPECT_TRUE(reaped(fake.started("webcam").at(0)));
}

TEST(WebcamWatch, FailedAnalysesAreSkippedAndTheWatchGoesOn) {
  FakeHelper fake;
  fake.script("64x48*3,end");
  Analyses analyses;
  analyses.fail = true;
  base::log::Capture log;
  std::atomic<bool> stop{false};
  EXPECT_TRUE(read_helper_frames(std::chrono::steady_clock::now(), stop, 100, analyses.vision()).empty());
  EXPECT_EQ(analyses.count(), 3U);
  EXPECT_EQ(log.find("webcam frame analysis failed").size(), 3U);
  // Frames arrived: the stream's end is a normal one.
  EXPECT_EQ(status(), WebcamStatus{Idle{}});
}

TEST(WebcamWatch, NothingStartsWithoutModelsPermissionOrHelper) {
  struct Case {
    const char* name;
    std::function<void(FakeHelper&, CameraVision&, std::atomic<bool>&)> arrange;
    const char* logged;
    std::optional<WebcamStatus> after;  // none: Failed with some text
  };
  const Case cases[] = {
      {"models missing",
       [](FakeHelper&, CameraVision& v, std::atomic<bool>&) {
         v.fetch_models = [](const std::atomic<bool>&) -> base::Result<void> { return std::unexpected(base::Report("offline")); };
       },
       "webcam vision models unavailable; continuing audio-only", Idle{}},
      {"stopped while the models were fetched",
       [](FakeHelper&, CameraVision& v, std::atomic<bool>& stop) {
         v.fetch_models = [&stop](const std::atomic<bool>&) -> base::Result<void> {
           stop = true;
           return {};
         };
         v.load_analyzer = []() -> base::Result<FrameAnalyzer> { throw std::logic_error("loaded after a stop"); };
       },
       nullptr, Idle{}},
      {"analyzer",
       [](FakeHelper&, CameraVision& v, std::atomic<bool>&) {
         v.load_analyzer = []() -> base::Result<FrameAnalyzer> { return std::unexpected(base::Report("bad model")); };
       },
       "could not load local webcam vision analyzer; continuing audio-only", Idle{}},
      {"no camera entry", [](FakeHelper& f, CameraVision&, std::atomic<bool>&) { f.camera(""); },
       "camera permission not granted; skipping webcam speaker ID", PermissionDenied{}},
      {"camera denied", [](FakeHelper& f, CameraVision&, std::atomic<bool>&) { f.camera("denied"); },
       "camera permission not granted; skipping webcam speaker ID", PermissionDenied{}},
      {"no helper", [](FakeHelper& f, CameraVision&, std::atomic<bool>&) { f.helper((f.dir() / "missing").string()); },
       "could not query camera permission", std::nullopt},
  };
  for (const Case& c : cases) {
    FakeHelper fake;
    fake.script("640x480*5");
    Analyses analyses;
    CameraVision vision = analyses.vision();
    std::atomic<bool> stop{false};
    c.arrange(fake, vision, stop);
    base::log::Capture log;
    EXPECT_TRUE(read_helper_frames(std::chrono::steady_clock::now(), stop, 100, vision).empty()) << c.name;
    EXPECT_TRUE(fake.started("webcam").empty()) << c.name;
    if (c.logged) EXPECT_EQ(log.find(c.logged).size(), 1U) << c.name;
    if (c.after) {
      EXPECT_EQ(status(), *c.after) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<Failed>(status())) << c.name;
      EXPECT_FALSE(std::get<Failed>(status()).message.empty()) << c.name;
    }
    if (std::string(c.name) == "stopped while the models were fetched") EXPECT_TRUE(fake.lines().empty());
  }
  set_status(Idle{});
}

TEST(CameraPermission, TheRequestRunsOnItsOwnThreadWithNullStreams) {
  FakeHelper fake;
  // A helper that takes its time, as a system prompt does: the request must not wait for it.
  const fs::path slow = fake.dir() / "slow-helper";
  std::ofstream(slow) << "#!/bin/sh\nsleep 3\nexec " << support::in_tree("tests/support/fake-marvex-helper/marvex-helper").string()
                      << " \"$@\"\n";
  ::chmod(slow.c_str(), 0755);
  fake.helper(slow.string());
  request_camera_permission();
  EXPECT_TRUE(fake.lines().empty()) << "returned only once the helper ran";
  ASSERT_TRUE(support::eventually([&] { return fake.lines().size() == 2; }, 30s));
  const auto lines = fake.lines();
  EXPECT_EQ(lines[0]["args"], base::json::Value({"request-camera"}));
  EXPECT_EQ(lines[1]["streams"], base::json::Value({{"stdin", true}, {"stdout", true}, {"stderr", true}}));

  fake.helper((fake.dir() / "missing").string());
  request_camera_permission();  // a helper that cannot start changes nothing
}

}  // namespace
}  // namespace tavrin::vision::webcam
