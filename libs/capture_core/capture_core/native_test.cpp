#include "capture_core/native.hpp"

#include <gtest/gtest.h>

#include <base/log.hpp>

#include "capture_core/platform_fake.hpp"
#include "capture_core/screenshot.hpp"
#include "support/temp_dir.hpp"

namespace capture_core::native {
namespace {

using manifest::CapturePlan;
using manifest::SourceRequest;
using platform::testing::FakePlatform;

// One 1440 × 900 display; the window "Notes" (id 7) of "Editor" (pid 70), and an untitled window
// (id 8) of "Terminal" (pid 80).
std::shared_ptr<FakePlatform> desktop() {
  auto fake = std::make_shared<FakePlatform>();
  fake->content.displays = {{1, {0, 0, 1440, 900}}};
  fake->content.windows = {{7, {100, 100, 400, 300}, "Notes", 70}, {8, {50, 50, 200, 200}, "", 80}};
  fake->content.apps = {{70, "Editor"}, {80, "Terminal"}};
  return fake;
}

std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

class NativeRecorder : public ::testing::Test {
 protected:
  CapturePlan plan(std::vector<CaptureSource> sources) {
    CapturePlan p;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      p.sources.push_back({std::nullopt, sources[i]});
      p.files.videos.push_back("source-" + std::to_string(i) + ".mp4");
    }
    p.folder = dir_.path();
    p.frame_rate = 30;
    return p;
  }
  std::expected<session::Recording, error::Error> start(CapturePlan p) {
    return native::Recorder(fake_, [] { return cursor::PointerReader(); }).start(std::move(p));
  }

  support::TempDir dir_;
  std::shared_ptr<FakePlatform> fake_ = desktop();
};

TEST_F(NativeRecorder, BadPlansFailWithTheirTextAndLeaveTheFolderAsItWas) {
  std::ofstream(dir_ / "recording.mp4") << "earlier";
  struct Case {
    std::string name;
    std::function<void(CapturePlan&, FakePlatform&)> change;
    std::string text;
  };
  const std::string folder = dir_.path().string();
  const std::vector<Case> cases = {
      {"frame rate first", [](CapturePlan& p, FakePlatform&) { p.frame_rate = 0, p.sources.clear(); },
       "frame rate must be greater than zero"},
      {"no sources", [](CapturePlan& p, FakePlatform&) { p.sources.clear(), p.files.videos.clear(); },
       "at least one capture source is required"},
      {"duplicate windows", [](CapturePlan& p, FakePlatform&) {
         p.sources = {{100, Window{7}}, {200, Window{7}}};
         p.files.videos = {"a.mp4", "b.mp4"};
       }, "capture sources must be unique"},
      {"one name for two", [](CapturePlan& p, FakePlatform&) { p.sources.push_back({std::nullopt, Display{1}}); },
       "invalid file names: 1 video names for 2 sources"},
      {"not plain", [](CapturePlan& p, FakePlatform&) { p.files.videos = {"a/b.mp4"}; },
       "invalid file names: \"a/b.mp4\" is not a plain file name"},
      {"the manifest", [](CapturePlan& p, FakePlatform&) { p.files.videos = {"capture.json"}; },
       "invalid file names: capture.json is the manifest"},
      {"used twice", [](CapturePlan& p, FakePlatform&) {
         p.sources.push_back({std::nullopt, Display{1}});
         p.files.videos = {"v.mp4", "v.mp4"};
       }, "invalid file names: \"v.mp4\" is used twice"},
      {"hidden cursor", [](CapturePlan& p, FakePlatform&) { p.files.cursor = ".cursor"; },
       "invalid file names: \".cursor\" is not a plain file name"},
      {"external microphone without its file", [](CapturePlan& p, FakePlatform&) { p.microphone = manifest::ExternalAudioConfig{}; },
       "invalid file names: an external microphone needs a microphone file name"},
      {"system audio file without audio", [](CapturePlan& p, FakePlatform&) { p.files.system_audio = "s.m4a"; },
       "invalid file names: a system audio file needs system audio in the plan"},
      {"existing file", [](CapturePlan& p, FakePlatform&) { p.files.videos = {"recording.mp4"}; },
       "failed to prepare recording output: " + folder + "/recording.mp4 already exists"},
      {"closed window", [](CapturePlan& p, FakePlatform&) { p.sources[0].source = Window{4242}; },
       "capture source is no longer available: Window(4242)"},
      {"region off display", [](CapturePlan& p, FakePlatform&) { p.sources[0].source = Region{1, {5000, 0, 100, 100}}; },
       "capture region is not on its display: Rect { x: 5000.0, y: 0.0, width: 100.0, height: 100.0 }"},
      {"missing microphone", [](CapturePlan& p, FakePlatform&) { p.microphone = manifest::MicrophoneDevice{"usb-7", {}}; },
       "microphone is not available: usb-7"},
      {"no screen", [](CapturePlan&, FakePlatform& f) { f.content_error = "DISPLAY is not set"; },
       "screen capture access failed: DISPLAY is not set"},
      {"refused window filter", [](CapturePlan&, FakePlatform& f) { f.refuse_filters = true; },
       "failed to configure capture stream: the filter was refused"},
  };
  const auto before = listing(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = desktop();
    auto p = plan({Window{7}});
    c.change(p, *fake_);
    auto started = start(std::move(p));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), c.text);
    EXPECT_TRUE(fake_->streams.empty());
    EXPECT_EQ(listing(dir_.path()), before);
  }
  std::ifstream kept(dir_ / "recording.mp4");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier");
}

TEST_F(NativeRecorder, LaterSourcesStartFirstAndOnlySourceZeroRecordsAudio) {
  fake_->devices = {{"usb-7", "USB microphone", false}};
  auto p = plan({Display{1}, Region{1, {-100, -50, 300, 200}}});
  p.system_audio = true;
  p.microphone = manifest::MicrophoneDevice{"usb-7", {}};
  auto recording = start(std::move(p));
  ASSERT_TRUE(recording) << recording.error().text();
  EXPECT_EQ(fake_->log.take(), (std::vector<std::string>{"start:1", "start:1"}));
  ASSERT_EQ(fake_->streams.size(), 2u);
  const auto& region = fake_->streams[0]->config;
  const auto& display = fake_->streams[1]->config;
  EXPECT_EQ(region.source_rect, (Rect{0, 0, 200, 150}));
  EXPECT_EQ(std::pair(region.width, region.height), std::pair(200u, 150u));
  EXPECT_FALSE(region.captures_audio || region.captures_microphone);
  EXPECT_TRUE(display.captures_audio && display.captures_microphone);
  EXPECT_EQ(display.microphone_id, "usb-7");
  EXPECT_EQ(display.frame_rate, 30u);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "source-0.mp4"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "source-1.mp4"));
}

TEST_F(NativeRecorder, SourceZeroFailingStopsTheOthersAndRemovesTheirFiles) {
  base::log::Capture logs;
  fake_->failing_starts = {7};
  auto p = plan({Window{7}, Display{1}});
  auto started = start(std::move(p));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "failed to start recording: the stream did not start");
  const auto calls = fake_->log.take();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "start:1");
  EXPECT_EQ(calls[1], "start:7");
  EXPECT_NE(std::ranges::find(calls, "stop:1"), calls.end());
  EXPECT_FALSE(logs.find("recording did not start").empty());
  EXPECT_TRUE(listing(dir_.path()).empty());
}

TEST(NativeResolution, SizesRegionsAndLabels) {
  auto fake = desktop();
  fake->content.displays.push_back({2, {1440, 0, 1512, 982}});
  auto resolve = [&](SourceRequest request, float scale) {
    fake->scale = scale;
    return resolve_source(*fake, fake->content, request, {});
  };
  auto retina = resolve({2560, Display{2}}, 2);
  ASSERT_TRUE(retina);
  EXPECT_EQ(std::pair(retina->width, retina->height), std::pair(2560u, 1662u));
  EXPECT_EQ(retina->scale, 2.0);
  auto region = resolve({std::nullopt, Region{2, {-100, -50, 300, 200}}}, 1);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->crop, (Rect{0, 0, 200, 150}));
  EXPECT_EQ(region->frame, (Rect{1440, 0, 200, 150}));
  auto window = resolve({160, Window{7}}, 1);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->label, "Editor \u2014 Notes");
  EXPECT_EQ(std::pair(window->width, window->height), std::pair(160u, 120u));

  EXPECT_EQ(window_label(" Editor ", "Editor"), "Editor");
  EXPECT_EQ(window_label("Editor", "Notes"), "Editor \u2014 Notes");
  EXPECT_EQ(window_label("Editor", " "), "Editor");
  EXPECT_EQ(window_label("", "Notes"), "Notes");
  EXPECT_EQ(window_label("", ""), std::nullopt);

  EXPECT_TRUE(same_source(Window{7}, Window{7}));
  EXPECT_FALSE(same_source(Region{1, {0, 0, 10, 10}}, Region{1, {0, 0, 10, 11}}));
  EXPECT_FALSE(same_source(Display{1}, Window{1}));
}

TEST(NativeResolution, DisplayFiltersExcludeWindowsOrWholeApps) {
  auto fake = desktop();
  const auto& display = fake->content.displays[0];
  auto windows = display_filter(*fake, fake->content, display, {{7, 99}, {}});
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->excluded_windows, std::vector<std::uint32_t>{7});
  auto apps = display_filter(*fake, fake->content, display, {{7}, {70}});
  ASSERT_TRUE(apps);
  EXPECT_EQ(apps->excluded_apps, std::vector<std::int32_t>{70});
  EXPECT_TRUE(apps->excluded_windows.empty());
  auto foreign = display_filter(*fake, fake->content, display, {{7}, {80}});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().text(), "cannot build the exclusion filter: window 7 does not belong to an excluded app");
  auto closed = display_filter(*fake, fake->content, display, {{4242}, {}});
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->excluded_windows.empty() && closed->excluded_apps.empty());
}

TEST(NativeStreamTest, HandlersStopCallbacksExclusionsAndDurations) {
  auto fake = desktop();
  auto stream = std::make_shared<FakePlatform::FakeStream>(*fake, platform::ContentFilter{}, platform::StreamConfig{},
                                                          platform::StopCallback{});
  auto id = stream->add_output(platform::OutputType::Screen, [](const platform::VideoFrame&) {});
  auto output = std::make_shared<FakePlatform::FakeOutput>("/nonexistent/never", platform::OutputDelegate{}, true);
  NativeStream window(fake, output, {{*id, platform::OutputType::Screen}}, Window{7}, stream);
  EXPECT_TRUE(window.remove_handlers());
  EXPECT_TRUE(window.remove_handlers());
  EXPECT_TRUE(window.exclude({7}));
  EXPECT_EQ(fake->content_fetches, 0);

  NativeStream gone(fake, output, {{41, platform::OutputType::Audio}}, Display{1}, stream);
  EXPECT_EQ(gone.remove_handlers().error().message(), "the Audio handler was already gone");
  ASSERT_TRUE(gone.exclude({8}));
  EXPECT_EQ(stream->filter.excluded_windows, std::vector<std::uint32_t>{8});

  auto stopping = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = base::unbounded_channel<session::RecordingEvent>();
  auto end = std::make_shared<session::StreamEnd>();
  auto callback = stop_callback(sender, stopping, end);
  callback("the window was destroyed");
  callback("");
  stopping->store(true);
  callback("asked for");
  std::vector<std::string> messages;
  while (auto event = receiver.try_recv()) messages.push_back(event->message);
  EXPECT_EQ(messages, (std::vector<std::string>{"the window was destroyed", "capture stream stopped unexpectedly"}));
  // The app reads the first stream's end while it records, to end the capture there.
  EXPECT_EQ(end->text, "the window was destroyed");

  struct Case {
    cursor::MediaTime time;
    std::optional<std::pair<std::int64_t, std::int32_t>> expected;
  };
  for (const auto& [time, expected] : std::vector<Case>{{{3000, 600, 1, 0}, std::pair(5, 1)},
                                                        {{0, 600, 1, 0}, std::pair(0, 1)},
                                                        {{3000, 600, 0, 0}, std::nullopt},
                                                        {{3000, 0, 1, 0}, std::nullopt},
                                                        {{-1, 600, 1, 0}, std::nullopt}}) {
    auto reduced = reduced_duration(time);
    ASSERT_EQ(reduced.has_value(), expected.has_value());
    if (reduced) {
      EXPECT_EQ(std::pair(reduced->value, reduced->timescale), *expected);
    }
  }
}

TEST(NativeScreenshot, ResolvesSizesAndFailsAsTheRecorderDoes) {
  auto fake = desktop();
  fake->content.windows.push_back({9, {0, 0, 1600, 1000}, "Big", 70});
  fake->scale = 2;
  auto big = screenshot::screenshot_with(*fake, Window{9}, {}, 1280, false);
  ASSERT_TRUE(big);
  EXPECT_EQ(std::pair(big->width, big->height), std::pair(1280u, 800u));
  EXPECT_EQ(big->pixels.size(), 1280u * 800 * 4);

  fake->scale = 1;
  auto clipped = screenshot::screenshot_with(*fake, Region{1, {1400, 800, 100, 200}}, {}, std::nullopt, true);
  ASSERT_TRUE(clipped);
  EXPECT_EQ(fake->screenshots.back().second.source_rect, (Rect{1400, 800, 40, 100}));
  EXPECT_TRUE(fake->screenshots.back().second.shows_cursor);
  EXPECT_EQ(screenshot::screenshot_with(*fake, Region{1, {1500, 0, 10, 10}}, {}, std::nullopt, false).error().text(),
            "capture region is not on its display: Rect { x: 1500.0, y: 0.0, width: 10.0, height: 10.0 }");
  EXPECT_EQ(screenshot::screenshot_with(*fake, Window{4242}, {}, std::nullopt, false).error().text(),
            "capture source is no longer available: Window(4242)");
  ASSERT_TRUE(screenshot::screenshot_with(*fake, Display{1}, {{4242}, {}}, std::nullopt, false));
  EXPECT_TRUE(fake->screenshots.back().first.excluded_windows.empty());
  fake->empty_screenshots = true;
  EXPECT_EQ(screenshot::screenshot_with(*fake, Display{1}, {}, std::nullopt, false).error().text(),
            "screenshot failed: empty image");
}

}  // namespace
}  // namespace capture_core::native
