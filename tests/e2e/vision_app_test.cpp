// The desktop app and the vision models: `tavrin app --hidden` under an X server and a sound
// server of the test's own fetches the seven model files at start-up while speakers are to be
// recognised by sight, from a model host of the test's own, and only what is missing or broken.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "app_with_sound.hpp"
#include "screen_reader.hpp"
#include "support/keyring_session.hpp"
#include "served_vision_models.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class VisionModelsInTheApp : public AppWithSound {
 protected:
  void write_settings(bool visual, bool camera) {
    support::write_file(data / "settings.json",
                        std::string(R"({"language_detection": false, "meetings": {"speaker_recognition": true, )") +
                            R"("visual_speaker_id": )" + (visual ? "true" : "false") + R"(, "webcam_speaker_id": )" +
                            (camera ? "true" : "false") + "}}");
  }
  support::Launch app_launch() {
    auto l = launch({"app", "--hidden"});
    l.env["TAVRIN_TEST_VISION_MODELS"] = (data / "models.json").string();
    return l;
  }
  std::string log() const { return support::read_file(data / "logs" / "process.log"); }
  fs::path models() const { return data / "models" / "vision"; }
  bool all_in_place(const ServedVisionModels& served) const {
    for (const auto& [name, size] : served.sizes()) {
      std::error_code error;
      if (fs::file_size(models() / name, error) != size || error) return false;
    }
    return true;
  }
  // Starts the app, waits until it runs and `done` holds, and quits it.
  void run_app_until(const std::function<bool()>& done, const char* what) {
    support::Child app(app_launch());
    ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();
    EXPECT_TRUE(support::eventually(done, 30s)) << what << "\n" << log();
    app.signal(SIGTERM);
    app.wait(30s);
  }
};

TEST_F(VisionModelsInTheApp, StartUpFetchesWhatIsMissingWhileVisualIdentificationIsOn) {
  ServedVisionModels served(data / "served");
  ASSERT_TRUE(served.ok());
  served.write_config(data / "models.json");
  write_settings(true, false);
  run_app_until([&] { return all_in_place(served) && log().find("downloaded local vision speaker ID models") != std::string::npos; },
                "the seven files and the log line");

  // Both switches off: a missing file stays missing.
  fs::remove(models() / "sface.onnx");
  write_settings(false, false);
  run_app_until([&] { return log().find("desktop event loop running") != std::string::npos; }, "the app's start");
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(fs::exists(models() / "sface.onnx"));

  // The camera switch alone is reason enough: the missing file comes, the others stay as they were.
  const auto before = fs::last_write_time(models() / "yunet.onnx");
  write_settings(false, true);
  run_app_until([&] { return all_in_place(served); }, "the missing file");
  EXPECT_EQ(fs::last_write_time(models() / "yunet.onnx"), before);
}

TEST_F(VisionModelsInTheApp, AHostThatIsDownIsOnlyLogged) {
  ServedVisionModels served(data / "served");
  ASSERT_TRUE(served.ok());
  served.write_config(data / "models.json");
  served.stop();
  write_settings(true, false);
  run_app_until([&] { return log().find("could not download local vision models") != std::string::npos; },
                "the warning");
  EXPECT_FALSE(fs::exists(models() / "yunet.onnx"));
}

// A call window on a desktop with a window manager: an image viewer titled "Zoom Meeting" shows a
// gallery of four noise tiles. A recording's live vision finds it, observes it a few times a
// second and seals what it saw for the meeting end; the keyring keeps the key of the seal.
class LiveVisionInTheApp : public AppWithSound {
 protected:
  LiveVisionInTheApp() : AppWithSound({"-screen", "0", "1600x1000x24"}) {}
  void SetUp() override {
    AppWithSound::SetUp();
    if (IsSkipped()) return;
    if (!support::KeyringSession::available()) GTEST_SKIP() << "the keyring comes with scripts/setup";
    const std::string openbox = x11test::find_program("openbox");
    const std::string convert = x11test::find_program("convert");
    const std::string display_program = x11test::find_program("display");
    if (openbox.empty() || convert.empty() || display_program.empty()) {
      GTEST_SKIP() << "openbox and ImageMagick come with scripts/setup";
    }
    keyring_.emplace();
    support::Launch wm;
    wm.program = openbox;
    openbox_.emplace(wm);
    ASSERT_TRUE(x11test::eventually([] { return x11test::window_manager_running(); }));
    // Background (30, 30, 30), four 560 × 315 noise tiles 16 px apart in the middle of 1280 × 720.
    std::vector<std::string> draw{"-size", "1280x720", "xc:rgb(30,30,30)"};
    for (const char* at : {"+72+37", "+648+37", "+72+368", "+648+368"}) {
      for (const char* part : {"(", "-size", "560x315", "xc:gray", "+noise", "Random", ")", "-geometry"}) draw.push_back(part);
      draw.push_back(at);
      draw.push_back("-composite");
    }
    draw.push_back((data / "gallery.png").string());
    draw.insert(draw.begin(), convert);
    ASSERT_EQ(x11test::run(draw, nullptr, {}, 60s), 0);
    display_program_ = display_program;

    served_.emplace(data / "served");
    ASSERT_TRUE(served_->ok());
    served_->write_config(data / "models.json");
    support::write_file(data / "settings.json",
                        R"({"language_detection": false, "meetings": {"speaker_recognition": true, "visual_speaker_id": true}})");
  }
  void TearDown() override {
    viewer_.reset();
    openbox_.reset();
  }
  void show_call_window() {
    support::Launch viewer;
    viewer.program = display_program_;
    viewer.args = {"-title", "Zoom Meeting", (data / "gallery.png").string()};
    viewer_.emplace(viewer);
    ASSERT_TRUE(x11test::eventually([] { return !x11test::visible_window("Zoom Meeting").empty(); }));
  }
  support::Launch app_launch(std::vector<std::string> args) {
    auto l = launch(std::move(args));
    l.env["TAVRIN_TEST_VISION_MODELS"] = (data / "models.json").string();
    l.env["DBUS_SESSION_BUS_ADDRESS"] = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    for (const auto& [name, value] : extra_env_) l.env[name] = value;
    return l;
  }
  std::string log() const { return support::read_file(data / "logs" / "process.log"); }
  // Records a meeting of about 4 s (the commands' own time on top); the frames of its seal line,
  // none without one.
  std::optional<int> record_and_seal(std::vector<std::string> record_args = {"meetings", "record", "--title", "V"}) {
    support::Child app(app_launch({"app", "--hidden"}));
    EXPECT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();
    // The models are in place before the recording, so that its rounds start at once.
    EXPECT_TRUE(support::eventually([&] { return log().find("downloaded local vision speaker ID models") != std::string::npos; }))
        << log();
    const auto began = std::chrono::steady_clock::now();
    const auto record = support::run(app_launch(record_args));
    EXPECT_EQ(record.status, 0) << record.err;
    std::this_thread::sleep_for(4s);
    const auto stop = support::run(app_launch({"meetings", "stop"}));
    EXPECT_EQ(stop.status, 0) << stop.err;
    // At most one round every 650 ms from the moment the recording was asked for to its stop.
    most_frames = static_cast<int>((std::chrono::steady_clock::now() - began) / 650ms) + 1;
    std::smatch found;
    const std::regex sealed("sealed live call visual observations meeting=\"?[0-9-]+\"? frames=([0-9]+)");
    std::optional<int> frames;
    support::eventually([&] {
      const std::string text = log();
      if (std::regex_search(text, found, sealed)) frames = std::stoi(found[1]);
      return frames.has_value() || text.find("published meeting transcript") != std::string::npos ||
             text.find("could not publish") != std::string::npos;
    }, 60s);
    std::this_thread::sleep_for(1s);
    const std::string text = log();
    if (!frames && std::regex_search(text, found, sealed)) frames = std::stoi(found[1]);
    app.signal(SIGTERM);
    app.wait(30s);
    return frames;
  }

  std::optional<support::KeyringSession> keyring_;
  std::optional<support::Child> openbox_;
  std::optional<support::Child> viewer_;
  std::optional<ServedVisionModels> served_;
  std::string display_program_;
  int most_frames = 0;
  std::map<std::string, std::string> extra_env_;
};

TEST_F(LiveVisionInTheApp, ARecordedCallsWindowIsObservedAndSealed) {
  show_call_window();
  const auto frames = record_and_seal();
  ASSERT_TRUE(frames) << log();
  EXPECT_GE(*frames, 2) << log();
  EXPECT_LE(*frames, most_frames) << log();
}

TEST_F(LiveVisionInTheApp, WithoutACallWindowNothingIsSealed) {
  const auto frames = record_and_seal();
  EXPECT_FALSE(frames) << log();
  EXPECT_EQ(log().find("sealed live call visual observations"), std::string::npos);
}

// In person the camera is watched instead: the real helper reads a test movie as its camera,
// about two frames a second, and the stop seals them the same way.
TEST_F(LiveVisionInTheApp, AnInPersonMeetingWatchesTheCamera) {
  const fs::path movie = data / "camera.mp4";
  ASSERT_EQ(x11test::run({"/usr/bin/ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                          "testsrc=size=640x480:rate=25", "-t", "20", "-pix_fmt", "yuv420p", movie.string()},
                         nullptr, {}, 60s),
            0);
  support::write_file(data / "settings.json",
                      R"({"language_detection": false, "meetings": {"speaker_recognition": true, "webcam_speaker_id": true}})");
  extra_env_ = {{"MARVEX_HELPER", support::built(MARVEX_HELPER_EXE).string()}, {"MARVEX_WEBCAM_DEVICE", movie.string()}};
  const auto frames = record_and_seal({"meetings", "record", "--title", "V", "--in-person"});
  ASSERT_TRUE(frames) << log();
  EXPECT_GE(*frames, 2) << log();
  // One frame every 500 ms at most.
  EXPECT_LE(*frames, most_frames * 650 / 500 + 1) << log();
}

// The call window's frames through the analyzer: with a white label in each tile's name area
// (the fixture recognisers read it as "Anna"), each observed frame's debug line counts the four
// tiles, all four named, and the one face, and tells no name.
TEST_F(LiveVisionInTheApp, EachObservedFrameCountsItsTilesAndNames) {
  std::vector<std::string> draw{x11test::find_program("convert"), (data / "gallery.png").string()};
  for (const char* at : {"72,308", "648,308", "72,639", "648,639"}) {
    const int x = std::stoi(at);
    const int y = std::stoi(std::string(at).substr(std::string(at).find(',') + 1));
    const auto rectangle = [](int x0, int y0, int x1, int y1) {
      return "rectangle " + std::to_string(x0) + "," + std::to_string(y0) + " " + std::to_string(x1) + "," + std::to_string(y1);
    };
    for (const std::string& part : {std::string("-fill"), std::string("rgb(20,20,20)"), std::string("-draw"),
                                    rectangle(x, y, x + 403, y + 43), std::string("-fill"), std::string("white"),
                                    std::string("-draw"), rectangle(x + 10, y + 10, x + 209, y + 33)}) {
      draw.push_back(part);
    }
  }
  draw.push_back((data / "gallery.png").string());
  ASSERT_EQ(x11test::run(draw, nullptr, {}, 60s), 0);
  extra_env_ = {{"SPDLOG_LEVEL", "tavrin=info,tavrin::vision::analyzer=debug"}};
  show_call_window();
  const auto frames = record_and_seal();
  ASSERT_TRUE(frames) << log();
  const std::string text = log();
  const std::regex line("analysed a frame t_ms=[0-9]+ kind=1 tiles=([0-9]+) named=([0-9]+) faces=([0-9]+)");
  int lines = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    ++lines;
    EXPECT_EQ((*it)[1], "4") << it->str();
    EXPECT_EQ((*it)[2], "4") << it->str();
    EXPECT_EQ((*it)[3], "1") << it->str();  // the fixture detector's one face
  }
  EXPECT_GE(lines, 2) << text;
  EXPECT_EQ(text.find("Anna"), std::string::npos);
}

// In person with the camera switch on, as the user meets it: the real helper reads a 1280 × 720
// test movie as its camera. While the watch runs, the meetings pane's header shows the
// "Camera on" badge and the recording capsule says so after the elapsed time, both as a screen
// reader finds them; the stop seals about two frames a second and leaves no helper behind.
// With no camera to read, the recording's page says that it records audio only, and nothing
// ever says the camera is on.
class CameraInTheApp : public LiveVisionInTheApp {
 protected:
  void SetUp() override {
    LiveVisionInTheApp::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (const auto why = ScreenReader::unavailable()) GTEST_SKIP() << *why;
    reader_.emplace(std::getenv("DBUS_SESSION_BUS_ADDRESS"), data / "a11y");
    ASSERT_TRUE(reader_->enable());
    support::write_file(data / "settings.json",
                        R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true,)"
                        R"( "speaker_recognition": true, "webcam_speaker_id": true}})");
  }
  void TearDown() override {
    reader_.reset();
    LiveVisionInTheApp::TearDown();
  }
  // Starts the app with the models in place, an in-person recording and the meetings pane;
  // `asked` is when the recording was asked for.
  void record_in_person(std::optional<support::Child>& app, std::chrono::steady_clock::time_point& asked) {
    app.emplace(app_launch({"app", "--hidden"}));
    ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app->err_so_far();
    ASSERT_TRUE(support::eventually([&] { return log().find("downloaded local vision speaker ID models") != std::string::npos; }))
        << log();
    asked = std::chrono::steady_clock::now();
    const auto record = support::run(app_launch({"meetings", "record", "--in-person", "--title", "Room"}));
    ASSERT_EQ(record.status, 0) << record.err;
    const auto show = support::run(app_launch({"window", "show", "meetings"}));
    ASSERT_EQ(show.status, 0) << show.err;
  }
  // Every name and text the screen reader finds now.
  std::vector<std::string> said(std::string& tree) {
    tree = reader_->tree();
    return ScreenReader::said(nlohmann::json::parse(tree, nullptr, false));
  }
  // The marvex-helper processes whose parent is `parent`, zombies included.
  static int helpers_of(pid_t parent) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "stat");
      std::string stat;
      if (!std::getline(in, stat)) continue;
      const auto open = stat.find('(');
      const auto close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == parent && stat.substr(open + 1, close - open - 1) == "marvex-helper") ++n;
    }
    return n;
  }
  std::optional<ScreenReader> reader_;
};

TEST_F(CameraInTheApp, WhileTheCameraIsWatchedTheHeaderAndTheCapsuleSaySo) {
  const fs::path movie = data / "cam.mp4";
  ASSERT_EQ(x11test::run({"/usr/bin/ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                          "testsrc=size=1280x720:rate=25", "-t", "10", "-pix_fmt", "yuv420p", movie.string()},
                         nullptr, {}, 60s),
            0);
  extra_env_ = {{"MARVEX_HELPER", support::built(MARVEX_HELPER_EXE).string()}, {"MARVEX_WEBCAM_DEVICE", movie.string()}};
  std::optional<support::Child> app;
  std::chrono::steady_clock::time_point asked;
  record_in_person(app, asked);
  if (HasFatalFailure()) return;
  const std::regex capsule_text("[0-9]{2}:[0-9]{2} · Camera on");
  std::string tree;
  bool badge = false;
  std::optional<std::string> capsule;  // the first capsule text that says the camera is on
  EXPECT_TRUE(support::eventually(
      [&] {
        for (const std::string& text : said(tree)) {
          badge = badge || text == "Camera on";
          if (!capsule && std::regex_match(text, capsule_text)) capsule = text;
        }
        return badge && capsule;
      },
      30s))
      << tree << log();
  EXPECT_TRUE(badge) << "the header's badge";
  ASSERT_TRUE(capsule) << "the capsule's status";
  // Seen within the recording's first ten seconds.
  EXPECT_TRUE(std::regex_match(*capsule, std::regex("00:0[0-9] · Camera on"))) << *capsule;

  // A few seconds of the watch, then the stop.
  std::this_thread::sleep_until(asked + 5s);
  const auto stop = support::run(app_launch({"meetings", "stop"}));
  EXPECT_EQ(stop.status, 0) << stop.err;
  const auto stopped = std::chrono::steady_clock::now();
  const std::regex sealed("sealed live call visual observations meeting=\"?[0-9-]+\"? frames=([0-9]+)");
  std::smatch found;
  std::string text;
  ASSERT_TRUE(support::eventually([&] { return std::regex_search(text = log(), found, sealed); }, 60s)) << log();
  const int frames = std::stoi(found[1]);
  // About two frames a second from the recording's start to its stop: one at most every 500 ms,
  // and at least one a second once the helper runs.
  const auto seconds = std::chrono::duration<double>(stopped - asked).count();
  EXPECT_GE(frames, static_cast<int>(seconds) - 1) << seconds << " s\n" << text;
  EXPECT_LE(frames, static_cast<int>(seconds * 2) + 2) << seconds << " s\n" << text;
  EXPECT_TRUE(support::eventually([&] { return helpers_of(app->pid()) == 0; }, 30s)) << "a helper or its zombie is left";
  app->signal(SIGTERM);
  app->wait(30s);
}

TEST_F(CameraInTheApp, WithoutACameraTheRecordingsPageSaysItRecordsAudioOnly) {
  extra_env_ = {{"MARVEX_HELPER", support::built(MARVEX_HELPER_EXE).string()},
                {"MARVEX_WEBCAM_DEVICE", (data / "no-such-camera.mp4").string()}};
  std::optional<support::Child> app;
  std::chrono::steady_clock::time_point asked;
  record_in_person(app, asked);
  if (HasFatalFailure()) return;
  const auto camera_on = [](const std::vector<std::string>& texts) {
    return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.find("Camera on") != std::string::npos; });
  };
  std::string tree;
  bool ever_on = false;
  const auto notice = [&] {
    const auto texts = said(tree);
    ever_on = ever_on || camera_on(texts);
    return std::find(texts.begin(), texts.end(), "No camera was available for this meeting; recording audio only.") !=
           texts.end();
  };
  EXPECT_TRUE(support::eventually(notice, 30s)) << tree << log();
  // The notice stays while the recording goes on.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(notice()) << tree;
  }
  EXPECT_FALSE(ever_on) << tree;
  const auto stop = support::run(app_launch({"meetings", "stop"}));
  EXPECT_EQ(stop.status, 0) << stop.err;
  app->signal(SIGTERM);
  app->wait(30s);
}

}  // namespace
