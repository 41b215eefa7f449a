// `tavrin annotate` on a headless mutter of the test's own, with PipeWire: the capture reads the
// screen through the ScreenCast portal (a stand-in whose consent the test scripts and whose
// stream is mutter's own), so a native Wayland window shows in the key frames, a refused consent
// ends the capture with the permission's text, and a stream the desktop revokes ends the capture
// with what was recorded kept.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "interrupted_capture.hpp"
#include "support/cloud_standin.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/screencast_standin.hpp"
#include "support/temp_dir.hpp"
#include "support/wayland_desktop.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The native window's colour.
constexpr const char* kColour = "cc3366";
constexpr std::array<int, 3> kRgb{0xcc, 0x33, 0x66};

// A picture file (any format ImageMagick reads) as rows of 8-bit RGB, converted through `scratch`;
// none when it cannot be read.
struct Rgb {
  int width = 0;
  int height = 0;
  std::string bytes;
};
std::optional<Rgb> read_rgb(const fs::path& picture, const fs::path& scratch) {
  const fs::path out = scratch / "picture.ppm";
  support::Launch convert;
  convert.program = "/usr/bin/convert";
  convert.args = {picture.string(), "-depth", "8", "ppm:" + out.string()};
  if (support::run(convert).status != 0) return std::nullopt;
  const std::string ppm = support::read_file(out);
  Rgb rgb;
  int most = 0, used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &rgb.width, &rgb.height, &most, &used) != 3 || rgb.width <= 0 ||
      rgb.height <= 0)
    return std::nullopt;
  rgb.bytes = ppm.substr(std::min(ppm.size(), std::size_t(used) + 1));
  return rgb;
}

// How many pixels of a picture file lie within 12 of the window's colour in each channel: the
// H.264 movie the key frames come from is lossy.
std::size_t pixels_of_colour(const fs::path& picture, const fs::path& scratch) {
  const auto rgb = read_rgb(picture, scratch);
  if (!rgb) return 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < rgb->bytes.size(); i += 3) {
    bool near = true;
    for (int c = 0; c < 3; ++c) near = near && std::abs(static_cast<unsigned char>(rgb->bytes[i + c]) - kRgb[c]) <= 12;
    count += near ? 1 : 0;
  }
  return count;
}

// How many pixels of `picture` in the box of `side` pixels whose top left corner lies at the
// fraction (`fx`, `fy`) of its size are dark (each channel under 64): the pointer's arrow, which
// neither the window nor the desktop's background has.
std::size_t dark_pixels_at(const fs::path& picture, double fx, double fy, int side, const fs::path& scratch) {
  const auto rgb = read_rgb(picture, scratch);
  if (!rgb) return 0;
  const int left = int(fx * rgb->width), top = int(fy * rgb->height);
  std::size_t count = 0;
  for (int y = std::max(top, 0); y < std::min(top + side, rgb->height); ++y) {
    for (int x = std::max(left, 0); x < std::min(left + side, rgb->width); ++x) {
      const std::size_t at = (std::size_t(y) * rgb->width + x) * 3;
      if (at + 2 >= rgb->bytes.size()) return count;
      bool dark = true;
      for (int c = 0; c < 3; ++c) dark = dark && static_cast<unsigned char>(rgb->bytes[at + c]) < 64;
      count += dark ? 1 : 0;
    }
  }
  return count;
}

class WaylandCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "convert is not installed (ImageMagick)";
    desktop_.emplace(waylandtest::Compositor::mutter, std::vector<std::string>{}, waylandtest::XServer::xwayland,
                     waylandtest::Desktop::Media::pipewire);
    if (!desktop_->ok()) {
      if (desktop_->unavailable()) GTEST_SKIP() << desktop_->why();
      FAIL() << desktop_->why();
    }
    portal_.emplace(desktop_->bus(), desktop_->pipewire_socket());
    window_.emplace(*desktop_, "cast me", kColour);
    ASSERT_TRUE(window_->ok()) << window_->why();
    write_signed_in_account(data_.path());
    support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
    support::write_file(data_ / "onboarding-complete", "");
    // The microphone is a tone: the capture's narration needs one.
    support::Launch sox;
    sox.program = "/usr/bin/sox";
    sox.args = {"-n", "-r", "48000", "-c", "1", "-b", "16", (data_ / "tone.wav").string(), "synth", "30", "sine", "440"};
    ASSERT_EQ(support::run(sox).status, 0);
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", (data_ / "captures").string()})));
    ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  }
  // Starts `tavrin app` (again) and waits until it takes requests.
  void start_app() {
    auto l = launch({"app", "--hidden"});
    // The cloud stand-in listens outside the desktop's network: the narration's transcript is
    // not what these tests look at.
    l.env["TAVRIN_URL"] = "http://127.0.0.1:9";
    l.env["TAVRIN_AUDIO_FIXTURE"] = (data_ / "tone.wav").string();
    // The capture library's own lines too, which say how the cast went.
    l.env["SPDLOG_LEVEL"] = log_level_;
    const std::size_t earlier = app_starts(data_.path());
    app_.emplace(l);
    ASSERT_TRUE(support::eventually([&] { return app_ready(data_.path(), earlier); }, 60s)) << app_->err_so_far() << process_log();
    // Without a tray the app opens its window, which would stand over the native one.
    ASSERT_TRUE(support::eventually([&] { return exited_cleanly(tavrin({"window", "hide"})); }, 30s));
  }
  void TearDown() override {
    if (!app_) return;
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(30s).status, 0) << app_->err_so_far();
    app_.reset();
  }

  support::Launch launch(std::vector<std::string> args) const { return desktop_->inside(tavrin_launch(data_.path(), std::move(args))); }
  support::Outcome tavrin(std::vector<std::string> args) const { return support::run(launch(std::move(args))); }
  std::string process_log() const { return support::read_file(data_ / "logs" / "process.log"); }
  nlohmann::json status() const {
    const auto ran = tavrin({"annotate", "status", "--json"});
    return nlohmann::json::parse(ran.out.empty() ? "{}" : ran.out, nullptr, false);
  }
  // The status once the last capture has been written ("done") or failed.
  nlohmann::json finished_status(std::chrono::seconds wait = 60s) const {
    nlohmann::json done;
    (void)support::eventually([&] {
      done = status();
      return done.contains("last") && (done["last"]["stage"] == "done" || done["last"]["stage"] == "failed");
    }, wait);
    return done;
  }
  void start_capture() {
    support::Outcome started;
    ASSERT_TRUE(support::eventually([&] {
      started = tavrin({"annotate", "start", "--json"});
      return started.status == 0;
    }, 30s)) << started.out << started.err;
    EXPECT_EQ(nlohmann::json::parse(started.out)["state"], "recording") << started.out;
  }

  std::string log_level_ = "info";
  std::optional<waylandtest::Desktop> desktop_;
  std::optional<support::FakeScreenCast> portal_;
  std::optional<waylandtest::NativeWindow> window_;
  support::TempDir data_;
  std::optional<support::Child> app_;  // before the desktop it runs on ends
};

TEST_F(WaylandCapture, AFiveSecondCaptureShowsTheNativeWindowInItsKeyFrames) {
  start_capture();
  std::this_thread::sleep_for(5s);
  const auto stopped = tavrin({"annotate", "stop", "--json"});
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  const auto bundle = fs::path(nlohmann::json::parse(stopped.out)["bundle"].get<std::string>());
  const auto done = finished_status();
  ASSERT_EQ(done.value("last", nlohmann::json::object()).value("stage", ""), "done") << done.dump() << process_log();
  // The portal was asked once, for a monitor with the pointer as metadata and a lasting grant.
  const auto asked = portal_->selected();
  ASSERT_EQ(asked.size(), 1u) << portal_->why_not();
  EXPECT_EQ(asked[0].types, 1u);
  EXPECT_EQ(asked[0].cursor_mode, 4u);
  EXPECT_EQ(asked[0].persist_mode, 2u);

  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object()) << support::read_file(bundle / "marvex.json");
  EXPECT_EQ(manifest["target"]["frame"]["width"], 1280.0) << manifest.dump();
  ASSERT_EQ(manifest["video"], "recording.mp4") << manifest.dump();
  ASSERT_FALSE(manifest["keyframes"].empty()) << manifest.dump();
  std::size_t best = 0;
  for (const auto& keyframe : manifest["keyframes"])
    best = std::max(best, pixels_of_colour(bundle / keyframe["file"].get<std::string>(), data_.path()));
  // The window is a few hundred pixels a side on a 1280 x 800 screen, sampled smaller in the key
  // frames: a thousand of its pixels is the window, not a stray one.
  EXPECT_GT(best, 1000u) << manifest["keyframes"].dump();
  // mutter lists its windows to no X client: the record says the window log has none of them.
  EXPECT_NE(manifest.value("context", nlohmann::json::object()).value("windows", "").find("no native Wayland windows"),
            std::string::npos)
      << manifest.dump();
  // The pointer's trail comes from the cast's cursor metadata.
  EXPECT_TRUE(manifest["cursor"].is_array() && !manifest["cursor"].empty()) << manifest.dump();
}

// The desktop takes the cast away two seconds in: the capture ends there by itself, with no stop
// asked for, and is written whole with what it recorded, the native window in its key frames.
TEST_F(WaylandCapture, AStreamTheDesktopRevokesEndsTheCaptureAndKeepsWhatWasRecorded) {
  start_capture();
  const auto recording = status();
  ASSERT_TRUE(recording.contains("bundle") && recording["bundle"].is_string()) << recording.dump();
  const fs::path bundle = recording["bundle"].get<std::string>();
  std::this_thread::sleep_for(2s);
  portal_->revoke();
  ASSERT_TRUE(support::eventually([&] { return process_log().find("the desktop ended the screen cast") != std::string::npos; }, 30s))
      << process_log();
  const auto done = finished_status();
  ASSERT_EQ(done.value("state", ""), "idle") << done.dump();
  ASSERT_EQ(done.value("last", nlohmann::json::object()).value("stage", ""), "done") << done.dump() << process_log();
  EXPECT_EQ(done["last"].value("bundle", ""), bundle.string());
  EXPECT_NE(process_log().find("the screen source ended; the capture stops and keeps what it recorded"), std::string::npos)
      << process_log();
  // Nothing is left to stop.
  const auto stopped = tavrin({"annotate", "stop", "--json"});
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  EXPECT_FALSE(nlohmann::json::parse(stopped.out).value("changed", true)) << stopped.out;
  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object()) << support::read_file(bundle / "marvex.json");
  ASSERT_EQ(manifest["video"], "recording.mp4") << manifest.dump();
  ASSERT_FALSE(manifest["keyframes"].empty()) << manifest.dump();
  EXPECT_GT(pixels_of_colour(bundle / manifest["keyframes"][0]["file"].get<std::string>(), data_.path()), 1000u);
}

TEST_F(WaylandCapture, ARefusedConsentEndsTheCaptureWithThePermissionsText) {
  portal_->set_granting(false);
  start_capture();
  const auto done = finished_status();
  ASSERT_EQ(done.value("last", nlohmann::json::object()).value("stage", ""), "failed") << done.dump() << process_log();
  // The capture's record has no room for the reason; the log says it in the permission's words.
  EXPECT_TRUE(support::eventually([&] { return process_log().find("error=\"Screen Recording is off for Tavrin\"") != std::string::npos; }, 30s))
      << process_log();
  // Nothing of the refused capture is kept.
  EXPECT_FALSE(fs::exists(done["last"]["bundle"].get<std::string>()));
  EXPECT_EQ(portal_->starts(), 1);
}

// Killed while it records, the app rebuilds the capture at its next start as on X11: the movie's
// fragments cast from mutter are kept.
TEST_F(WaylandCapture, ACaptureKilledWhileRecordingIsRebuiltAtTheNextStart) {
  start_capture();
  const auto now = status();
  ASSERT_TRUE(now.contains("bundle") && now["bundle"].is_string()) << now.dump();
  const fs::path bundle = now["bundle"].get<std::string>();
  EXPECT_TRUE(support::eventually([&] {
    std::error_code error;
    if (!fs::exists(bundle / "recording.mp4", error)) return false;
    const std::string movie = support::read_file(bundle / "recording.mp4");
    std::size_t fragments = 0;
    for (std::size_t at = movie.find("moof"); at != std::string::npos; at = movie.find("moof", at + 4)) ++fragments;
    return fragments >= 3;
  }, 60s)) << process_log();
  app_->signal(SIGKILL);
  (void)app_->wait(30s);
  EXPECT_FALSE(fs::exists(bundle / "marvex.json"));

  ASSERT_NO_FATAL_FAILURE(start_app());
  nlohmann::json listed;
  ASSERT_TRUE(listed_as_interrupted([&](const std::vector<std::string>& args) { return tavrin(args); },
                                    bundle.filename().string(), listed))
      << listed.dump() << process_log();
  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object()) << support::read_file(bundle / "marvex.json");
  ASSERT_FALSE(manifest["keyframes"].empty()) << manifest.dump();
  EXPECT_GT(pixels_of_colour(bundle / manifest["keyframes"][0]["file"].get<std::string>(), data_.path()), 1000u);
}

// The grant's restore token goes to the Secret Service (a keyring on the desktop's bus), never to
// a file of the app's, and the next capture offers it to the portal.
TEST_F(WaylandCapture, TheGrantsTokenIsKeptInTheSecretStoreAndOfferedToTheNextCapture) {
  if (!fs::exists("/usr/bin/gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring is installed by scripts/setup";
  support::TempDir keyring_home;
  fs::create_directories(keyring_home / "run");
  fs::permissions(keyring_home / "run", fs::perms::owner_all, fs::perm_options::replace);
  support::Launch keyring_launch;
  keyring_launch.program = "/usr/bin/gnome-keyring-daemon";
  keyring_launch.args = {"--foreground", "--unlock", "--components=secrets"};
  keyring_launch.env = {{"DBUS_SESSION_BUS_ADDRESS", desktop_->bus()},
                        {"XDG_DATA_HOME", (keyring_home / "data").string()},
                        {"XDG_RUNTIME_DIR", (keyring_home / "run").string()}};
  keyring_launch.stdin_text = "test-password";
  support::Child keyring(keyring_launch);
  for (int round = 0; round < 2; ++round) {
    ASSERT_NO_FATAL_FAILURE(start_capture());
    std::this_thread::sleep_for(2s);
    const auto stopped = tavrin({"annotate", "stop", "--json"});
    ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
    const auto done = finished_status();
    ASSERT_EQ(done.value("last", nlohmann::json::object()).value("stage", ""), "done") << done.dump() << process_log();
  }
  const auto asked = portal_->selected();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].restore_token, "");
  EXPECT_EQ(asked[1].restore_token, "granted-1") << process_log();
  for (const auto& entry : fs::recursive_directory_iterator(data_.path())) {
    if (entry.is_regular_file() && fs::file_size(entry.path()) < (1u << 20))
      EXPECT_EQ(support::read_file(entry.path()).find("granted-"), std::string::npos) << entry.path();
  }
  keyring.signal(SIGTERM);
  (void)keyring.wait(30s);
}

// Five captures of 5 s from the cast in one app: what a capture allocates (the cast's pictures,
// the encoder, the key frames) is given back once it is written, as on X11: the anonymous resident
// memory after the fifth is within 30 MB of what it was after the first.
class WaylandCaptureMemory : public WaylandCapture {
 protected:
  WaylandCaptureMemory() { log_level_ = "info,tavrin::capture_host=debug"; }
  // nsenter, entering no process namespace, runs the app as itself: its pid is the app's.
  std::uint64_t memory_kb() const { return support::settled_anonymous_memory_kb(app_->pid()); }
  void capture_once() {
    ASSERT_NO_FATAL_FAILURE(start_capture());
    std::this_thread::sleep_for(5s);
    const auto stopped = tavrin({"annotate", "stop", "--json"});
    ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
    const auto bundle = nlohmann::json::parse(stopped.out)["bundle"].get<std::string>();
    ASSERT_TRUE(support::eventually([&] {
      return process_log().find("gave back the memory of the settled captures bundle=\"" + bundle) != std::string::npos;
    }, 120s)) << process_log();
    ASSERT_TRUE(support::eventually([&] {
      return desktop_->run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin capture$"}).status != 0;
    }, 120s)) << "the capsule stayed on screen";
    std::this_thread::sleep_for(1s);  // its hide animation, then the park
    EXPECT_TRUE(fs::exists(fs::path(bundle) / "marvex.json"));
  }
};

TEST_F(WaylandCaptureMemory, FiveCapturesLeaveTheAppsMemoryWhereTheFirstLeftIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators keep what the app frees";
#endif
  ASSERT_NO_FATAL_FAILURE(capture_once());
  const auto first = memory_kb();
  ASSERT_GT(first, 0U) << process_log();
  std::vector<std::uint64_t> after{first};
  for (int i = 0; i < 4; ++i) {
    ASSERT_NO_FATAL_FAILURE(capture_once());
    after.push_back(memory_kb());
  }
  std::string seen;
  EXPECT_TRUE(support::memory_came_back(app_->pid(), after, 30 * 1024, seen))
      << "the app's memory after each capture: " << seen;
  // No Secret Service answers on the desktop's bus, so no grant was kept and written nowhere
  // else: each capture asked afresh.
  EXPECT_EQ(portal_->starts(), 5);
}

// With the replay on, its ring reads the desktop's screen cast (the X screen would show mutter's
// native windows black): the clip it writes shows the native window's colour.
TEST_F(WaylandCapture, TheReplayWritesAClipOfTheCastWithTheNativeWindow) {
  ASSERT_TRUE(exited_cleanly(tavrin({"labs", "on", "annotate-replay"})));
  ASSERT_TRUE(support::eventually([&] { return process_log().find("rolling 15 s buffer active") != std::string::npos; }, 60s))
      << process_log();
  std::this_thread::sleep_for(4s);
  const auto replayed = tavrin({"annotate", "replay", "--json"});
  ASSERT_EQ(replayed.status, 0) << replayed.out << replayed.err << process_log();
  const auto bundle = fs::path(nlohmann::json::parse(replayed.out)["bundle"].get<std::string>());
  const auto done = finished_status(120s);
  ASSERT_EQ(done.value("last", nlohmann::json::object()).value("stage", ""), "done") << done.dump() << process_log();
  EXPECT_GE(portal_->starts(), 1);
  // The clip's last frame, as a picture, and the key frames the bundle chose from it.
  support::Launch last;
  last.program = "/usr/bin/ffmpeg";
  last.args = {"-v", "error", "-sseof", "-0.5", "-i", (bundle / "recording.mp4").string(), "-frames:v", "1", "-y",
               (data_ / "last.png").string()};
  ASSERT_EQ(support::run(last).status, 0) << process_log();
  EXPECT_GT(pixels_of_colour(data_ / "last.png", data_.path()), 1000u);
  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object()) << support::read_file(bundle / "marvex.json");
  ASSERT_FALSE(manifest["keyframes"].empty()) << manifest.dump();
  EXPECT_GT(pixels_of_colour(bundle / manifest["keyframes"][0]["file"].get<std::string>(), data_.path()), 1000u);

  // The desktop takes the ring's cast away: the replay stops and says so, never a black clip.
  portal_->revoke();
  ASSERT_TRUE(support::eventually([&] {
    return process_log().find("the desktop ended the replay's screen cast; the replay stays off") != std::string::npos;
  }, 30s)) << process_log();
  const auto refused = tavrin({"annotate", "replay"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE((refused.out + refused.err).find("the desktop ended the replay's screen cast"), std::string::npos)
      << refused.out << refused.err << process_log();
}

// The cast gives the pointer as metadata: the capture draws its bitmap into the movie where the
// pointer log places it, as the X screen's grabs do, and nowhere else.
TEST_F(WaylandCapture, TheCapturesKeyFramesShowThePointerWhereItsLogPlacesIt) {
  // Over the native window, which mutter places in the middle of the screen; the capture starts
  // once the window has heard the pointer come in, so mutter has taken the move.
  ASSERT_TRUE(window_->move_pointer_over(*desktop_, 600, 380)) << window_->events();
  ASSERT_NO_FATAL_FAILURE(start_capture());
  std::this_thread::sleep_for(5s);
  const auto stopped = tavrin({"annotate", "stop", "--json"});
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  const auto bundle = fs::path(nlohmann::json::parse(stopped.out)["bundle"].get<std::string>());
  const auto done = finished_status();
  ASSERT_EQ(done.value("last", nlohmann::json::object()).value("stage", ""), "done") << done.dump() << process_log();
  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object() && manifest["cursor"].is_array() && !manifest["cursor"].empty()) << manifest.dump();
  ASSERT_FALSE(manifest["keyframes"].empty()) << manifest.dump();
  const auto& log = manifest["cursor"];
  // Where the log placed the pointer last at `t` (milliseconds), as fractions of the screen.
  const auto placed_at = [&](double t) {
    nlohmann::json at = log[0];
    for (const auto& entry : log)
      if (entry[0].get<double>() <= t) at = entry;
    return at;
  };
  // The arrow's dark body lies below and right of its tip; a box of the same size away from it
  // holds the window's colour alone.
  const auto shows_pointer_where_logged = [&](const fs::path& picture, const nlohmann::json& at) {
    EXPECT_GT(dark_pixels_at(picture, at[1].get<double>(), at[2].get<double>(), 16, data_.path()), 20u) << picture;
    EXPECT_EQ(dark_pixels_at(picture, at[1].get<double>() + 0.05, at[2].get<double>() + 0.05, 16, data_.path()), 0u)
        << picture;
    EXPECT_GT(pixels_of_colour(picture, data_.path()), 1000u);
  };
  // The log ends where the desktop holds the pointer. On a starved desktop mutter's first cursor
  // metadata placed it seconds late, at the middle of the screen where it had started.
  EXPECT_NEAR(log.back()[1].get<double>(), 600.0 / 1280, 0.01) << log.dump();
  EXPECT_NEAR(log.back()[2].get<double>(), 380.0 / 800, 0.01) << log.dump();
  // The movie's last picture shows the pointer where the log placed it last.
  support::Launch last;
  last.program = "/usr/bin/ffmpeg";
  last.args = {"-v", "error", "-sseof", "-0.5", "-i", (bundle / "recording.mp4").string(), "-frames:v", "1", "-y",
               (data_ / "last.png").string()};
  ASSERT_EQ(support::run(last).status, 0) << process_log();
  shows_pointer_where_logged(data_ / "last.png", log.back());
  // And each key frame where the log placed it then: the cast's metadata places both, so a key
  // frame from before its first word has nothing to compare.
  for (const auto& keyframe : manifest["keyframes"]) {
    if (keyframe["t"].get<double>() < log.front()[0].get<double>()) continue;
    SCOPED_TRACE("the key frame at " + keyframe["t"].dump() + " ms, the log from " + log.front().dump());
    shows_pointer_where_logged(bundle / keyframe["file"].get<std::string>(), placed_at(keyframe["t"].get<double>()));
  }
}

// The replay on, then a capture: the capture reads the replay's cast, so the desktop is asked
// once; both show the native window, the replay goes on after the capture, and a revocation while
// both read ends both.
TEST_F(WaylandCapture, TheReplayAndACaptureShareOneScreenCast) {
  ASSERT_TRUE(exited_cleanly(tavrin({"labs", "on", "annotate-replay"})));
  ASSERT_TRUE(support::eventually([&] { return process_log().find("rolling 15 s buffer active") != std::string::npos; }, 60s))
      << process_log();
  // The stage of the bundle at `bundle` once it has been written or failed.
  const auto finished = [&](const std::string& bundle) {
    nlohmann::json done;
    (void)support::eventually([&] {
      done = status();
      return done.contains("last") && done["last"].is_object() && done["last"].value("bundle", "") == bundle &&
             (done["last"]["stage"] == "done" || done["last"]["stage"] == "failed");
    }, 120s);
    return done.contains("last") && done["last"].is_object() ? done["last"].value("stage", "") : std::string();
  };
  const auto key_frame_colour = [&](const fs::path& bundle) {
    const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
    std::size_t best = 0;
    if (manifest.is_object() && manifest["keyframes"].is_array())
      for (const auto& keyframe : manifest["keyframes"])
        best = std::max(best, pixels_of_colour(bundle / keyframe["file"].get<std::string>(), data_.path()));
    return best;
  };

  ASSERT_TRUE(desktop_->move_pointer(600, 380));
  ASSERT_NO_FATAL_FAILURE(start_capture());
  std::this_thread::sleep_for(4s);
  const auto stopped = tavrin({"annotate", "stop", "--json"});
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  const auto captured = nlohmann::json::parse(stopped.out)["bundle"].get<std::string>();
  ASSERT_EQ(finished(captured), "done") << process_log();
  EXPECT_GT(key_frame_colour(captured), 1000u);
  EXPECT_EQ(portal_->sessions(), 1) << process_log();
  EXPECT_EQ(portal_->starts(), 1) << process_log();

  // The capture gave its reading up; the replay's goes on and writes a clip of the window.
  std::this_thread::sleep_for(2s);
  const auto replayed = tavrin({"annotate", "replay", "--json"});
  ASSERT_EQ(replayed.status, 0) << replayed.out << replayed.err << process_log();
  const auto clip = fs::path(nlohmann::json::parse(replayed.out)["bundle"].get<std::string>());
  ASSERT_EQ(finished(clip.string()), "done") << process_log();
  support::Launch last;
  last.program = "/usr/bin/ffmpeg";
  last.args = {"-v", "error", "-sseof", "-0.5", "-i", (clip / "recording.mp4").string(), "-frames:v", "1", "-y",
               (data_ / "last.png").string()};
  ASSERT_EQ(support::run(last).status, 0) << process_log();
  EXPECT_GT(pixels_of_colour(data_ / "last.png", data_.path()), 1000u);
  // The replay draws no pointer, as on X11: the capture drew it into pictures of its own.
  EXPECT_EQ(dark_pixels_at(data_ / "last.png", 600.0 / 1280, 380.0 / 800, 16, data_.path()), 0u);
  EXPECT_EQ(portal_->starts(), 1) << process_log();

  // A second capture, and the desktop takes the one cast away: both end.
  ASSERT_NO_FATAL_FAILURE(start_capture());
  const auto recording = status();
  ASSERT_TRUE(recording.contains("bundle") && recording["bundle"].is_string()) << recording.dump();
  const std::string revoked = recording["bundle"].get<std::string>();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(portal_->starts(), 1) << process_log();
  portal_->revoke();
  ASSERT_TRUE(support::eventually([&] {
    return process_log().find("the desktop ended the replay's screen cast; the replay stays off") != std::string::npos;
  }, 30s)) << process_log();
  ASSERT_EQ(finished(revoked), "done") << process_log();
  EXPECT_NE(process_log().find("the screen source ended; the capture stops and keeps what it recorded"), std::string::npos)
      << process_log();
  EXPECT_GT(key_frame_colour(revoked), 1000u);
  EXPECT_NE(tavrin({"annotate", "replay"}).status, 0);
}

}  // namespace
