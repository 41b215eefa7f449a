#include "vision/live.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "base/log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "vision/webcam.hpp"

namespace tavrin::vision::live {
namespace {

using namespace std::chrono_literals;

SelectableWindow window(const char* app, const char* bundle, const char* title, double width = 1280,
                        double height = 800, std::uint32_t id = 1) {
  SelectableWindow w;
  if (app) w.app_name = app;
  if (bundle) w.bundle_id = bundle;
  if (title) w.title = title;
  w.width = width;
  w.height = height;
  w.window_id = id;
  return w;
}

TEST(CallWindow, Scores) {
  struct Row {
    const char* name;
    SelectableWindow window;
    std::optional<std::string> app, source;
    std::uint32_t score;
  };
  const Row rows[] = {
      {"the Zoom meeting window", window("zoom.us", "us.zoom.xos", "Zoom Meeting"), "Zoom", "us.zoom.xos", 280},
      {"a Safari page without a meeting sign", window("Safari", "com.apple.Safari", "News"), "Zoom", std::nullopt, 0},
      {"a browser call's Meet tab", window("Google Chrome", "google-chrome", "Meet - abc-defg-hij"), "Browser call",
       std::nullopt, 60},
      {"the same browser without a sign", window("Google Chrome", "google-chrome", "Inbox"), "Browser call",
       std::nullopt, 0},
      {"a browser page that names the app", window("Firefox", "firefox", "Zoom - Join"), "Zoom", std::nullopt, 80},
      {"Teams by its web address", window("Chromium", "chromium", "Chat | teams.microsoft.com"), std::nullopt,
       std::nullopt, 60},
      {"a call app without hints or sign", window("Slack", "com.tinyspeck.slackmacgap", "general"), std::nullopt,
       std::nullopt, 40},
      {"an editor", window("gedit", "org.gnome.gedit", "notes.txt"), "Zoom", std::nullopt, 0},
      {"the hints in another case", window("ZOOM.US", "US.ZOOM.XOS", "zoom meeting"), "zOOm", "Us.Zoom.Xos", 280},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(call_window_score(row.window, make_hints(row.app, row.source)), row.score) << row.name;
  }
  EXPECT_TRUE(is_own_text("Tavrin"));
  EXPECT_TRUE(is_own_text("app.TAVRIN.Tavrin"));
  EXPECT_FALSE(is_own_text("Travin"));
}

TEST(CallWindow, TheChoiceTakesTheBestQualifyingWindow) {
  const Hints zoom = make_hints("Zoom", std::nullopt);
  struct Row {
    const char* name;
    std::vector<SelectableWindow> windows;
    std::optional<std::uint32_t> chosen;
  };
  const Row rows[] = {
      {"equal score and area: the later",
       {window("zoom.us", nullptr, "Zoom Meeting", 800, 600, 1), window("zoom.us", nullptr, "Zoom Meeting", 600, 800, 2)},
       2},
      {"the larger of equal scores",
       {window("zoom.us", nullptr, "Zoom Meeting", 900, 600, 1), window("zoom.us", nullptr, "Zoom Meeting", 800, 600, 2)},
       1},
      {"the higher score over the larger window",
       {window("zoom.us", nullptr, "Zoom", 2000, 1000, 1), window("zoom.us", nullptr, "Zoom Meeting", 300, 200, 2)},
       2},
      {"280 x 200 is considered", {window("zoom.us", nullptr, "Zoom Meeting", 280, 200, 3)}, 3},
      {"279 x 500 is not", {window("zoom.us", nullptr, "Zoom Meeting", 279, 500, 4)}, std::nullopt},
      {"279.9 x 600 is not", {window("zoom.us", nullptr, "Zoom Meeting", 279.9, 600, 5)}, std::nullopt},
      {"never the app's own",
       {window("Tavrin", nullptr, "Zoom Meeting notes", 1000, 800, 6), window("x", "app.tavrin.Tavrin", "Zoom Meeting", 1000, 800, 7)},
       std::nullopt},
      {"nothing scores", {window("gedit", nullptr, "notes", 1000, 800, 8)}, std::nullopt},
  };
  for (const Row& row : rows) {
    const auto chosen = choose_call_window(row.windows, zoom);
    ASSERT_EQ(chosen.has_value(), row.chosen.has_value()) << row.name;
    if (chosen) EXPECT_EQ(chosen->window_id, *row.chosen) << row.name;
  }
  // Continuing from a best so far: a later, larger equal window replaces it.
  const std::vector<SelectableWindow> rest{window("zoom.us", nullptr, "Zoom Meeting", 1000, 800, 9)};
  EXPECT_EQ(best_call_window(rest, zoom, window("zoom.us", nullptr, "Zoom Meeting", 900, 800, 8))->window_id, 9U);
}

// An analyzer that notes when each frame came, optionally taking its time over it.
class SlowAnalyzer final : public analyzer::FrameAnalyzer {
 public:
  explicit SlowAnalyzer(std::chrono::milliseconds takes, std::shared_ptr<std::vector<Clock::time_point>> calls)
      : takes_(takes), calls_(std::move(calls)) {}
  base::Result<FrameObservation> track_face(std::uint64_t t_ms, const RgbImage& frame, analyzer::FrameKind kind) override {
    calls_->push_back(Clock::now());
    EXPECT_EQ(kind, analyzer::FrameKind::call_window);
    EXPECT_EQ(frame.width(), 64U);
    std::this_thread::sleep_for(takes_);
    FrameObservation observation;
    observation.t_ms = t_ms;
    return observation;
  }

 private:
  std::chrono::milliseconds takes_;
  std::shared_ptr<std::vector<Clock::time_point>> calls_;
};

// A desktop with one Zoom meeting window whose screenshots and screen access the test scripts.
struct FakeDesk {
  std::mutex mutex;
  int searches = 0;
  int shots = 0;
  int failing_shots = 0;     // the next ones fail
  int access_rounds = 1000;  // screen access holds for this many checks
  Desk desk() {
    Desk d;
    d.windows = [this] {
      std::lock_guard lock(mutex);
      ++searches;
      return std::vector<SelectableWindow>{window("zoom.us", "us.zoom.xos", "Zoom Meeting", 1280, 720, 42)};
    };
    d.screenshot = [this](std::uint32_t id, std::uint32_t edge) -> base::Result<RgbImage> {
      std::lock_guard lock(mutex);
      EXPECT_EQ(id, 42U);
      EXPECT_EQ(edge, 1280U);
      ++shots;
      if (failing_shots > 0) {
        --failing_shots;
        return std::unexpected(base::Report("the window closed"));
      }
      return RgbImage::filled(64, 36, 30, 30, 30);
    };
    d.screen_access = [this]() -> base::Result<void> {
      std::lock_guard lock(mutex);
      if (access_rounds-- > 0) return {};
      return std::unexpected(base::Report("screen capture is not available on this session"));
    };
    return d;
  }
};

class CallWatch : public ::testing::Test {
 protected:
  WatchServices services(std::chrono::milliseconds analysis = 0ms) {
    WatchServices s;
    s.desk = desk_.desk();
    s.fetch_models = [](const std::atomic<bool>&) -> base::Result<download::VisionModelPaths> {
      return download::model_paths("/models");
    };
    s.load_analyzer = [this, analysis](const download::VisionModelPaths&, bool read_text)
        -> base::Result<std::unique_ptr<analyzer::FrameAnalyzer>> {
      EXPECT_TRUE(read_text) << "screen vision reads the names on tiles";
      return std::unique_ptr<analyzer::FrameAnalyzer>(std::make_unique<SlowAnalyzer>(analysis, calls_));
    };
    return s;
  }
  // Runs the watcher on a thread for `run`, then stops it.
  Watched watch_for(std::chrono::milliseconds run, const WatchServices& s, bool camera = false) {
    std::atomic<bool> stop{false};
    Watched watched;
    const auto start = Clock::now();
    std::jthread thread([&] {
      watched = camera ? watch_camera(start, stop, s) : watch_call_window(make_hints("Zoom", std::nullopt), start, stop, s);
    });
    std::this_thread::sleep_for(run);
    stop.store(true);
    thread.join();
    return watched;
  }

  FakeDesk desk_;
  std::shared_ptr<std::vector<Clock::time_point>> calls_ = std::make_shared<std::vector<Clock::time_point>>();
};

TEST_F(CallWatch, ThreeSecondsHoldAFewFramesInTimeOrder) {
  const auto watched = watch_for(3s, services());
  EXPECT_FALSE(watched.unused);
  const auto& frames = watched.frames;
  ASSERT_GE(frames.size(), 3U);
  ASSERT_LE(frames.size(), 5U);
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].t_ms, frames[i - 1].t_ms);
  EXPECT_LT(frames.back().t_ms, 3100U);
  EXPECT_EQ(desk_.searches, 1) << "the window list is read again only after 5 s";
}

TEST_F(CallWatch, AFailedScreenshotForgetsTheWindowAndLostAccessEndsTheWatch) {
  desk_.failing_shots = 1;
  auto s = services();
  s.pause = 50ms;
  base::log::Capture log;
  desk_.access_rounds = 4;  // the fifth check finds the access gone
  const auto start = Clock::now();
  const std::atomic<bool> stop{false};
  const auto frames = watch_call_window(make_hints("Zoom", std::nullopt), start, stop, s).frames;
  // Round 1 fails its shot and searches again in round 2; rounds 2 to 4 observe; round 5 ends it.
  EXPECT_EQ(frames.size(), 3U);
  EXPECT_EQ(desk_.searches, 2);
  const auto lines = log.find("live call window capture unavailable on this session");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].level, base::log::Level::info);
  EXPECT_EQ(lines[0].field("error"), "screen capture is not available on this session");
}

TEST_F(CallWatch, ASlowRoundIsFollowedAtOnceAndTheCapStopsTheFrames) {
  const auto frames = watch_for(3s, services(900ms)).frames;
  ASSERT_GE(calls_->size(), 3U);
  for (std::size_t i = 1; i < calls_->size(); ++i) {
    const auto gap = (*calls_)[i] - (*calls_)[i - 1];
    EXPECT_GE(gap, 900ms);
    EXPECT_LT(gap, 900ms + 400ms) << "no pause after a round longer than 650 ms";
  }
  EXPECT_EQ(frames.size(), calls_->size());

  auto capped = services();
  capped.max_frames = 3;
  capped.pause = 20ms;
  const std::atomic<bool> never{false};
  // The watch ends by itself at the cap, the stop flag never set.
  EXPECT_EQ(watch_call_window(make_hints("Zoom", std::nullopt), Clock::now(), never, capped).frames.size(), 3U);
}

TEST_F(CallWatch, WithoutModelsOrAnAnalyzerTheCallStaysAudioOnly) {
  struct Row {
    const char* name;
    bool models;
    bool stop_during_download;
    const char* warning;
    const char* camera_warning;
    Unused unused;
  };
  const Row rows[] = {
      {"the model host is down", false, false, "live vision speaker ID models unavailable; continuing audio-only",
       "webcam vision models unavailable; continuing audio-only", Unused::models_not_ready},
      {"stopped during the download", false, true, "live vision speaker ID models unavailable; continuing audio-only",
       "webcam vision models unavailable; continuing audio-only", Unused::models_not_ready},
      {"the analyzer does not load", true, false, "could not load local vision analyzer; continuing audio-only",
       "could not load local webcam vision analyzer; continuing audio-only", Unused::models_not_loaded},
  };
  for (const Row& row : rows) {
    base::log::Capture log;
    auto s = services();
    s.fetch_models = [&row](const std::atomic<bool>& cancel) -> base::Result<download::VisionModelPaths> {
      if (row.models) return download::model_paths("/models");
      if (row.stop_during_download) {
        while (!cancel.load()) std::this_thread::sleep_for(5ms);
        return std::unexpected(base::Report("download canceled"));
      }
      return std::unexpected(base::Report("Couldn't reach the model host"));
    };
    s.load_analyzer = [](const download::VisionModelPaths&, bool) -> base::Result<std::unique_ptr<analyzer::FrameAnalyzer>> {
      return std::unexpected(base::Report("could not load YuNet /models/yunet.onnx"));
    };
    const auto run = row.stop_during_download ? 200ms : 10ms;
    const auto watched = watch_for(run, s);
    EXPECT_TRUE(watched.frames.empty()) << row.name;
    EXPECT_EQ(watched.unused, row.unused) << row.name << ": the meeting's record says why vision was not used";
    EXPECT_EQ(log.find(row.warning).size(), 1U) << row.name;
    EXPECT_EQ(desk_.shots, 0) << row.name;
    // The camera watch of a meeting in person fails the same two ways before the camera opens.
    const auto camera = watch_for(run, s, true);
    EXPECT_TRUE(camera.frames.empty()) << row.name;
    EXPECT_EQ(camera.unused, row.unused) << row.name;
    EXPECT_EQ(log.find(row.camera_warning).size(), 1U) << row.name;
  }
}

class Watchers : public ::testing::Test {
 protected:
  StartServices start_services(bool enabled = true) {
    StartServices s;
    s.enabled = [this, enabled](bool in_person) {
      asked_in_person = in_person;
      return enabled;
    };
    s.data_folder = [this]() -> base::Result<std::filesystem::path> { return data_.path(); };
    s.watch_call = [this](const Hints& hints, Clock::time_point, const std::atomic<bool>& stop) {
      seen_hints = hints;
      while (!stop.load()) std::this_thread::sleep_for(5ms);
      return Watched{frames, unused};
    };
    s.watch_camera = [this](Clock::time_point, const std::atomic<bool>& stop) {
      while (!stop.load()) std::this_thread::sleep_for(5ms);
      webcam::set_status(webcam::Failed{"the camera is busy"});
      return Watched{frames, unused};
    };
    return s;
  }
  SaveVision save() {
    return [this](const std::filesystem::path& folder, std::string_view id, const std::filesystem::path& data,
                  const std::vector<FrameObservation>& f) -> base::Result<void> {
      ++saves;
      EXPECT_EQ(folder, data_ / "meetings" / "m1");
      EXPECT_EQ(id, "m1");
      EXPECT_EQ(data, data_.path());
      EXPECT_EQ(f, frames);
      return save_answer;
    };
  }

  support::TempDir data_;
  support::ScopedEnv env_{"TAVRIN_APPLICATION_SUPPORT_DIR", data_.path().string()};
  std::vector<FrameObservation> frames{{100, {}, {}}, {750, {}, {}}};
  std::optional<Unused> unused;
  base::Result<void> save_answer;
  int saves = 0;
  std::optional<bool> asked_in_person;
  std::optional<Hints> seen_hints;
};

TEST_F(Watchers, ACallWatcherIsSealedOnceWithItsFrames) {
  base::log::Capture log;
  auto watcher = start_watcher(false, "Zoom", "US.Zoom.xos", Clock::now(), start_services());
  ASSERT_TRUE(watcher);
  EXPECT_EQ(asked_in_person, false);
  finish_watcher(std::move(*watcher), data_ / "meetings" / "m1", "m1", save());
  EXPECT_EQ(saves, 1);
  ASSERT_TRUE(seen_hints);
  EXPECT_EQ(seen_hints->app, "zoom");
  EXPECT_EQ(seen_hints->source, "us.zoom.xos");
  const auto sealed = log.find("sealed live call visual observations");
  ASSERT_EQ(sealed.size(), 1U);
  EXPECT_EQ(sealed[0].field("frames"), "2");
  EXPECT_EQ(sealed[0].field("meeting"), "m1");
  EXPECT_EQ(sealed[0].target, "tavrin::vision::live");
}

TEST_F(Watchers, NothingObservedOrAFailedSealStoresNothingAndOffSettingsStartNone) {
  {
    base::log::Capture log;
    frames.clear();
    auto watcher = start_watcher(false, std::nullopt, std::nullopt, Clock::now(), start_services());
    ASSERT_TRUE(watcher);
    EXPECT_FALSE(finish_watcher(std::move(*watcher), data_ / "meetings" / "m1", "m1", save()));
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(log.find("visual observations").empty());
    // Without its models the watcher's reason is handed on.
    unused = Unused::models_not_loaded;
    watcher = start_watcher(false, std::nullopt, std::nullopt, Clock::now(), start_services());
    EXPECT_EQ(finish_watcher(std::move(*watcher), data_ / "meetings" / "m1", "m1", save()), Unused::models_not_loaded);
    EXPECT_EQ(saves, 0);
    unused.reset();
    frames = {{5, {}, {}}};
  }
  {
    base::log::Capture log;
    save_answer = std::unexpected(base::Report("the keyring is locked"));
    auto watcher = start_watcher(false, std::nullopt, std::nullopt, Clock::now(), start_services());
    finish_watcher(std::move(*watcher), data_ / "meetings" / "m1", "m1", save());
    const auto warned = log.find("could not seal live call visual observations");
    ASSERT_EQ(warned.size(), 1U);
    EXPECT_EQ(warned[0].field("error"), "the keyring is locked");
  }
  {
    // A watcher that ended abnormally lost what it held.
    auto s = start_services();
    s.watch_call = [](const Hints&, Clock::time_point, const std::atomic<bool>&) -> Watched {
      throw std::runtime_error("the analyzer crashed");
    };
    const int before = saves;
    auto watcher = start_watcher(false, std::nullopt, std::nullopt, Clock::now(), s);
    finish_watcher(std::move(*watcher), data_ / "meetings" / "m1", "m1", save());
    EXPECT_EQ(saves, before);
  }
  EXPECT_FALSE(start_watcher(true, std::nullopt, std::nullopt, Clock::now(), start_services(false)));
  EXPECT_EQ(asked_in_person, true);
  auto unknown = start_services();
  unknown.data_folder = []() -> base::Result<std::filesystem::path> {
    return std::unexpected(base::Report("application data directory is unavailable"));
  };
  EXPECT_FALSE(start_watcher(false, std::nullopt, std::nullopt, Clock::now(), unknown));
  // Dropped without finishing: stopped and joined, nothing sealed.
  { auto dropped = start_watcher(false, std::nullopt, std::nullopt, Clock::now(), start_services()); }
}

TEST_F(Watchers, FinishingACameraWatcherLeavesTheCameraIdle) {
  auto watcher = start_watcher(true, std::nullopt, std::nullopt, Clock::now(), start_services());
  ASSERT_TRUE(watcher);
  EXPECT_TRUE(watcher->camera());
  finish_watcher(std::move(*watcher), data_ / "meetings" / "m1", "m1", save());
  EXPECT_EQ(webcam::status(), webcam::WebcamStatus(webcam::Idle{}));
  EXPECT_EQ(saves, 1);
}

}  // namespace
}  // namespace tavrin::vision::live
