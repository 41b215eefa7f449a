// Annotate in the running app: `tavrin app --hidden` under an X server of the test's own, with
// the scripted capture engine of the developer channel or the real one, driven through
// `tavrin annotate`.

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <numbers>
#include <sstream>
#include <thread>

#include "app_with_sound.hpp"
#include "base/wav.hpp"
#include "interrupted_capture.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "support/cloud_standin.hpp"
#include "support/dbus_daemon.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"
#include "window_shot.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class AnnotateApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_->ok()) GTEST_SKIP() << display_->why();
    fs::create_directories(data_ / "run");
    fs::permissions(data_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    // Signed in, the dictation needs no local model, so the setup gate opens and the listener runs.
    if (signed_in_) write_signed_in_account(data_.path());
    if (settings_json_.empty()) {
      write_settings_without_language_detection(data_.path());
    } else {
      support::write_file(data_ / "settings.json", settings_json_);
    }
    support::write_file(data_ / "onboarding-complete", "");
    support::Launch sox;
    sox.program = "/usr/bin/sox";
    sox.args = {"-n", "-r", "48000", "-c", "1", "-b", "16", (data_ / "tone.wav").string(), "synth", "30", "sine", "440"};
    ASSERT_EQ(support::run(sox).status, 0);
    start_app();
  }
  // Starts `tavrin app` (again) and waits until it takes requests.
  void start_app() {
    auto l = launch({"app", "--hidden"});
    if (const auto script = engine_script()) l.env["TAVRIN_TEST_CAPTURE_ENGINE"] = *script;
    // The first retention pass comes 2 s after Annotate is on, not after 90 s.
    l.env["TAVRIN_TEST_CAPTURE_RETENTION_MS"] = "2000";
    l.env["TAVRIN_URL"] = standin_.url();
    l.env["TAVRIN_AUDIO_FIXTURE"] = (data_ / "tone.wav").string();
    l.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    for (const auto& [name, value] : extra_env_) l.env[name] = value;
    const std::size_t earlier = app_starts(data_.path());
    app_.emplace(l);
    ASSERT_TRUE(support::eventually([&] { return app_ready(data_.path(), earlier); }, 60s)) << app_->err_so_far();
  }
  void TearDown() override {
    if (!app_) return;
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(30s).status, 0) << app_->err_so_far();
  }
  // The scripted engine's script; none runs the capture library's engine on the test's display.
  virtual std::optional<std::string> engine_script() const { return "finish_ms=500"; }
  support::Launch launch(std::vector<std::string> args) const {
    auto l = tavrin_launch(data_.path(), std::move(args));
    l.env["XDG_RUNTIME_DIR"] = (data_ / "run").string();
    return l;
  }
  support::Outcome tavrin(std::vector<std::string> args) const { return support::run(launch(std::move(args))); }
  nlohmann::json status() const {
    const auto ran = tavrin({"annotate", "status", "--json"});
    return nlohmann::json::parse(ran.out.empty() ? "{}" : ran.out, nullptr, false);
  }
  std::string process_log() const { return support::read_file(data_ / "logs" / "process.log"); }
  // The status once the last capture has finished writing ("done") or failed, else the last one
  // read when `wait` runs out.
  nlohmann::json finished_status(std::chrono::seconds wait = 30s) const {
    nlohmann::json done;
    (void)support::eventually([&] {
      done = status();
      return done.contains("last") && (done["last"]["stage"] == "done" || done["last"]["stage"] == "failed");
    }, wait);
    return done;
  }
  std::size_t threads_named(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& id : support::thread_ids(app_->pid()))
      if (support::thread_name(app_->pid(), id) == name) ++count;
    return count;
  }

  std::map<std::string, std::string> extra_env_;
  bool signed_in_ = true;
  // The settings the app starts with, when not the default's.
  std::string settings_json_;
  std::optional<x11test::Xvfb> display_{std::in_place};
  support::CloudStandIn standin_;
  support::TempDir data_;
  fs::path captures_ = data_ / "captures";
  std::optional<support::Child> app_;
};

TEST_F(AnnotateApp, ACaptureIsStartedStoppedWrittenAndListed) {
  // Off: the listener answers that Annotate is off.
  support::Outcome off;
  ASSERT_TRUE(support::eventually([&] {
    off = tavrin({"annotate", "status"});
    return off.err.find("Annotate is off") != std::string::npos || off.out.find("Annotate is off") != std::string::npos;
  })) << off.out << off.err;
  EXPECT_NE((off.out + off.err)
                .find("Annotate is off; turn it on in Settings › Annotate or run `tavrin settings set capture.enabled true`"),
            std::string::npos);
  EXPECT_EQ(threads_named("capture-events"), 0U);
  EXPECT_EQ(threads_named("capture-input"), 0U);

  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures_.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  ASSERT_TRUE(support::eventually([&] {
    return process_log().find("Annotate is on: `tavrin annotate` is available") != std::string::npos;
  })) << process_log();
  // The two threads start one after the other.
  EXPECT_TRUE(support::eventually([&] { return threads_named("capture-input") == 1; }));
  EXPECT_TRUE(support::eventually([&] { return threads_named("capture-events") == 1; })) << threads_named("capture-events");

  support::Outcome started;
  ASSERT_TRUE(support::eventually([&] {
    started = tavrin({"annotate", "start", "--json"});
    return started.status == 0;
  })) << started.out << started.err;
  EXPECT_EQ(nlohmann::json::parse(started.out)["state"], "recording") << started.out;
  std::this_thread::sleep_for(500ms);

  const auto stopped = tavrin({"annotate", "stop", "--json"});
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err << process_log();
  const auto bundle = fs::path(nlohmann::json::parse(stopped.out)["bundle"].get<std::string>());
  EXPECT_EQ(bundle.parent_path(), captures_);
  EXPECT_EQ(bundle.extension(), ".marvex");
  EXPECT_EQ(bundle.stem().string().find_first_not_of("0123456789"), std::string::npos) << bundle;
  const auto writing = status();
  EXPECT_NE(writing.dump().find(bundle.string()), std::string::npos) << writing.dump();

  nlohmann::json done;
  ASSERT_TRUE(support::eventually([&] {
    done = status();
    return done.contains("last") && done["last"]["stage"] == "done";
  })) << done.dump();
  EXPECT_TRUE(done["finishing"].empty()) << done.dump();
  struct stat st {};
  ASSERT_EQ(::stat(bundle.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);

  // Listing and showing only read the folder; the app's answer may come late on a busy machine,
  // and a command that got none is asked again.
  support::Outcome listed;
  ASSERT_TRUE(support::eventually([&] {
    listed = tavrin({"annotate", "list", "--json"});
    return listed.status == 0;
  }, 60s)) << listed.out << listed.err;
  EXPECT_NE(listed.out.find(bundle.filename().string()), std::string::npos) << listed.out;
  support::Outcome shown;
  ASSERT_TRUE(support::eventually([&] {
    shown = tavrin({"annotate", "show", "latest"});
    return shown.status == 0;
  }, 60s)) << shown.out << shown.err;
  EXPECT_NE(shown.out.find(bundle.filename().string()), std::string::npos) << shown.out;

  // With Labs › Annotate replay off, a replay is refused and makes no folder.
  const auto folders = [&] { return std::distance(fs::directory_iterator(captures_), fs::directory_iterator{}); };
  const auto before = folders();
  const auto replay = tavrin({"annotate", "replay"});
  EXPECT_NE(replay.status, 0);
  EXPECT_NE((replay.out + replay.err).find("Annotate replay is off; turn it on with: tavrin labs on annotate-replay"),
            std::string::npos)
      << replay.out << replay.err;
  EXPECT_EQ(folders(), before);

  // Cancel keeps no folder, and says so: the capture is not among those being written.
  const auto again = tavrin({"annotate", "start", "--json"});
  ASSERT_EQ(again.status, 0) << again.err;
  const auto cancelled = tavrin({"annotate", "cancel", "--json"});
  ASSERT_EQ(cancelled.status, 0) << cancelled.err;
  const auto answer = nlohmann::json::parse(cancelled.out);
  const auto gone = fs::path(answer["bundle"].get<std::string>());
  EXPECT_EQ(answer["finishing"], nlohmann::json::array()) << cancelled.out;
  EXPECT_EQ(answer["last"]["stage"], "cancelled") << cancelled.out;
  ASSERT_EQ(tavrin({"annotate", "start", "--json"}).status, 0);
  // In the app's language: one line, the cancelled capture's, with no line for it being written.
  const auto told = tavrin({"annotate", "cancel"});
  EXPECT_EQ(std::ranges::count(told.out, '\n'), 1) << told.out;
  EXPECT_NE(told.out.find(".marvex"), std::string::npos) << told.out;
  ASSERT_TRUE(support::eventually([&] {
    done = status();
    return done.contains("last") && done["last"]["stage"] == "cancelled";
  })) << done.dump();
  EXPECT_FALSE(fs::exists(gone));

  // Off and on again: the host goes and comes back, and the process keeps one events thread and
  // one input thread.
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "false"})));
  ASSERT_TRUE(support::eventually([&] { return process_log().find("captures turned off") != std::string::npos; }))
      << process_log();
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  const auto on_lines = [&] {
    std::size_t count = 0;
    const auto log = process_log();
    for (auto at = log.find("Annotate is on"); at != std::string::npos; at = log.find("Annotate is on", at + 1)) ++count;
    return count;
  };
  ASSERT_TRUE(support::eventually([&] { return on_lines() == 2; })) << process_log();
  EXPECT_EQ(threads_named("capture-events"), 1U);
  EXPECT_EQ(threads_named("capture-input"), 1U);
  EXPECT_EQ(nlohmann::json::parse(tavrin({"annotate", "start", "--json"}).out)["state"], "recording");
  ASSERT_TRUE(exited_cleanly(tavrin({"annotate", "cancel", "--json"})));
}

// A written bundle is the user's own: its folders 0700, its files 0600.
void expect_private_modes(const fs::path& bundle) {
  for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, entry.is_directory() ? 0700U : 0600U) << entry.path();
  }
}

// A rebuilt capture's kept narration went to the stand-in, whose two words are the transcript.
void expect_the_standins_words(const fs::path& bundle) {
  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object()) << support::read_file(bundle / "marvex.json");
  EXPECT_EQ(manifest["audio"], "audio.wav") << manifest.dump();
  const auto& transcript = manifest["transcript"];
  EXPECT_EQ(transcript["text"], "Hello world.") << transcript.dump();
  EXPECT_EQ(transcript["words"].size(), 2U) << transcript.dump();
  EXPECT_TRUE(!transcript.contains("missing") || transcript["missing"].is_null()) << transcript.dump();
}

class AnnotateAppRealEngine : public AnnotateApp {
 protected:
  std::optional<std::string> engine_script() const override { return std::nullopt; }
};

// Without the scripted engine the app records the test's own display through the capture
// library, on the X11 desktop.
TEST_F(AnnotateAppRealEngine, ACaptureOfTheDisplayIsWrittenIntoABundleWithAMovie) {
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures_.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  // Without a tray the app opens its window, larger than this display: clicks on it are the app's
  // own and are not recorded. Closed, it leaves the desktop under the pointer.
  const auto window_shown = [] { return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}) == 0; };
  (void)support::eventually(window_shown, 30s);
  ASSERT_TRUE(support::eventually([&] { return exited_cleanly(tavrin({"window", "hide"})) && !window_shown(); }, 30s));
  support::Outcome started;
  ASSERT_TRUE(support::eventually([&] {
    started = tavrin({"annotate", "start", "--json"});
    return started.status == 0;
  })) << started.out << started.err;
  EXPECT_EQ(nlohmann::json::parse(started.out)["state"], "recording") << started.out;
  // Clicks on the display, then a line drawn with Shift held: the recording takes input once its
  // engine has started, so the clicks repeat for a while (five seconds: a busy machine starts it
  // late).
  for (int i = 0; i < 20; ++i) {
    x11test::run({"xdotool", "mousemove", std::to_string(100 + 20 * (i % 8)), "100", "click", "1"});
    std::this_thread::sleep_for(250ms);
  }
  // Raw input carries no place: the app asks for the pointer as it reads each event, so the
  // steps leave it time to.
  const auto step = [](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    x11test::run(args);
    std::this_thread::sleep_for(60ms);
  };
  step({"mousemove", "200", "300"});
  step({"keydown", "shift"});
  step({"mousedown", "1"});
  // Relative moves go through XTest as a device's would; absolute ones are warps, which XInput2
  // does not report as raw motion.
  for (int i = 0; i < 6; ++i) step({"mousemove_relative", "--", "30", "0"});
  step({"mouseup", "1"});
  step({"keyup", "shift"});
  step({"mousemove_relative", "--", "20", "20"});  // a move without Shift ends the stroke
  std::this_thread::sleep_for(300ms);

  const auto stopped = tavrin({"annotate", "stop", "--json"});
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  const auto bundle = fs::path(nlohmann::json::parse(stopped.out)["bundle"].get<std::string>());
  const nlohmann::json done = finished_status();
  ASSERT_EQ(done.value("last", nlohmann::json::object()).value("stage", ""), "done") << done.dump() << process_log();

  // The display of the test's X server, 640 × 480 at scale 1, with its movie and the audio.
  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object()) << support::read_file(bundle / "marvex.json");
  const auto& target = manifest["target"];
  EXPECT_EQ(target["mode"], "display") << manifest.dump();
  EXPECT_EQ(target["frame"], nlohmann::json({{"x", 0.0}, {"y", 0.0}, {"width", 640.0}, {"height", 480.0}, {"scale", 1.0}}))
      << manifest.dump();
  EXPECT_EQ(manifest["audio"], "audio.wav") << manifest.dump();
  // The pointer reached the capture: its clicks are events, the Shift drag a stroke.
  ASSERT_TRUE(manifest["events"].is_array()) << manifest.dump();
  EXPECT_TRUE(std::ranges::any_of(manifest["events"], [](const auto& e) { return e["kind"] == "click"; }))
      << manifest["events"].dump() << process_log();
  EXPECT_EQ(manifest["strokes"].size(), 1U) << manifest["events"].dump() << process_log();
  EXPECT_GT(fs::file_size(bundle / "audio.wav"), 44U);
  // The window log and the pointer's trail of a display capture are in its manifest.
  EXPECT_TRUE(manifest["windows"].is_array() && !manifest["windows"].empty()) << manifest.dump();
  EXPECT_TRUE(manifest["cursor"].is_array() && manifest["cursor"].size() > 1) << manifest.dump();
  ASSERT_EQ(manifest["video"], "recording.mp4") << manifest.dump();
  support::Launch probe;
  probe.program = "/usr/bin/ffprobe";
  probe.args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height", "-of", "json",
                (bundle / "recording.mp4").string()};
  const auto probed = support::run(probe);
  ASSERT_EQ(probed.status, 0) << probed.err;
  const auto streams = nlohmann::json::parse(probed.out, nullptr, false)["streams"];
  ASSERT_EQ(streams.size(), 1U) << probed.out;
  EXPECT_EQ(streams[0]["codec_name"], "h264") << probed.out;
  EXPECT_EQ(streams[0]["width"], 640) << probed.out;
  EXPECT_EQ(streams[0]["height"], 480) << probed.out;
  // Finished by the library's pipeline: key frames drawn from the movie, the contact sheet and the
  // summary beside the manifest, and no recovery record left.
  ASSERT_FALSE(manifest["keyframes"].empty()) << manifest.dump();
  for (const auto& keyframe : manifest["keyframes"]) EXPECT_TRUE(fs::exists(bundle / keyframe["file"].get<std::string>()));
  EXPECT_TRUE(fs::exists(bundle / "contact-sheet.png"));
  EXPECT_TRUE(support::read_file(bundle / "summary.md").starts_with("[marvex 0:"));
  // The finish copied the summary, which the app serves on CLIPBOARD while it runs.
  std::string copied;
  EXPECT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard"}, &copied), 0);
  EXPECT_EQ(copied, support::read_file(bundle / "summary.md"));
  EXPECT_FALSE(fs::exists(bundle / "unfinished.json"));
  EXPECT_NE(process_log().find("finish timings: "), std::string::npos) << process_log();
  expect_private_modes(bundle);
}

// A rebuilt capture's movie plays: ffprobe reads a plain MP4 as long as what was recorded (the
// recording starts a moment after the capture, later on a busy machine), and no longer than the
// capture lasted: `longest`, from the start asked for to the app's end.
void expect_a_playable_movie(const fs::path& movie, std::chrono::duration<double> longest) {
  support::Launch probe;
  probe.program = "/usr/bin/ffprobe";
  probe.args = {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", movie.string()};
  const auto probed = support::run(probe);
  ASSERT_EQ(probed.status, 0) << probed.err;
  // Each track's length and pictures, for a failure's account.
  support::Launch tracks = probe;
  tracks.args = {"-v", "error", "-show_entries", "stream=codec_type,start_time,duration,nb_frames", "-of", "compact",
                 movie.string()};
  const std::string streams = support::run(tracks).out;
  EXPECT_GE(std::atof(probed.out.c_str()), 2.0) << probed.out << streams;
  EXPECT_LE(std::atof(probed.out.c_str()), longest.count() + 0.5) << probed.out << streams;
}

// An app killed 5 s into a capture: its movie was written as it recorded, and the next start
// rebuilds the capture into a bundle that the listing shows as interrupted, with its reason.
TEST_F(AnnotateAppRealEngine, ACaptureKilledWhileRecordingIsRebuiltAtTheNextStart) {
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures_.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  support::Outcome started;
  std::chrono::steady_clock::time_point asked;
  ASSERT_TRUE(support::eventually([&] {
    asked = std::chrono::steady_clock::now();
    started = tavrin({"annotate", "start", "--json"});
    return started.status == 0;
  })) << started.out << started.err;
  const auto status_now = status();
  ASSERT_TRUE(status_now.contains("bundle") && status_now["bundle"].is_string()) << status_now.dump();
  const fs::path bundle = status_now["bundle"].get<std::string>();
  // A line drawn with Shift held: the ink it leaves is kept as the capture records. The first
  // moves give a busy machine's engine time to take input.
  const auto step = [](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    x11test::run(args);
    std::this_thread::sleep_for(60ms);
  };
  std::this_thread::sleep_until(asked + 2s);
  step({"mousemove", "200", "300"});
  step({"keydown", "shift"});
  step({"mousedown", "1"});
  for (int i = 0; i < 6; ++i) step({"mousemove_relative", "--", "30", "0"});
  step({"mouseup", "1"});
  step({"keyup", "shift"});
  step({"mousemove_relative", "--", "20", "20"});
  std::this_thread::sleep_until(asked + 5s);
  // The movie's fragments come about a second apart once the recorder runs, which on a busy
  // machine is well after the capture began: the app dies once four are on disk.
  EXPECT_TRUE(support::eventually([&] {
    std::error_code error;
    if (!fs::exists(bundle / "recording.mp4", error)) return false;
    const std::string movie = support::read_file(bundle / "recording.mp4");
    std::size_t fragments = 0;
    for (std::size_t at = movie.find("moof"); at != std::string::npos; at = movie.find("moof", at + 4)) ++fragments;
    return fragments >= 4;
  }, 60s)) << process_log();
  app_->signal(SIGKILL);
  (void)app_->wait(30s);
  const auto recorded_at_most = std::chrono::steady_clock::now() - asked;
  EXPECT_FALSE(fs::exists(bundle / "marvex.json"));

  ASSERT_NO_FATAL_FAILURE(start_app());
  nlohmann::json listed;
  ASSERT_TRUE(listed_as_interrupted([&](const std::vector<std::string>& args) { return tavrin(args); },
                                    bundle.filename().string(), listed))
      << listed.dump() << process_log();
  for (const auto& c : listed["captures"])
    if (c["id"] == bundle.filename().string()) EXPECT_EQ(c["interrupted"], "Tavrin stopped while the capture was recording");
  // The text listing names the reason on the capture's line, in the app's language.
  const auto text = tavrin({"annotate", "list"});
  const auto line = text.out.substr(text.out.find(bundle.filename().string()));
  EXPECT_GT(line.substr(0, line.find('\n')).size(), bundle.filename().string().size() + 40) << text.out;
  EXPECT_TRUE(fs::exists(bundle / "marvex.json"));
  EXPECT_TRUE(fs::exists(bundle / "summary.md"));
  EXPECT_FALSE(fs::exists(bundle / ".recovering"));
  expect_a_playable_movie(bundle / "recording.mp4", recorded_at_most);
  // The narration and the ink it kept as it recorded are in the rebuilt bundle, with the words the
  // narration was given and a finished bundle's file modes.
  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  EXPECT_EQ(manifest["strokes"].size(), 1U) << manifest.dump() << process_log();
  EXPECT_FALSE(fs::exists(bundle / "ink.json"));
  expect_the_standins_words(bundle);
  expect_private_modes(bundle);
}

// An app killed while it writes a capture's bundle (its recovery record is there, its manifest not
// yet): the next start finishes the bundle from the record and lists it as interrupted.
TEST_F(AnnotateAppRealEngine, ACaptureKilledWhileBeingWrittenIsRebuiltAtTheNextStart) {
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures_.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  support::Outcome started;
  std::chrono::steady_clock::time_point asked;
  ASSERT_TRUE(support::eventually([&] {
    asked = std::chrono::steady_clock::now();
    started = tavrin({"annotate", "start", "--json"});
    return started.status == 0;
  })) << started.out << started.err;
  std::this_thread::sleep_for(5s);
  const auto stopped = tavrin({"annotate", "stop", "--json"});
  const auto recorded_at_most = std::chrono::steady_clock::now() - asked;
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  const fs::path bundle = nlohmann::json::parse(stopped.out)["bundle"].get<std::string>();
  ASSERT_TRUE(support::eventually([&] { return fs::exists(bundle / "unfinished.json"); }, 60s)) << process_log();
  // The record is written before the movie is closed. Until then the file holds only the
  // fragments the encoder has given up, which leave out the pictures it holds back and, on a still
  // screen, can be none of the recording: the app dies once the movie is whole.
  ASSERT_TRUE(support::eventually([&] {
    const std::string log = process_log(), mark = "the screen recording is written: ";
    const auto at = log.find(mark);
    return at != std::string::npos && log.substr(at, log.find('\n', at) - at).find(bundle.filename().string()) != std::string::npos;
  }, 60s)) << process_log();
  app_->signal(SIGKILL);
  (void)app_->wait(30s);
  if (fs::exists(bundle / "marvex.json")) GTEST_SKIP() << "the bundle was written before the kill";

  ASSERT_NO_FATAL_FAILURE(start_app());
  nlohmann::json capture;
  ASSERT_TRUE(support::eventually([&] {
    const auto ran = tavrin({"annotate", "list", "--json"});
    auto listed = nlohmann::json::parse(ran.out.empty() ? "{}" : ran.out, nullptr, false);
    if (!listed.is_object() || !listed.contains("captures") || !listed["captures"].is_array()) return false;
    for (const auto& c : listed["captures"])
      if (c.value("id", "") == bundle.filename().string()) capture = c;
    return capture.contains("interrupted");
  }, 120s)) << capture.dump() << process_log();
  EXPECT_EQ(capture["interrupted"], "Tavrin stopped while the capture was being written");
  EXPECT_GE(capture["duration_ms"].get<std::uint64_t>(), 4000U) << capture.dump();
  EXPECT_TRUE(fs::exists(bundle / "marvex.json"));
  EXPECT_TRUE(fs::exists(bundle / "summary.md"));
  EXPECT_FALSE(fs::exists(bundle / "unfinished.json"));
  SCOPED_TRACE(process_log());
  expect_a_playable_movie(bundle / "recording.mp4", recorded_at_most);
  // The 5 s of narration it kept were transcribed at the rebuild, and it has a finished bundle's
  // file modes.
  expect_the_standins_words(bundle);
  expect_private_modes(bundle);
}

// Five captures of 5 s in one app on a 1280 × 800 display: what a capture allocates (its frames,
// its encoder, its key frames, the capsule's drawing) is given back once it has been written, so
// the app's memory after the fifth is within 30 MB of what it was after the first. The memory is
// the anonymous resident memory, which also shows what the allocator keeps in its arenas; under
// the address sanitizer, whose allocator keeps freed blocks in quarantine, it is the heap's live
// bytes that the app logs as it gives the memory back.
class AnnotateAppMemory : public AnnotateAppRealEngine {
 protected:
  AnnotateAppMemory() {
    display_.emplace(std::vector<std::string>{"-screen", "0", "1280x800x24"});
    extra_env_["SPDLOG_LEVEL"] = "tavrin=info,tavrin::capture_host=debug";
  }
  std::uint64_t memory_kb() const {
#if defined(__SANITIZE_ADDRESS__)
    const auto log = process_log();
    const std::string field = "heap_bytes=";
    const auto at = log.rfind(field);
    return at == std::string::npos ? 0 : std::stoull(log.substr(at + field.size())) / 1024;
#else
    return support::settled_anonymous_memory_kb(app_->pid());
#endif
  }
  // Records one capture of about 5 s and waits until it is written, its memory given back and the
  // capsule, which shows the outcome for a while, has hidden and given back its own.
  void capture_once() {
    support::Outcome started;
    ASSERT_TRUE(support::eventually([&] {
      started = tavrin({"annotate", "start", "--json"});
      return started.status == 0;
    })) << started.out << started.err;
    std::this_thread::sleep_for(5s);
    const auto stopped = tavrin({"annotate", "stop", "--json"});
    ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
    const auto bundle = nlohmann::json::parse(stopped.out)["bundle"].get<std::string>();
    ASSERT_TRUE(support::eventually([&] {
      const auto log = process_log();
      return log.find("gave back the memory of the settled captures bundle=\"" + bundle) != std::string::npos;
    }, 120s)) << process_log();
    ASSERT_TRUE(support::eventually([] {
      return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin capture$"}) != 0;
    }, 120s)) << "the capsule stayed on screen";
    std::this_thread::sleep_for(1s);  // its hide animation, then the park
    EXPECT_TRUE(fs::exists(fs::path(bundle) / "marvex.json"));
  }
};

TEST_F(AnnotateAppMemory, FiveCapturesLeaveTheAppsMemoryWhereTheFirstLeftIt) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's allocator keeps what the app frees";
#endif
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures_.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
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
}

// The app on a 1280 × 800 desktop with a window manager, a window of another application in
// front: the capture's target is the display, named after that application, and its summary is
// on the clipboard once it is written.
class AnnotateAppOnTheDesktop : public AnnotateAppRealEngine {
 protected:
  AnnotateAppOnTheDesktop() {
    display_.emplace(std::vector<std::string>{"-screen", "0", "1280x800x24"});
    // The capsule logs where it laid its controls out, which is where the test clicks.
    extra_env_["SPDLOG_LEVEL"] = "tavrin=info,tavrin::kivra_ui::capture_capsule=debug";
  }
  void SetUp() override {
    if (!display_->ok()) GTEST_SKIP() << display_->why();
    support::Launch wm;
    wm.program = x11test::find_program("openbox");
    if (wm.program.empty()) GTEST_SKIP() << "openbox is not installed";
    openbox_.emplace(wm);
    support::Launch window;
    window.program = support::built(KEY_WINDOW_EXE);
    window.args = {"--size", "300", "200", "0000ff", "--active", "Probe", "Probe notes"};
    probe_.emplace(window);
    ASSERT_TRUE(support::eventually([&] { return probe_->err_so_far().find("ready") != std::string::npos; }));
    AnnotateAppRealEngine::SetUp();
  }
  void TearDown() override {
    AnnotateAppRealEngine::TearDown();
    probe_.reset();
    openbox_.reset();
  }
  std::optional<support::Child> openbox_;
  std::optional<support::Child> probe_;
};

// One pixel of a PNG file as RGBA; none when it cannot be read.
std::optional<std::array<std::uint8_t, 4>> png_pixel(const fs::path& path, double fx, double fy) {
  const std::string bytes = support::read_file(path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return std::nullopt;
  const auto x = std::size_t(fx * image.width), y = std::size_t(fy * image.height);
  const auto* p = &rgba[(y * image.width + x) * 4];
  return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
}

// The rectangle (x, y, width, height, in the capsule's points) of the region whose key starts
// with `key`, as the capsule last laid out `phase`.
std::optional<std::array<float, 4>> laid_out_region(const std::string& log, const std::string& phase,
                                                    const std::string& key) {
  std::optional<std::array<float, 4>> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("capture capsule laid out") == std::string::npos) continue;
    if (line.find("phase=\"" + phase + "\"") == std::string::npos) continue;
    const auto list = line.find("regions=\"");
    if (list == std::string::npos) continue;
    std::istringstream entries(line.substr(list + 9, line.find('"', list + 9) - list - 9));
    for (std::string entry; std::getline(entries, entry, ';');) {
      std::istringstream fields(entry);
      std::string name;
      std::array<float, 4> rect{};
      if (fields >> name >> rect[0] >> rect[1] >> rect[2] >> rect[3] && name.starts_with(key)) found = rect;
    }
  }
  return found;
}

// Where the window named `name` (or, with `by` "--class", of that class) stands on the screen.
std::optional<std::pair<int, int>> window_position(const std::string& name, const std::string& by = "--name") {
  std::string out;
  if (x11test::run({"xdotool", "search", "--onlyvisible", by, name, "getwindowgeometry"}, &out) != 0)
    return std::nullopt;
  const auto at = out.find("Position: ");
  if (at == std::string::npos) return std::nullopt;
  int x = 0, y = 0;
  if (std::sscanf(out.c_str() + at, "Position: %d,%d", &x, &y) != 2) return std::nullopt;
  return std::pair{x, y};
}

// Puts the app's main window out of the way: once it has mapped (a busy machine maps it late, and
// then in front of what the test put there), it is minimised, and the call returns once it is gone.
void minimise_the_app_window() {
  const auto shown = [] { return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}) == 0; };
  (void)support::eventually(shown, 30s);
  (void)support::eventually([&] {
    x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$", "windowminimize"});
    return !shown();
  }, 30s);
}

bool capsule_mapped() {
  return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin capture$"}) == 0;
}

TEST_F(AnnotateAppOnTheDesktop, TheDisplayIsNamedAfterTheFrontApplication) {
  // A red desktop, so that what the capsule covers shows in the frames if it is not left out.
  ASSERT_EQ(x11test::run({"xsetroot", "-solid", "red"}), 0);
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures_.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  // The capture capsule exists from start-up, unmapped until a capture shows in it.
  EXPECT_FALSE(capsule_mapped());
  // The main window goes out of the way, so that the desktop lies under the capsule.
  minimise_the_app_window();
  // The window manager may have put a window of the app in front since: the user's application
  // is brought back.
  ASSERT_EQ(x11test::run({"xdotool", "search", "--class", "Probe", "windowactivate", "--sync"}), 0);
  x11test::run({"xdotool", "mousemove", "900", "600"});
  support::Outcome started;
  ASSERT_TRUE(support::eventually([&] {
    started = tavrin({"annotate", "start", "--json"});
    return started.status == 0;
  })) << started.out << started.err;
  // The capsule shows the recording at the top of the display.
  EXPECT_TRUE(support::eventually(capsule_mapped, 30s)) << process_log();
  std::this_thread::sleep_for(500ms);
  x11test::run({"xdotool", "click", "1"});
  std::this_thread::sleep_for(300ms);
  const auto stopped = tavrin({"annotate", "stop", "--json"});
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  const auto bundle = fs::path(nlohmann::json::parse(stopped.out)["bundle"].get<std::string>());
  const nlohmann::json done = finished_status();
  ASSERT_EQ(done.value("last", nlohmann::json::object()).value("stage", ""), "done") << done.dump() << process_log();
  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object());
  const auto& target = manifest["target"];
  EXPECT_EQ(target["mode"], "display") << target.dump();
  EXPECT_EQ(target["frame"], nlohmann::json({{"x", 0.0}, {"y", 0.0}, {"width", 1280.0}, {"height", 800.0}, {"scale", 1.0}}))
      << target.dump();
  EXPECT_EQ(target["app"], "Probe") << target.dump();
  std::string copied;
  EXPECT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard"}, &copied), 0);
  EXPECT_EQ(copied, support::read_file(bundle / "summary.md"));
  // The capsule stood centred at the top, its pill about 56 points down; with overlays left out
  // of recordings its first key frame shows the red desktop there.
  const auto under_capsule = png_pixel(bundle / "frames" / "frame-01.png", 0.5, 56.0 / 800);
  ASSERT_TRUE(under_capsule.has_value());
  EXPECT_GT((*under_capsule)[0], 200);
  EXPECT_LT((*under_capsule)[1], 60);
  EXPECT_LT((*under_capsule)[2], 60);

  // The capsule shows the finished capture with its Paste: a click on it puts the contact sheet's
  // picture and then the summary on the clipboard, each followed by Control+V into the front
  // application. The test window asks for text at each Control+V, so the picture gives it nothing
  // and the summary arrives.
  std::optional<std::array<float, 4>> paste;
  ASSERT_TRUE(support::eventually([&] {
    paste = laid_out_region(process_log(), "done", "paste#");
    return paste.has_value();
  }, 30s)) << process_log();
  std::optional<std::pair<int, int>> capsule_at;
  ASSERT_TRUE(support::eventually([&] {
    capsule_at = window_position("^Tavrin capture$");
    return capsule_at.has_value();
  }, 30s));
  const int paste_x = capsule_at->first + int((*paste)[0] + (*paste)[2] / 2);
  const int paste_y = capsule_at->second + int((*paste)[1] + (*paste)[3] / 2);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", std::to_string(paste_x), std::to_string(paste_y)}), 0);
  // The pointer stands on the capsule's own window there, not on a window below it, once the
  // capsule has given its window the controls' input region (frames after their layout, seconds
  // on a busy machine).
  std::string location;
  std::string under;
  EXPECT_TRUE(support::eventually([&] {
    under.clear();
    if (x11test::run({"xdotool", "getmouselocation", "--shell"}, &location) != 0) return false;
    const auto window_at = location.find("WINDOW=");
    if (window_at == std::string::npos) return false;
    const auto window = location.substr(window_at + 7, location.find('\n', window_at) - window_at - 7);
    return x11test::run({"xdotool", "getwindowname", window}, &under) == 0 && under == "Tavrin capture\n";
  }, 30s)) << location << under;
  // The controls glide and fade in before they take presses; on a busy machine their first frames
  // come late, so a click that found them still on the way is given again.
  const auto summary = support::read_file(bundle / "summary.md");
  const auto first_line = summary.substr(0, summary.find('\n'));
  const auto pasted_summary = [&] { return probe_->err_so_far().find("paste " + first_line) != std::string::npos; };
  bool reached = false;
  for (int click = 0; click < 4 && !reached; ++click) {
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
    reached = support::eventually(pasted_summary, 15s);
  }
  EXPECT_TRUE(reached) << probe_->err_so_far() << process_log();
  const auto probe_log = probe_->err_so_far();
  const auto picture = probe_log.find("paste-failed");
  EXPECT_NE(picture, std::string::npos) << probe_log;
  EXPECT_LT(picture, probe_log.find("paste " + first_line)) << probe_log;
  EXPECT_EQ(process_log().find("capture hand-off failed"), std::string::npos) << process_log();
  std::string pasted;
  EXPECT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard"}, &pasted), 0);
  EXPECT_EQ(pasted, summary);
}

// The name of the window the pointer stands on, as the X server finds it through the windows'
// input regions; empty when it cannot be read.
std::string window_under_pointer() {
  std::string location, under;
  if (x11test::run({"xdotool", "getmouselocation", "--shell"}, &location) != 0) return under;
  const auto at = location.find("WINDOW=");
  if (at == std::string::npos) return under;
  (void)x11test::run({"xdotool", "getwindowname", location.substr(at + 7, location.find('\n', at) - at - 7)}, &under);
  return under;
}

bool picker_mapped() {
  return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin capture picker$"}) == 0;
}

// Holding the capture shortcut while nothing records lets the user choose the target on the
// capsule: the window under the pointer, picked with a click after the Window chip, and then an
// area dragged out; each is what the capture records.
TEST_F(AnnotateAppOnTheDesktop, AHeldShortcutChoosesTheWindowOrTheAreaToRecord) {
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures_.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  const auto bound = tavrin({"settings", "set", "capture.hotkey", "control+option+a"});
  ASSERT_TRUE(exited_cleanly(bound)) << bound.out << bound.err;
  ASSERT_TRUE(support::eventually([&] {
    return process_log().find("Annotate is on: `tavrin annotate` is available") != std::string::npos;
  })) << process_log();
  minimise_the_app_window();
  ASSERT_EQ(x11test::run({"xdotool", "search", "--class", "Probe", "windowactivate", "--sync"}), 0);
  const auto probe = window_position("Probe", "--class");
  ASSERT_TRUE(probe.has_value());
  const auto hold_the_shortcut = [] {
    return x11test::run({"xdotool", "keydown", "ctrl+alt", "sleep", "0.2", "keydown", "a", "sleep", "0.6", "keyup",
                         "a", "sleep", "0.2", "keyup", "ctrl+alt"});
  };
  const auto click_at = [](int x, int y) {
    return x11test::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2", "click", "1"});
  };
  const auto captures_started = [&] {
    const auto log = process_log();
    std::size_t count = 0;
    for (auto at = log.find("capture started bundle="); at != std::string::npos; at = log.find("capture started bundle=", at + 1))
      ++count;
    return count;
  };
  const auto recorded_target = [&] {
    // A second of recording, so that the capture holds frames to write.
    std::this_thread::sleep_for(1s);
    const auto stopped = tavrin({"annotate", "stop", "--json"});
    EXPECT_EQ(stopped.status, 0) << stopped.out << stopped.err;
    const auto reply = nlohmann::json::parse(stopped.out, nullptr, false);
    EXPECT_TRUE(reply.is_object() && reply.contains("bundle")) << stopped.out;
    if (!reply.is_object() || !reply.contains("bundle")) return nlohmann::json::object();
    const auto bundle = fs::path(reply["bundle"].get<std::string>());
    nlohmann::json done;
    (void)support::eventually([&] {
      const auto now = status();
      done = now.is_object() && now.contains("last") && now["last"].is_object() ? now["last"] : nlohmann::json::object();
      return done.value("bundle", "") == bundle.string() && done.value("stage", "") != "";
    }, 120s);
    EXPECT_EQ(done.value("stage", ""), "done") << done.dump() << process_log();
    const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
    EXPECT_TRUE(manifest.is_object() && manifest.contains("target")) << bundle << " " << done.dump() << process_log();
    return manifest.is_object() ? manifest.value("target", nlohmann::json::object()) : nlohmann::json::object();
  };

  // The hold shows the choice, not a recording: the capsule's chips over the picker.
  ASSERT_EQ(hold_the_shortcut(), 0);
  ASSERT_TRUE(support::eventually(picker_mapped, 30s)) << process_log();
  EXPECT_TRUE(capsule_mapped());
  EXPECT_EQ(captures_started(), 0U) << process_log();
  std::optional<std::array<float, 4>> chip;
  ASSERT_TRUE(support::eventually([&] {
    chip = laid_out_region(process_log(), "selecting", "chip:Window");
    return chip.has_value();
  }, 30s)) << process_log();
  const auto capsule_at = window_position("^Tavrin capture$");
  ASSERT_TRUE(capsule_at.has_value());
  // The capsule takes presses on its chips once it has given its window their input region.
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", std::to_string(capsule_at->first + int((*chip)[0] + (*chip)[2] / 2)),
                          std::to_string(capsule_at->second + int((*chip)[1] + (*chip)[3] / 2))}),
            0);
  std::string under;
  ASSERT_TRUE(support::eventually([&] { return (under = window_under_pointer()) == "Tavrin capture\n"; }, 30s))
      << "the pointer stands on " << under << process_log();
  // The capsule lays the row out again with the Window chip selected.
  const auto window_chosen = [&] {
    const auto log = process_log();
    for (auto at = log.find("chip:Window#"); at != std::string::npos; at = log.find("chip:Window#", at + 1)) {
      const auto entry = log.substr(at, log.find_first_of(";\"", at) - at);
      if (entry.ends_with(" selected")) return true;
    }
    return false;
  };
  for (int click = 0; click < 4 && !window_chosen(); ++click) {
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
    (void)support::eventually(window_chosen, 5s);
  }
  ASSERT_TRUE(window_chosen()) << process_log();
  // The window list arrives on its own thread: the click on the window repeats until it is taken.
  ASSERT_TRUE(support::eventually([&] {
    click_at(probe->first + 150, probe->second + 100);
    return support::eventually([&] { return captures_started() == 1; }, 2s);
  }, 30s)) << process_log();
  EXPECT_NE(process_log().find("the capture capsule sends the picked target"), std::string::npos) << process_log();
  const auto window = recorded_target();
  EXPECT_EQ(window.value("mode", ""), "window") << window.dump();
  EXPECT_EQ(window.value("app", ""), "Probe") << window.dump();

  // Held again once that capture is written, the choice starts on Area: a drag records its rectangle.
  ASSERT_TRUE(support::eventually([&] { return !picker_mapped(); }, 30s));
  ASSERT_EQ(hold_the_shortcut(), 0);
  ASSERT_TRUE(support::eventually(picker_mapped, 30s)) << process_log();
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "700", "400", "sleep", "0.2", "mousedown", "1", "sleep", "0.2",
                          "mousemove", "900", "500", "sleep", "0.2", "mousemove", "1100", "650", "sleep", "0.2",
                          "mouseup", "1"}),
            0);
  ASSERT_TRUE(support::eventually([&] { return captures_started() == 2; }, 30s)) << process_log();
  const auto area = recorded_target();
  EXPECT_EQ(area.value("mode", ""), "region") << area.dump();
  const auto frame = area.value("frame", nlohmann::json::object());
  EXPECT_NEAR(frame.value("x", 0.0), 700, 2) << area.dump();
  EXPECT_NEAR(frame.value("y", 0.0), 400, 2) << area.dump();
  EXPECT_NEAR(frame.value("width", 0.0), 400, 2) << area.dump();
  EXPECT_NEAR(frame.value("height", 0.0), 250, 2) << area.dump();

  // Escape while choosing takes the choice away and records nothing.
  ASSERT_TRUE(support::eventually([&] { return !picker_mapped(); }, 30s));
  ASSERT_EQ(hold_the_shortcut(), 0);
  ASSERT_TRUE(support::eventually(picker_mapped, 30s)) << process_log();
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(x11test::run({"xdotool", "key", "Escape"}), 0);
  EXPECT_TRUE(support::eventually([&] { return !picker_mapped(); }, 30s)) << process_log();
  EXPECT_EQ(captures_started(), 2U) << process_log();
}

// The GNOME keyring's password prompt (a window of WM_CLASS "gcr-prompter") mapped over the
// display while it is captured: the capture leaves it out, no key frame shows it, and the log says
// why frames were dropped.
TEST_F(AnnotateAppOnTheDesktop, APasswordPromptOverTheCaptureStaysOutOfItsFrames) {
  ASSERT_EQ(x11test::run({"xsetroot", "-solid", "red"}), 0);
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures_.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  minimise_the_app_window();
  ASSERT_EQ(x11test::run({"xdotool", "search", "--class", "Probe", "windowactivate", "--sync"}), 0);
  support::Outcome started;
  ASSERT_TRUE(support::eventually([&] {
    started = tavrin({"annotate", "start", "--json"});
    return started.status == 0;
  })) << started.out << started.err;
  std::this_thread::sleep_for(1500ms);

  // A green prompt, moved to the lower right where the desktop is red.
  support::Launch prompter;
  prompter.program = support::built(KEY_WINDOW_EXE);
  prompter.args = {"--size", "240", "160", "00ff00", "--active", "gcr-prompter", "Unlock Login Keyring"};
  std::optional<support::Child> prompt{std::in_place, prompter};
  ASSERT_TRUE(support::eventually([&] { return prompt->err_so_far().find("ready") != std::string::npos; }));
  // The window manager may take the window over a moment after it says it is ready, and place it
  // again. The move is asked until the window stands in the lower right: `windowmove --sync` waits
  // for a move, and a window already there never moves again.
  std::optional<std::pair<int, int>> at;
  ASSERT_TRUE(support::eventually([&] {
    (void)x11test::run({"xdotool", "search", "--onlyvisible", "--class", "gcr-prompter", "windowmove", "900", "560"});
    at = window_position("^gcr-prompter$", "--class");
    return at && at->first >= 850 && at->second >= 500;
  }, 60s)) << (at ? std::to_string(at->first) + "," + std::to_string(at->second) : std::string("no prompt window"));
  // Clicks on the prompt and beside it while it stands, then it goes and the capture goes on.
  for (int i = 0; i < 8; ++i) {
    x11test::run({"xdotool", "mousemove", std::to_string(at->first + 120), std::to_string(at->second + 80), "click", "1"});
    std::this_thread::sleep_for(250ms);
    x11test::run({"xdotool", "mousemove", "200", std::to_string(600 + 10 * i), "click", "1"});
    std::this_thread::sleep_for(250ms);
  }
  prompt.reset();
  std::this_thread::sleep_for(1500ms);

  const auto stopped = tavrin({"annotate", "stop", "--json"});
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  const auto bundle = fs::path(nlohmann::json::parse(stopped.out)["bundle"].get<std::string>());
  const nlohmann::json done = finished_status();
  ASSERT_EQ(done.value("last", nlohmann::json::object()).value("stage", ""), "done") << done.dump() << process_log();
  EXPECT_NE(process_log().find("system prompt over the capture: windows ["), std::string::npos) << process_log();
  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object());
  ASSERT_FALSE(manifest["keyframes"].empty()) << manifest.dump();
  // Probes at the prompt's middle and near its corners: red desktop, never the prompt's green.
  const std::array<std::pair<int, int>, 3> spots{{{120, 80}, {20, 20}, {220, 140}}};
  for (const auto& keyframe : manifest["keyframes"]) {
    const auto file = bundle / keyframe["file"].get<std::string>();
    for (const auto& [dx, dy] : spots) {
      const auto pixel = png_pixel(file, (at->first + dx) / 1280.0, (at->second + dy) / 800.0);
      ASSERT_TRUE(pixel.has_value()) << file;
      EXPECT_FALSE((*pixel)[1] > 160 && (*pixel)[0] < 100) << file << " shows the prompt at +" << dx << "," << dy;
    }
  }
}

// Labs › Annotate replay on a 1920 × 1080 display whose colour changes every second: the app keeps
// the last seconds itself, and `tavrin annotate replay` writes them into a bundle that the
// finishing pipeline completes, with a movie of about 15 s from 15 s before the command to it.
class AnnotateAppReplay : public AnnotateAppRealEngine {
 protected:
  AnnotateAppReplay() {
    display_.emplace(std::vector<std::string>{"-screen", "0", "1920x1080x24"});
    extra_env_["SPDLOG_LEVEL"] = "tavrin=info";
  }
  std::uint64_t rss_kb() const {
    const auto status = support::read_file(fs::path("/proc") / std::to_string(app_->pid()) / "status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6));
  }
};

// Colours far apart, one a second; the colour of second i is kColours[i % size].
constexpr std::array<std::array<int, 3>, 12> kSecondColours{{{255, 0, 0},   {0, 255, 0},     {0, 0, 255},
                                                             {255, 255, 0}, {255, 0, 255},   {0, 255, 255},
                                                             {255, 255, 255}, {0, 0, 0},     {128, 0, 0},
                                                             {0, 128, 0},   {0, 0, 128},     {128, 128, 0}}};

std::size_t nearest_second_colour(const std::array<int, 3>& p) {
  std::size_t best = 0;
  int best_distance = 1 << 30;
  for (std::size_t i = 0; i < kSecondColours.size(); ++i) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d += (p[c] - kSecondColours[i][c]) * (p[c] - kSecondColours[i][c]);
    if (d < best_distance) best_distance = d, best = i;
  }
  return best;
}

// A pixel of the movie's first or last frame, at (x, y) of a `width` × `height` picture.
std::optional<std::array<int, 3>> movie_pixel(const fs::path& movie, bool last, int width, int height, int x, int y) {
  support::Launch ffmpeg;
  ffmpeg.program = "/usr/bin/ffmpeg";
  ffmpeg.args = {"-v", "error"};
  if (last) ffmpeg.args.insert(ffmpeg.args.end(), {"-sseof", "-0.4"});
  ffmpeg.args.insert(ffmpeg.args.end(), {"-i", movie.string()});
  if (!last) ffmpeg.args.insert(ffmpeg.args.end(), {"-frames:v", "1"});
  ffmpeg.args.insert(ffmpeg.args.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  const auto out = support::run(ffmpeg).out;
  const std::size_t frame = std::size_t(width) * std::size_t(height) * 3;
  if (out.size() < frame) return std::nullopt;
  const std::size_t at = out.size() - frame + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
  return std::array<int, 3>{std::uint8_t(out[at]), std::uint8_t(out[at + 1]), std::uint8_t(out[at + 2])};
}

TEST_F(AnnotateAppReplay, TheReplayWritesTheLastFifteenSecondsIntoAFinishedBundle) {
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures_.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  ASSERT_TRUE(support::eventually([&] {
    return process_log().find("Annotate is on: `tavrin annotate` is available") != std::string::npos;
  })) << process_log();
  std::this_thread::sleep_for(2s);
  const auto before_kb = rss_kb();
  ASSERT_TRUE(exited_cleanly(tavrin({"labs", "on", "annotate-replay"})));
  ASSERT_TRUE(support::eventually([&] {
    return process_log().find("rolling 15 s buffer active") != std::string::npos;
  }, 60s)) << process_log();

  // Twenty seconds, a colour each, then the replay in the twentieth.
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t second = 0; second < 20; ++second) {
    const auto& colour = kSecondColours[second % 12];
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", colour[0], colour[1], colour[2]);
    ASSERT_EQ(x11test::run({"xsetroot", "-solid", hex}), 0);
    std::this_thread::sleep_until(began + std::chrono::seconds(second) + 950ms);
  }
  // What the ring costs the app while it runs, before the replay's export and finishing.
  const auto during_kb = rss_kb();
  const auto replayed = tavrin({"annotate", "replay", "--json"});
  ASSERT_EQ(replayed.status, 0) << replayed.out << replayed.err << process_log();
  const auto bundle = fs::path(nlohmann::json::parse(replayed.out)["bundle"].get<std::string>());
  EXPECT_EQ(bundle.parent_path(), captures_);
  const nlohmann::json done = finished_status(120s);
  ASSERT_EQ(done.value("last", nlohmann::json::object()).value("stage", ""), "done") << done.dump() << process_log();
  EXPECT_TRUE(fs::exists(bundle / "marvex.json"));
  EXPECT_TRUE(fs::exists(bundle / "summary.md"));
  EXPECT_TRUE(fs::exists(bundle / "contact-sheet.png"));

  support::Launch probe;
  probe.program = "/usr/bin/ffprobe";
  probe.args = {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1",
                (bundle / "recording.mp4").string()};
  const auto probed = support::run(probe);
  ASSERT_EQ(probed.status, 0) << probed.err;
  // Cut inside the last 15 s, at the first key frame in them: never longer, and shorter at most by
  // the segment the cut fell inside (a second, longer where a loaded machine grabbed its key frame
  // late), and the manifest's length is the movie's.
  const std::string log = process_log();
  const auto line = log.find("replay clip written");
  ASSERT_NE(line, std::string::npos) << log;
  const auto field = log.find("cut_segment_ms=", line);
  ASSERT_LT(field, log.find('\n', line)) << log.substr(line, 200);
  const double cut_segment = std::atof(log.c_str() + field + std::strlen("cut_segment_ms=")) / 1000.0;
  EXPECT_GT(cut_segment, 0.9) << "the ring held more than 15 s of segments of about a second";
  EXPECT_GE(std::atof(probed.out.c_str()), 15.0 - cut_segment - 0.05) << probed.out << " with the cut inside a segment of " << cut_segment << " s";
  EXPECT_LE(std::atof(probed.out.c_str()), 15.0) << probed.out;
  const auto written = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  EXPECT_LE(written.value("durationMs", std::uint64_t(0)), 15000U) << written.dump();
  EXPECT_NEAR(double(written.value("durationMs", std::uint64_t(0))) / 1000.0, std::atof(probed.out.c_str()), 0.1);
  // The first frame shows the colour of 15 s before the command (second 4 or 5, ±1), the last
  // the command's own second; the probe stands near a corner, away from the app's main window.
  const auto first = movie_pixel(bundle / "recording.mp4", false, 1920, 1080, 100, 100);
  const auto last = movie_pixel(bundle / "recording.mp4", true, 1920, 1080, 100, 100);
  ASSERT_TRUE(first && last);
  const auto first_second = nearest_second_colour(*first);
  EXPECT_GE(first_second, 3u) << (*first)[0] << " " << (*first)[1] << " " << (*first)[2];
  EXPECT_LE(first_second, 6u) << (*first)[0] << " " << (*first)[1] << " " << (*first)[2];
  EXPECT_EQ(nearest_second_colour(*last), 19u % 12) << (*last)[0] << " " << (*last)[1] << " " << (*last)[2];
  // The ring is bounded: what 15 s of this display cost is measured by the replay ring's benchmark
  // (the goal is under 64 MB); here, in whatever build runs the tests (a sanitizer build's shadow
  // memory and red zones included), only a ring that keeps growing fails.
  RecordProperty("replay_growth_mb", std::to_string((during_kb - std::min(during_kb, before_kb)) / 1024));
  EXPECT_LT(during_kb, before_kb + 192 * 1024) << before_kb / 1024 << " MB before, " << during_kb / 1024 << " MB with the replay on";
  std::cerr << "resident memory: " << before_kb / 1024 << " MB before the replay, " << during_kb / 1024
            << " MB with it on\n";
}

// The replay shortcut in the running app: held for a second and a half over a 1280 × 800 display,
// it exports what the ring kept and records the microphone while it is held; on its release the
// bundle is finished with the clip and the narration after it.
class AnnotateAppReplayShortcut : public AnnotateAppRealEngine {
 protected:
  AnnotateAppReplayShortcut() {
    display_.emplace(std::vector<std::string>{"-screen", "0", "1280x800x24"});
    extra_env_["SPDLOG_LEVEL"] = "tavrin=info";
  }
};

TEST_F(AnnotateAppReplayShortcut, HoldingTheShortcutExportsTheClipAndRecordsTheNarrationAfterIt) {
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures_.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  ASSERT_TRUE(support::eventually([&] {
    return process_log().find("Annotate is on: `tavrin annotate` is available") != std::string::npos;
  })) << process_log();
  ASSERT_TRUE(exited_cleanly(tavrin({"labs", "on", "annotate-replay"})));
  const auto bound = tavrin({"settings", "set", "capture.replay_hotkey", "control+option+r"});
  ASSERT_TRUE(exited_cleanly(bound)) << bound.out << bound.err;
  ASSERT_TRUE(support::eventually([&] { return process_log().find("rolling 15 s buffer active") != std::string::npos; },
                                  60s))
      << process_log();
  x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$", "windowminimize"});
  ASSERT_EQ(x11test::run({"xsetroot", "-solid", "#00ff00"}), 0);
  std::this_thread::sleep_for(5s);

  // Held: the export starts at the press and the narration records until the release.
  ASSERT_EQ(x11test::run({"xdotool", "keydown", "ctrl+alt", "sleep", "0.2", "keydown", "r", "sleep", "1.5", "keyup",
                          "r", "sleep", "0.2", "keyup", "ctrl+alt"}),
            0);
  ASSERT_TRUE(support::eventually([&] {
    return process_log().find("replay shortcut pressed; exporting 15 s clip and listening for narration") !=
           std::string::npos;
  }, 30s)) << process_log();
  const nlohmann::json done = finished_status(120s);
  ASSERT_EQ(done.value("last", nlohmann::json::object()).value("stage", ""), "done") << done.dump() << process_log();
  const auto bundle = fs::path(done["last"]["bundle"].get<std::string>());
  EXPECT_EQ(bundle.parent_path(), captures_);
  EXPECT_NE(process_log().find("15 s replay capture written"), std::string::npos) << process_log();
  EXPECT_TRUE(fs::exists(bundle / "summary.md"));
  EXPECT_TRUE(fs::exists(bundle / "contact-sheet.png"));

  // The clip is what the ring held before the press (about five seconds of it, all green), and
  // the narration of about 1.5 s follows it.
  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "capture.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object());
  const auto video_ms = manifest["sources"][0]["duration_ms"].get<std::uint64_t>();
  EXPECT_GE(video_ms, 3'000U) << manifest.dump();
  EXPECT_LE(video_ms, 16'000U) << manifest.dump();
  ASSERT_EQ(manifest["files"].size(), 2U) << manifest.dump();
  EXPECT_EQ(manifest["files"][1]["name"], "audio.wav");
  EXPECT_GE(manifest["files"][1]["start_ns"].get<std::uint64_t>(),
            manifest["anchor_ns"].get<std::uint64_t>() + video_ms * 1'000'000);
  EXPECT_TRUE(fs::exists(bundle / "audio.wav"));
  const auto last = movie_pixel(bundle / "recording.mp4", true, 1280, 800, 100, 100);
  ASSERT_TRUE(last.has_value());
  EXPECT_LT((*last)[0], 60);
  EXPECT_GT((*last)[1], 190);
  // The capture as a whole lasts the clip and the narration after it.
  const auto log = process_log();
  const auto written = log.find("15 s replay capture written");
  ASSERT_NE(written, std::string::npos);
  const auto total = log.find("total_duration_ms=", written);
  ASSERT_NE(total, std::string::npos) << log.substr(written, 300);
  EXPECT_GE(std::stoull(log.substr(total + 18)), video_ms + 1'000) << log.substr(written, 300);
}

// The replay with the accessibility bus running: a GTK window of the test's holds "Save" and
// "Cancel"; a click on Save in the last 15 s is in the replay's bundle with the label and role
// that the accessibility tree gave it at the click, and the summary's key frames name it.
class AnnotateAppReplayContext : public AnnotateAppRealEngine {
 protected:
  static constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
  static constexpr const char* kPython = "/usr/bin/python3";  // the system's, which has the GTK bindings

  static std::string unavailable() {
    if (!fs::exists(kLauncher)) return "at-spi2-core is not installed";
    if (!support::DbusDaemon::available()) return "dbus-daemon is not installed";
    support::Launch probe;
    probe.program = kPython;
    probe.args = {"-c", "import gi; gi.require_version('Gtk', '3.0')"};
    if (support::run(probe).status != 0) return "the GTK 3 Python bindings are not installed";
    return {};
  }
  AnnotateAppReplayContext() {
    display_.emplace(std::vector<std::string>{"-screen", "0", "1280x800x24"});
    extra_env_["SPDLOG_LEVEL"] = "tavrin=info";
    if (!unavailable().empty()) return;
    bus_.emplace();
    extra_env_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
  }
  void SetUp() override {
    if (const auto why = unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (!display_->ok()) GTEST_SKIP() << display_->why();
    // A desktop's window manager lists the windows whose owners the lookup asks.
    support::Launch wm;
    wm.program = x11test::find_program("openbox");
    if (wm.program.empty()) GTEST_SKIP() << "openbox is not installed";
    openbox_.emplace(wm);
    // The accessibility bus, found through the display as a desktop session finds it.
    fs::create_directories(a11y_runtime_.path());
    support::Launch launcher;
    launcher.program = kLauncher;
    launcher.args = {"--launch-immediately"};
    launcher.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                    {"XDG_RUNTIME_DIR", a11y_runtime_.path().string()},
                    {"GSETTINGS_BACKEND", "memory"}};
    launcher.unset_env = {"AT_SPI_BUS_ADDRESS"};
    launcher.timeout = 600s;
    launcher_.emplace(launcher);
    ASSERT_TRUE(support::eventually([&] {
      support::Launch ask;
      ask.program = "/usr/bin/xprop";
      ask.args = {"-root", "AT_SPI_BUS"};
      const auto out = support::run(ask).out;
      return out.find("unix:") != std::string::npos;
    }, 30s)) << "the accessibility bus never announced itself on the display";
    AnnotateAppRealEngine::SetUp();
  }
  void TearDown() override {
    if (window_) window_->signal(SIGTERM);
    AnnotateAppRealEngine::TearDown();
    // The launcher's bus daemon and registry share its process group; none outlives the test.
    if (launcher_) ::kill(-launcher_->pid(), SIGTERM);
    openbox_.reset();
  }

  std::optional<support::DbusDaemon> bus_;
  support::TempDir a11y_runtime_;
  support::TempDir cache_;
  std::optional<support::Child> openbox_;
  std::optional<support::Child> launcher_;
  std::optional<support::Child> window_;
};

TEST_F(AnnotateAppReplayContext, AClickInTheReplayCarriesTheButtonsLabelAndRole) {
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures_.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  ASSERT_TRUE(support::eventually([&] {
    return process_log().find("Annotate is on: `tavrin annotate` is available") != std::string::npos;
  })) << process_log();
  ASSERT_TRUE(exited_cleanly(tavrin({"labs", "on", "annotate-replay"})));
  ASSERT_TRUE(support::eventually([&] { return process_log().find("rolling 15 s buffer active") != std::string::npos; },
                                  60s))
      << process_log();

  support::Launch program;
  program.program = kPython;
  program.args = {support::in_tree("tests/x11/programs/save_button.py").string(), "Save", "Cancel"};
  program.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}, {"XDG_CACHE_HOME", cache_.path().string()}};
  program.unset_env = {"XDG_RUNTIME_DIR", "AT_SPI_BUS_ADDRESS"};
  window_.emplace(program);
  ASSERT_TRUE(support::eventually([&] { return window_->out_so_far().find("ready") != std::string::npos; }, 30s))
      << window_->err_so_far();
  std::istringstream ready(window_->out_so_far().substr(window_->out_so_far().find("ready") + 5));
  int save_x = 0, save_y = 0;
  ready >> save_x >> save_y;
  // The app's own window stays out of the way of the click.
  x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$", "windowminimize"});
  std::this_thread::sleep_for(3s);  // the window's accessible tree is on the bus by now
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", std::to_string(save_x), std::to_string(save_y), "click", "1"}), 0);
  std::this_thread::sleep_for(2s);

  const auto replayed = tavrin({"annotate", "replay", "--json"});
  ASSERT_EQ(replayed.status, 0) << replayed.out << replayed.err << process_log();
  const auto bundle = fs::path(nlohmann::json::parse(replayed.out)["bundle"].get<std::string>());
  const nlohmann::json done = finished_status(120s);
  ASSERT_EQ(done.value("last", nlohmann::json::object()).value("stage", ""), "done") << done.dump() << process_log();

  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object());
  const auto click = std::ranges::find_if(manifest["events"], [](const auto& e) { return e["kind"] == "click"; });
  ASSERT_NE(click, manifest["events"].end()) << manifest["events"].dump() << process_log();
  EXPECT_EQ((*click).value("label", ""), "“Save”") << click->dump();
  EXPECT_EQ((*click).value("role", ""), "push button") << click->dump();
  // The click lies about 2 s before the clip's end, at the Save button's place on the display.
  EXPECT_NEAR((*click)["x"].get<double>(), save_x / 1280.0, 0.01);
  const auto duration = manifest["durationMs"].get<std::uint64_t>();
  EXPECT_GT((*click)["t"].get<std::uint64_t>() + 4'000, duration);
  EXPECT_LT((*click)["t"].get<std::uint64_t>(), duration);

  // The summary's narrative names the button at the key frames.
  const auto summary = support::read_file(bundle / "summary.md");
  bool named = false;
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);)
    named = named || (line.find("“Save”") != std::string::npos && line.find("- #") != std::string::npos) ||
            (line.starts_with("  ") && line.find("“Save”") != std::string::npos);
  EXPECT_TRUE(named) << summary;
}

// The capture capsule as a user meets it on a 1440 × 900 desktop with a window manager: the
// capture shortcut starts a recording, which the capsule shows at the top of the display, and a
// click on the capsule's stop button finishes it into a bundle in the captures folder.
class CaptureCapsuleInTheApp : public AnnotateAppRealEngine {
 protected:
  CaptureCapsuleInTheApp() {
    display_.emplace(std::vector<std::string>{"-screen", "0", "1440x900x24"});
    // The capsule logs where it laid its controls out, which is where the test clicks, and the
    // capture host the presses and releases it took, for a failure's account.
    extra_env_["SPDLOG_LEVEL"] = "tavrin=info,tavrin::kivra_ui::capture_capsule=debug,tavrin::capture_host=debug";
    settings_json_ = nlohmann::json{{"language_detection", false},
                                    {"capture", {{"enabled", true}, {"folder", captures_.string()}}}}
                         .dump();
  }
  void SetUp() override {
    if (!display_->ok()) GTEST_SKIP() << display_->why();
    if (!x11test::have("xdotool") || !x11test::have("xwininfo") || !x11test::have("import"))
      GTEST_SKIP() << "xdotool, x11-utils and imagemagick are installed by scripts/setup";
    support::Launch wm;
    wm.program = x11test::find_program("openbox");
    if (wm.program.empty()) GTEST_SKIP() << "openbox is not installed";
    openbox_.emplace(wm);
    AnnotateAppRealEngine::SetUp();
  }
  void TearDown() override {
    AnnotateAppRealEngine::TearDown();
    openbox_.reset();
  }
  // xwininfo's "Absolute upper-left X/Y", "Width" and "Height" of the visible capsule.
  static std::optional<std::array<int, 4>> capsule_frame() {
    const auto id = x11test::visible_window("Tavrin capture");
    if (id.empty()) return std::nullopt;
    return x11test::window_frame(id);
  }
  // Moves the pointer onto a control of the capsule at (x, y) and clicks it once the capsule takes
  // the pointer there. The capsule's window takes presses only inside its controls' input region,
  // which it is given frames after their layout is logged (seconds on a busy machine: a press
  // before that falls through to the screen below), and the controls glide into place first.
  void click_capsule_at(int x, int y) {
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}), 0);
    std::string under;
    ASSERT_TRUE(support::eventually([&] { return (under = window_under_pointer()) == "Tavrin capture\n"; }, 30s))
        << "the pointer stands on " << under << process_log();
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
  }
  // The whole display's picture.
  std::optional<window_shot::Shot> screen() const {
    return window_shot::rgb_of({"import", "-window", "root"}, data_.path(), 1440, 900);
  }
  // On a blue desktop, once Annotate is on, the main window goes out of the way and the pointer
  // rests where the capsule opens; then a capture starts from the command line, whose answer
  // this gives.
  void start_capture(support::Outcome& started) {
    ASSERT_EQ(x11test::run({"xsetroot", "-solid", "#204060"}), 0);
    ASSERT_TRUE(support::eventually([&] { return process_log().find("Annotate is on") != std::string::npos; }, 60s))
        << process_log();
    x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$", "windowminimize"});
    x11test::run({"xdotool", "mousemove", "700", "600"});
    ASSERT_TRUE(support::eventually([&] {
      started = tavrin({"annotate", "start", "--json"});
      return started.status == 0;
    })) << started.out << started.err;
  }
  // A capture started and its capsule shown recording: the capsule's window on the screen and
  // the pill's lead region in it, as its layout logged it.
  void start_capture_with_capsule(std::array<int, 4>& frame, std::array<float, 4>& lead) {
    support::Outcome started;
    ASSERT_NO_FATAL_FAILURE(start_capture(started));
    ASSERT_TRUE(support::eventually(capsule_mapped, 30s)) << process_log();
    std::optional<std::array<int, 4>> shown;
    ASSERT_TRUE(support::eventually([&] { return (shown = capsule_frame()).has_value(); }, 30s));
    std::optional<std::array<float, 4>> laid;
    ASSERT_TRUE(support::eventually([&] { return (laid = laid_out_region(process_log(), "recording", "lead#")).has_value(); },
                                    30s))
        << process_log();
    frame = *shown;
    lead = *laid;
  }
  std::optional<support::Child> openbox_;
};

TEST_F(CaptureCapsuleInTheApp, TheShortcutShowsTheRecordingAndItsStopFinishesTheCapture) {
  ASSERT_EQ(x11test::run({"xsetroot", "-solid", "#204060"}), 0);
  ASSERT_TRUE(support::eventually([&] { return process_log().find("Annotate is on") != std::string::npos; }, 60s))
      << process_log();
  // The capsule exists from start-up, unmapped until a capture shows in it.
  EXPECT_FALSE(capsule_mapped());
  x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$", "windowminimize"});
  x11test::run({"xdotool", "mousemove", "700", "600"});

  // The capture shortcut, Option+Shift+S with Alt for Option, pressed and let go as a hand does:
  // the recording starts when the modifiers are let go.
  ASSERT_EQ(x11test::run({"xdotool", "keydown", "alt+shift", "sleep", "0.2", "key", "s", "sleep", "0.2", "keyup",
                          "shift", "sleep", "0.2", "keyup", "alt"}),
            0);
  nlohmann::json now;
  ASSERT_TRUE(support::eventually([&] {
    now = status();
    return now.value("state", "") == "recording";
  }, 30s)) << now.dump() << process_log();

  // The capsule shows the recording, 640 × 424 and centred 14 points below the top.
  ASSERT_TRUE(support::eventually(capsule_mapped, 30s)) << process_log();
  std::optional<std::array<float, 4>> finish, lead;
  ASSERT_TRUE(support::eventually([&] {
    finish = laid_out_region(process_log(), "recording", "finish#");
    lead = laid_out_region(process_log(), "recording", "lead#");
    return finish.has_value() && lead.has_value();
  }, 30s)) << process_log();
  std::optional<std::array<int, 4>> frame;
  ASSERT_TRUE(support::eventually([&] { return (frame = capsule_frame()).has_value(); }, 30s));
  EXPECT_EQ(*frame, (std::array<int, 4>{(1440 - 640) / 2, 14, 640, 424}));
  // The pill's ground, 3 points inside the shell's left edge (4 points left of the lead) at its
  // vertical centre, once it has faded in: the frosted shell's translucent ground over the blue
  // desktop, blurred (which leaves an even colour even).
  const auto& kit = kivra_theme_rozodedu::kit(true);
  const std::string hex = kit.bg_base.hex();
  const std::array<int, 3> desktop{0x20, 0x40, 0x60};
  std::array<int, 3> ground{};
  for (std::size_t c = 0; c < 3; ++c) {
    const int opaque = std::stoi(hex.substr(1 + 2 * c, 2), nullptr, 16);
    ground[c] = int(std::lround(0.72 * opaque + 0.28 * desktop[c]));
  }
  const auto probe_x = std::uint32_t((*frame)[0] + (*lead)[0] - 4 + 3);
  const auto probe_y = std::uint32_t((*frame)[1] + (*lead)[1] + (*lead)[3] / 2);
  std::array<int, 3> seen{};
  EXPECT_TRUE(support::eventually([&] {
    const auto shot = screen();
    if (!shot) return false;
    seen = shot->at(probe_x, probe_y);
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(seen[c] - ground[c]) > 6) return false;
    }
    return true;
  }, 30s)) << seen[0] << " " << seen[1] << " " << seen[2] << " against " << ground[0] << " " << ground[1] << " "
           << ground[2] << " (" << hex << " over the desktop)";
  if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT"))
    x11test::run({"import", "-window", "root", "png:" + (fs::path(out) / "capsule-recording-screen.png").string()});
  // The timer beside the dot counts the seconds: its pixels change from one second to the next.
  const auto timer_pixels = [&] {
    std::string pixels;
    if (const auto shot = screen()) {
      const auto x0 = std::uint32_t((*frame)[0] + (*lead)[0] + 28);
      const auto y0 = std::uint32_t((*frame)[1] + (*lead)[1]);
      for (std::uint32_t y = y0; y < y0 + 32; ++y)
        pixels += shot->rgb.substr((std::size_t(y) * shot->width + x0) * 3, std::size_t((*lead)[2] - 28) * 3);
    }
    return pixels;
  };
  const auto first_second = timer_pixels();
  EXPECT_TRUE(support::eventually([&] { return timer_pixels() != first_second; }, 30s));

  // A click on the stop button finishes the capture: the capsule goes through its processing (on a
  // machine too busy to draw a frame meanwhile it may show none of it), then shows the result, and
  // the bundle lands in the captures folder.
  // The pointer stands on the capsule's own window there.
  const int stop_x = (*frame)[0] + int((*finish)[0] + (*finish)[2] / 2);
  const int stop_y = (*frame)[1] + int((*finish)[1] + (*finish)[3] / 2);
  ASSERT_NO_FATAL_FAILURE(click_capsule_at(stop_x, stop_y));
  ASSERT_TRUE(support::eventually([&] {
    now = status();
    return now.contains("last") && now["last"].is_object() &&
           (now["last"]["stage"] == "done" || now["last"]["stage"] == "failed");
  }, 60s)) << now.dump() << process_log();
  ASSERT_EQ(now["last"]["stage"], "done") << now.dump() << process_log();
  const auto bundle = fs::path(now["last"]["bundle"].get<std::string>());
  EXPECT_EQ(bundle.parent_path(), captures_) << now.dump();
  EXPECT_TRUE(fs::exists(bundle / "marvex.json")) << bundle;
  // A capture the shortcut starts logs the display's windows and the pointer's trail, as one the
  // command line starts does.
  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  EXPECT_EQ(manifest.value("target", nlohmann::json::object()).value("mode", ""), "display") << manifest.dump();
  EXPECT_TRUE(manifest.contains("windows") && manifest["windows"].is_array() && !manifest["windows"].empty())
      << manifest.dump();
  EXPECT_TRUE(manifest.contains("cursor") && manifest["cursor"].is_array() && !manifest["cursor"].empty())
      << manifest.dump();
  EXPECT_TRUE(support::eventually([&] { return laid_out_region(process_log(), "done", "close#").has_value(); }, 30s))
      << process_log();
  const auto log = process_log();
  EXPECT_NE(log.find("phase=\"processing\""), std::string::npos) << log;
  EXPECT_LT(log.find("phase=\"processing\""), log.find("phase=\"done\"")) << log;
  EXPECT_TRUE(capsule_mapped());
}

// While a capture records, the capsule's timer reads "0:00" and then counts the seconds, and a
// click on its pen turns the capture's pen on.
TEST_F(CaptureCapsuleInTheApp, TheTimerCountsFromZeroAndThePenButtonTurnsTheCapturesPenOn) {
  support::Outcome started;
  ASSERT_NO_FATAL_FAILURE(start_capture(started));
  // The timer's texts in the order the capsule showed them, as seconds. A frame the busy machine
  // takes late skips a second, so the count is read as rising, not as every second shown.
  const auto timer_seconds = [&] {
    std::vector<int> seconds;
    const std::string log = process_log(), mark = "capture capsule timer text=\"";
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
      int m = 0, s = 0;
      if (std::sscanf(log.c_str() + at + mark.size(), "%d:%d", &m, &s) == 2) seconds.push_back(m * 60 + s);
    }
    return seconds;
  };
  std::vector<int> seconds;
  ASSERT_TRUE(support::eventually([&] { return !(seconds = timer_seconds()).empty() && seconds.back() >= 2; }, 60s))
      << process_log();
  EXPECT_EQ(seconds.front(), 0);
  EXPECT_TRUE(std::is_sorted(seconds.begin(), seconds.end()) &&
              std::adjacent_find(seconds.begin(), seconds.end()) == seconds.end())
      << process_log();

  std::optional<std::array<float, 4>> pen;
  ASSERT_TRUE(support::eventually([&] { return (pen = laid_out_region(process_log(), "recording", "pen#")).has_value(); }, 30s))
      << process_log();
  std::optional<std::array<int, 4>> frame;
  ASSERT_TRUE(support::eventually([&] { return (frame = capsule_frame()).has_value(); }, 30s));
  EXPECT_EQ(process_log().find("Annotate pen"), std::string::npos) << "the pen is off until it is pressed";
  const int pen_x = (*frame)[0] + int((*pen)[0] + (*pen)[2] / 2);
  const int pen_y = (*frame)[1] + int((*pen)[1] + (*pen)[3] / 2);
  ASSERT_NO_FATAL_FAILURE(click_capsule_at(pen_x, pen_y));
  ASSERT_TRUE(support::eventually([&] { return process_log().find("Annotate pen on=true") != std::string::npos; }, 30s))
      << process_log();
  // Xvfb runs no compositing manager: the ink overlay, which could only be opaque, stays away
  // rather than hide the screen.
  EXPECT_TRUE(support::eventually([&] {
    return process_log().find("no compositing manager: the pen's strokes are not drawn over the screen") != std::string::npos;
  }, 30s)) << process_log();
  EXPECT_TRUE(x11test::visible_window("Tavrin ink").empty());
  EXPECT_TRUE(exited_cleanly(tavrin({"annotate", "cancel", "--json"})));
}

// The capsule takes the pointer only where it draws: with no compositing manager its 640 × 424
// window is cut to the pill, so the white window under it shows 20 points left of the pill and in
// the pill's rounded corner, and a click 30 points left of the pill reaches that window.
TEST_F(CaptureCapsuleInTheApp, AClickBesideThePillReachesTheWindowUnderIt) {
  std::optional<std::array<int, 4>> frame{std::in_place};
  std::optional<std::array<float, 4>> lead{std::in_place};
  ASSERT_NO_FATAL_FAILURE(start_capture_with_capsule(*frame, *lead));
  // Another application's window under the capsule's whole window, reporting the presses it gets.
  support::Launch below;
  below.program = support::built(BUTTON_WINDOW_EXE);
  below.args = {std::to_string((*frame)[0]), std::to_string((*frame)[1]), "640", "424"};
  support::Child window(below);
  ASSERT_TRUE(support::eventually([&] { return window.err_so_far().find("ready") != std::string::npos; }, 30s));

  const auto white = [](const std::array<int, 3>& p) { return p[0] > 230 && p[1] > 230 && p[2] > 230; };
  const int row = (*frame)[1] + int((*lead)[1] + (*lead)[3] / 2);
  int left = -1;
  int top = -1;
  std::optional<window_shot::Shot> shot;
  ASSERT_TRUE(support::eventually([&] {
    if (!(shot = screen())) return false;
    // The pill's left end on the lead's middle row, and its top in the pill's middle column.
    left = -1;
    for (int x = (*frame)[0]; x < (*frame)[0] + 640 && left < 0; ++x) {
      if (!white(shot->at(std::uint32_t(x), std::uint32_t(row)))) left = x;
    }
    if (left < (*frame)[0] + 40) return false;
    top = -1;
    const int middle = (*frame)[0] + 320;
    for (int y = (*frame)[1]; y < row && top < 0; ++y) {
      if (!white(shot->at(std::uint32_t(middle), std::uint32_t(y)))) top = y;
    }
    return top >= (*frame)[1];
  }, 60s)) << "the pill's left end at " << left << process_log();
  if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT"))
    x11test::run({"import", "-window", "root", "png:" + (fs::path(out) / "capsule-shaped-screen.png").string()});
  EXPECT_TRUE(white(shot->at(std::uint32_t(left - 20), std::uint32_t(row)))) << "20 points left of the pill";
  EXPECT_TRUE(white(shot->at(std::uint32_t(left + 1), std::uint32_t(top + 1)))) << "the pill's rounded corner";
  EXPECT_TRUE(white(shot->at(std::uint32_t(left - 20), std::uint32_t(top + 30)))) << "below the pill";

  // 30 points left of the pill: the window under it has the press.
  const int click_x = left - 30;
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", std::to_string(click_x), std::to_string(row)}), 0);
  std::this_thread::sleep_for(500ms);
  // Held and let go as a hand clicks, so that the capture's polled buttons see both: a press at
  // once after the release, somewhere else, reads as one drag to a poll that missed the release.
  ASSERT_EQ(x11test::run({"xdotool", "mousedown", "1", "sleep", "0.3", "mouseup", "1", "sleep", "0.3"}), 0);
  const std::string press = "press " + std::to_string(click_x) + " " + std::to_string(row);
  EXPECT_TRUE(support::eventually([&] { return window.err_so_far().find(press) != std::string::npos; }, 30s))
      << window.err_so_far();
  // A press on the pill's timer is the capsule's own.
  const int lead_x = (*frame)[0] + int((*lead)[0] + (*lead)[2] / 2);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", std::to_string(lead_x), std::to_string(row), "mousedown", "1", "sleep",
                          "0.3", "mouseup", "1"}),
            0);
  std::this_thread::sleep_for(300ms);

  // The capture recorded the click beside the pill, at its place on the display, and not the
  // one on it.
  const auto stopped = tavrin({"annotate", "stop", "--json"});
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  const auto bundle = fs::path(nlohmann::json::parse(stopped.out)["bundle"].get<std::string>());
  const nlohmann::json done = finished_status(60s);
  ASSERT_EQ(done.value("last", nlohmann::json::object()).value("stage", ""), "done") << done.dump() << process_log();
  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object() && manifest["events"].is_array()) << support::read_file(bundle / "marvex.json");
  const double want_x = double(click_x) / 1440.0, want_y = double(row) / 900.0;
  EXPECT_TRUE(std::ranges::any_of(manifest["events"], [&](const auto& e) {
    return e["kind"] == "click" && std::abs(e["x"].template get<double>() - want_x) < 0.01 &&
           std::abs(e["y"].template get<double>() - want_y) < 0.01;
  })) << "a click at " << want_x << ", " << want_y << " in " << manifest["events"].dump() << process_log();
  EXPECT_FALSE(std::ranges::any_of(manifest["events"], [&](const auto& e) {
    return e["kind"] == "click" && std::abs(e["x"].template get<double>() - double(lead_x) / 1440.0) < 0.01;
  })) << manifest["events"].dump();
}

// The capsule's shell is frosted glass over the desktop: over a window of black and white rows
// 4 pixels high, a column of the pill's ground beside its controls shows the rows blurred into an
// even grey through the translucent ground, where the same column beside the pill shows them
// sharp, and the ground is lighter than the opaque one it has without a picture of the desktop.
TEST_F(CaptureCapsuleInTheApp, TheShellBlursTheDesktopUnderIt) {
  std::optional<std::array<int, 4>> frame{std::in_place};
  std::optional<std::array<float, 4>> lead{std::in_place};
  ASSERT_NO_FATAL_FAILURE(start_capture_with_capsule(*frame, *lead));
  support::Launch below;
  below.program = support::built(BUTTON_WINDOW_EXE);
  below.args = {std::to_string((*frame)[0]), std::to_string((*frame)[1]), "640", "424", "stripes"};
  support::Child window(below);
  ASSERT_TRUE(support::eventually([&] { return window.err_so_far().find("ready") != std::string::npos; }, 30s));

  // The red channel down a column, over the lead's rows less 4 pixels at each end.
  const int top = (*frame)[1] + int((*lead)[1]) + 4;
  const int bottom = (*frame)[1] + int((*lead)[1] + (*lead)[3]) - 4;
  struct Column {
    int low = 255, high = 0;
    double mean = 0;
  };
  const auto column = [&](const window_shot::Shot& shot, int x) {
    Column c;
    for (int y = top; y < bottom; ++y) {
      const int red = shot.at(std::uint32_t(x), std::uint32_t(y))[0];
      c.low = std::min(c.low, red);
      c.high = std::max(c.high, red);
      c.mean += red;
    }
    c.mean /= std::max(bottom - top, 1);
    return c;
  };
  const int shell_x = (*frame)[0] + int((*lead)[0]) - 4 + 3;
  const int beside_x = (*frame)[0] + int((*lead)[0]) - 40;
  const auto& kit = kivra_theme_rozodedu::kit(true);
  const int opaque = std::stoi(kit.bg_base.hex().substr(1, 2), nullptr, 16);
  Column shell, beside;
  ASSERT_TRUE(support::eventually([&] {
    const auto shot = screen();
    if (!shot) return false;
    shell = column(*shot, shell_x);
    beside = column(*shot, beside_x);
    return beside.high - beside.low > 200 && shell.high - shell.low < 24 && shell.mean > opaque + 15;
  }, 60s)) << "beside the pill " << beside.low << ".." << beside.high << ", under its shell " << shell.low << ".."
           << shell.high << " around " << shell.mean << " (the opaque ground is " << opaque << ")" << process_log();
  if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT"))
    x11test::run({"import", "-window", "root", "png:" + (fs::path(out) / "capsule-frosted-screen.png").string()});
  EXPECT_TRUE(exited_cleanly(tavrin({"annotate", "cancel", "--json"})));
}

// The pen's line in the capsule's latest layout: whether the pen button is lit, or none before
// the recording was laid out.
std::optional<bool> pen_lit(const std::string& log) {
  std::optional<bool> lit;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("capture capsule laid out") == std::string::npos) continue;
    if (line.find("phase=\"recording\"") == std::string::npos) continue;
    const auto pen = line.find("pen#");
    if (pen == std::string::npos) continue;
    const auto end = line.find_first_of(";\"", pen);
    lit = line.substr(pen, end - pen).ends_with(" selected");
  }
  return lit;
}

// The capsule in the app with the ink overlay drawn: Xvfb runs no compositing manager, so the app
// is told its overlays may be translucent (without one the pen's strokes are not drawn over the
// screen, which an opaque overlay would hide).
class CaptureCapsuleInkInTheApp : public CaptureCapsuleInTheApp {
 protected:
  CaptureCapsuleInkInTheApp() { extra_env_["KIVRA_X11_ARGB"] = "1"; }
};

// With the pen on, the capsule's pen button lights, the ink overlay takes the pointer and shows
// what the pointer draws over the screen while it draws, and Escape puts the pen away.
TEST_F(CaptureCapsuleInkInTheApp, ThePenLightsItsButtonAndItsStrokesShowOverTheScreenUntilEscape) {
  support::Outcome started;
  ASSERT_NO_FATAL_FAILURE(start_capture(started));
  // The ink overlay shows from the recording's start, letting the pointer through.
  ASSERT_TRUE(support::eventually([] { return !x11test::visible_window("Tavrin ink").empty(); }, 60s))
      << process_log();
  std::optional<std::array<float, 4>> pen;
  ASSERT_TRUE(support::eventually([&] { return (pen = laid_out_region(process_log(), "recording", "pen#")).has_value(); }, 30s))
      << process_log();
  std::optional<std::array<int, 4>> frame;
  ASSERT_TRUE(support::eventually([&] { return (frame = capsule_frame()).has_value(); }, 30s));
  EXPECT_EQ(pen_lit(process_log()), false);
  // How much of the pen button shows the accent that lights it.
  const auto accent_hex = kivra_theme_rozodedu::kit(true).text_accent.hex();
  const std::array<int, 3> accent{std::stoi(accent_hex.substr(1, 2), nullptr, 16),
                                  std::stoi(accent_hex.substr(3, 2), nullptr, 16),
                                  std::stoi(accent_hex.substr(5, 2), nullptr, 16)};
  const auto lit_pixels = [&] {
    std::size_t count = 0;
    const auto shot = screen();
    if (!shot) return count;
    for (int y = int((*pen)[1]); y < int((*pen)[1] + (*pen)[3]); ++y) {
      for (int x = int((*pen)[0]); x < int((*pen)[0] + (*pen)[2]); ++x) {
        const auto seen = shot->at(std::uint32_t((*frame)[0] + x), std::uint32_t((*frame)[1] + y));
        bool near = true;
        for (std::size_t c = 0; c < 3; ++c) near = near && std::abs(seen[c] - accent[c]) <= 3;
        count += near ? 1 : 0;
      }
    }
    return count;
  };
  const std::size_t unlit = lit_pixels();
  const int pen_x = (*frame)[0] + int((*pen)[0] + (*pen)[2] / 2);
  const int pen_y = (*frame)[1] + int((*pen)[1] + (*pen)[3] / 2);
  ASSERT_NO_FATAL_FAILURE(click_capsule_at(pen_x, pen_y));
  ASSERT_TRUE(support::eventually([&] { return pen_lit(process_log()) == true; }, 30s)) << process_log();
  // Lit: the button's face is the accent (a quarter of it at least, around the pen's glyph).
  const std::size_t area = std::size_t((*pen)[2] * (*pen)[3]);
  std::size_t lit = 0;
  EXPECT_TRUE(support::eventually([&] { return (lit = lit_pixels()) >= unlit + area / 4; }, 30s))
      << lit << " of " << area << " pixels lit, " << unlit << " before";

  // A drag over the screen draws while it goes on: the pointer keeps moving at its end, as a hand
  // does, so that the stroke stays fresh while the picture is read. The moves go through XTest,
  // as a mouse's do: the pen follows the device's reports, and xdotool's warps make none.
  const auto move = [](int x, int y) {
    return x11test::run({support::built(PRESS_EXE).string(), "move:" + std::to_string(x) + "," + std::to_string(y)});
  };
  ASSERT_EQ(move(400, 600), 0);
  ASSERT_EQ(x11test::run({"xdotool", "mousedown", "1"}), 0);
  for (int x = 420; x <= 800; x += 20) {
    ASSERT_EQ(move(x, 600), 0);
    std::this_thread::sleep_for(20ms);
  }
  std::atomic<bool> drawing{true};
  std::thread hand([&] {
    for (int i = 0; drawing; ++i) {
      (void)move(i % 2 == 0 ? 804 : 800, 600);
      std::this_thread::sleep_for(100ms);
    }
  });
  const std::array<int, 3> red{0xff, 0x3b, 0x30};
  std::array<int, 3> seen{};
  const bool inked = support::eventually([&] {
    const auto shot = screen();
    if (!shot) return false;
    seen = shot->at(600, 600);
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(seen[c] - red[c]) > 16) return false;
    }
    return true;
  }, 30s);
  drawing = false;
  hand.join();
  ASSERT_EQ(x11test::run({"xdotool", "mouseup", "1"}), 0);
  EXPECT_TRUE(inked) << "the drag's midpoint shows " << seen[0] << " " << seen[1] << " " << seen[2] << process_log();
  if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT"))
    x11test::run({"import", "-window", "root", "png:" + (fs::path(out) / "ink-stroke-screen.png").string()});

  // Escape puts the pen away: the button goes out and the pointer passes again.
  ASSERT_EQ(x11test::run({"xdotool", "key", "Escape"}), 0);
  EXPECT_TRUE(support::eventually([&] { return pen_lit(process_log()) == false; }, 30s)) << process_log();
  EXPECT_TRUE(exited_cleanly(tavrin({"annotate", "cancel", "--json"})));
  // With the capture gone the ink overlay goes too.
  EXPECT_TRUE(support::eventually([] { return x11test::visible_window("Tavrin ink").empty(); }, 60s));
}

// The same app and desktop with the scripted engine, whose screen source fails 15 s into a
// capture, and a screen access the test grants and takes away through a file.
class CaptureCapsulePermission : public CaptureCapsuleInTheApp {
 protected:
  CaptureCapsulePermission() {
    // In English, the texts the test reads and the golden picture's.
    settings_json_ = nlohmann::json{{"language_detection", false},
                                    {"ui_language", "en"},
                                    {"capture", {{"enabled", true}, {"folder", captures_.string()}}}}
                         .dump();
    support::write_file(access_, "granted");
    extra_env_["TAVRIN_TEST_SCREEN_ACCESS"] = access_.string();
  }
  // The test takes the screen away the moment the capture answers that it records; the source
  // fails well after that.
  std::optional<std::string> engine_script() const override { return "screen_fails_after_ms=4000"; }
  // The last "laid out" line of the capsule that holds `words`; empty when none does.
  std::string layout_with(const std::string& words) const {
    std::string found;
    std::istringstream lines(process_log());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("capture capsule laid out") != std::string::npos && line.find(words) != std::string::npos) found = line;
    }
    return found;
  }
  fs::path access_ = data_ / "screen-access";
};

// A capture that fails while the screen may not be read shows no failure but asks for Screen
// Recording; "Allow" tells where to turn it on; once it is granted the capsule offers a new
// capture with the capture shortcut's keys drawn as key caps beside it.
TEST_F(CaptureCapsulePermission, AFailedCaptureWithoutTheScreenAsksForItAndTheGrantShowsTheShortcutsKeys) {
  support::Outcome started;
  ASSERT_NO_FATAL_FAILURE(start_capture(started));
  ASSERT_EQ(nlohmann::json::parse(started.out, nullptr, false).value("state", ""), "recording") << started.out;
  // The screen is taken away while the capture records; its screen source then fails.
  support::write_file(access_, "denied");
  ASSERT_TRUE(support::eventually([&] { return !layout_with("title=\"Tavrin needs Screen Recording\"").empty(); }, 90s))
      << process_log();
  const auto asking = layout_with("title=\"Tavrin needs Screen Recording\"");
  EXPECT_NE(asking.find("action=\"Allow\""), std::string::npos) << asking;
  EXPECT_NE(asking.find("keys=\"\""), std::string::npos) << "no key caps before the grant: " << asking;
  EXPECT_EQ(layout_with("title=\"Couldn't"), "") << "the failure itself is not shown";
  EXPECT_TRUE(support::eventually([&] { return threads_named("capture-permiss") == 1U; }, 30s));

  // "Allow" sends the user to the desktop's settings: the guide's line, and the notice says where.
  const auto allow = laid_out_region(asking, "done", "ask#");
  ASSERT_TRUE(allow.has_value()) << asking;
  std::optional<std::array<int, 4>> frame;
  ASSERT_TRUE(support::eventually([&] { return (frame = capsule_frame()).has_value(); }, 30s));
  ASSERT_NO_FATAL_FAILURE(click_capsule_at((*frame)[0] + int((*allow)[0] + (*allow)[2] / 2),
                                           (*frame)[1] + int((*allow)[1] + (*allow)[3] / 2)));
  EXPECT_TRUE(support::eventually([&] { return process_log().find("permission guide kind=\"3\"") != std::string::npos; }, 30s))
      << process_log();
  ASSERT_TRUE(support::eventually([&] {
    return !layout_with("detail=\"turn on screen access in your desktop's settings\"").empty();
  }, 30s)) << process_log();
  // The pointer leaves the capsule, which a hover would hold and light.
  x11test::run({"xdotool", "mousemove", "700", "600"});

  // Granted: the capsule says so and offers a capture, with the shortcut's keys beside it.
  support::write_file(access_, "granted");
  ASSERT_TRUE(support::eventually([&] { return !layout_with("title=\"Screen Recording is on\"").empty(); }, 60s))
      << process_log();
  const auto granted = layout_with("title=\"Screen Recording is on\"");
  EXPECT_NE(granted.find("action=\"Capture\""), std::string::npos) << granted;
  EXPECT_NE(granted.find("keys=\"Alt Shift S\""), std::string::npos) << granted;
  const auto ask = laid_out_region(granted, "done", "ask#");
  ASSERT_TRUE(ask.has_value()) << granted;

  // The button's picture once it is at rest, against the golden one.
  const int x0 = (*frame)[0] + int(std::lround((*ask)[0])), y0 = (*frame)[1] + int(std::lround((*ask)[1]));
  const int width = int(std::lround((*ask)[2])), height = int(std::lround((*ask)[3]));
  const auto crop = [&]() -> std::optional<window_shot::Shot> {
    const auto shot = screen();
    if (!shot) return std::nullopt;
    window_shot::Shot out{std::uint32_t(width), std::uint32_t(height), {}};
    for (int y = y0; y < y0 + height; ++y)
      out.rgb += shot->rgb.substr((std::size_t(y) * shot->width + std::size_t(x0)) * 3, std::size_t(width) * 3);
    return out;
  };
  const auto golden = window_shot::rgb_of({"convert", support::in_tree("tests/e2e/golden/capsule-ask-keys.png").string()},
                                          data_.path(), std::uint32_t(width), std::uint32_t(height));
  ASSERT_TRUE(golden) << "the golden button is " << width << " x " << height;
  const char* out = std::getenv("TAVRIN_GOLDEN_OUT");
  // At rest: three pictures in a row, each a second after the last, are the same, and like the
  // golden one (unless a new golden is being taken). A busy machine that draws a frame every few
  // seconds can hold a picture of the button on its way for three seconds. The first is taken at
  // once, and each next one a second after the last, with no further pause between them.
  std::vector<std::string> taken;
  std::optional<window_shot::Shot> button;
  std::size_t off = 0;
  bool rested = false;
  for (const auto give_up = std::chrono::steady_clock::now() + 90s; !rested && std::chrono::steady_clock::now() < give_up;) {
    if (!taken.empty()) std::this_thread::sleep_for(1s);
    button = crop();
    if (!button) {
      std::this_thread::sleep_for(200ms);  // no screen to read yet
      continue;
    }
    taken.push_back(button->rgb);
    off = window_shot::pixels_off(*button, *golden, 3);
    rested = taken.size() >= 3 && taken[taken.size() - 2] == button->rgb && taken[taken.size() - 3] == button->rgb &&
             (out != nullptr || off <= button->rgb.size() / 3 / 100);
  }
  ASSERT_TRUE(button);
  if (out != nullptr) {
    x11test::run({"import", "-window", "root", "png:" + (fs::path(out) / "capsule-permission-screen.png").string()});
    const auto file = fs::path(out) / "capsule-ask-keys.rgb";
    support::write_file(file, button->rgb);
    x11test::run({"convert", "-size", std::to_string(width) + "x" + std::to_string(height), "-depth", "8",
                  "rgb:" + file.string(), (fs::path(out) / "capsule-ask-keys.png").string()});
  }
  EXPECT_TRUE(rested) << off << " pixels off the golden by more than 3/255 (at most " << button->rgb.size() / 3 / 100
                      << "), or still moving";
  EXPECT_LE(off, button->rgb.size() / 3 / 100) << "pixels off the golden by more than 3/255";
}

// The host's first retention pass after Annotate is switched on (90 s; the test's seam makes it 2): media left in a staging
// area for more than 6 hours go back into their bundle, and a bundle made today is left alone
// however old its manifest says it is.
TEST_F(AnnotateApp, TheFirstRetentionPassGivesStagedMediaBackAndSparesNewFolders) {
  const auto old_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          (std::chrono::system_clock::now() - std::chrono::hours(24 * 40)).time_since_epoch())
                          .count();
  for (const auto* folder : {"a.marvex", "b.marvex", ".trash-staging/b media"}) fs::create_directories(captures_ / folder);
  support::write_file(captures_ / "a.marvex" / "marvex.json", R"({"createdAtMs":)" + std::to_string(old_ms) + "}");
  support::write_file(captures_ / "a.marvex" / "recording.mp4", "old video");
  support::write_file(captures_ / "b.marvex" / "summary.md", "kept");
  support::write_file(captures_ / ".trash-staging" / "b media" / "recording.mp4", "staged video");
  support::Launch touch;
  touch.program = "/usr/bin/touch";
  touch.args = {"-d", "7 hours ago", (captures_ / ".trash-staging").string()};
  ASSERT_EQ(support::run(touch).status, 0);
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures_.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  // The media go home first, and the staging area goes after them.
  EXPECT_TRUE(support::eventually(
      [&] { return fs::exists(captures_ / "b.marvex" / "recording.mp4") && !fs::exists(captures_ / ".trash-staging"); },
      60s))
      << process_log();
  EXPECT_EQ(support::read_file(captures_ / "b.marvex" / "recording.mp4"), "staged video");
  EXPECT_EQ(support::read_file(captures_ / "a.marvex" / "recording.mp4"), "old video");
}

// The app on a sound server of the test's own, recording through the capture library with the
// pipe microphone: the microphone's tone stalls for 300 ms in the middle of the capture and stops
// a while before its end, and the recording-audio setting mutes the output while it records.
class AnnotateAppWithMicrophone : public AppWithSound {
 protected:
  void SetUp() override {
    AppWithSound::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    write_settings_without_language_detection(data.path());
    auto l = launch({"app", "--hidden"});
    l.env["TAVRIN_TEST_CAPTURE_RETENTION_MS"] = "600000";
    app.emplace(l);
    ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app->err_so_far();
  }
  void TearDown() override {
    if (!app) return;
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(30s).status, 0);
  }
  support::Outcome tavrin(std::vector<std::string> args) { return support::run(launch(std::move(args))); }
  std::string process_log() const { return support::read_file(data / "logs" / "process.log"); }
  // What the log says of the microphone and the capture's audio, for a failure's message.
  std::string microphone_lines() const {
    std::string out;
    std::istringstream in(process_log());
    for (std::string line; std::getline(in, line);)
      if (line.find("audio") != std::string::npos || line.find("microphone") != std::string::npos) out += line + "\n";
    return out;
  }
  // The output's volume in percent, as pactl shows its first channel.
  int output_percent() {
    const auto shown = server->pactl({"get-sink-volume", "speakers"});
    const auto percent = shown.find('%');
    if (percent == std::string::npos) return -1;
    auto begin = shown.rfind(' ', percent);
    return std::stoi(shown.substr(begin + 1, percent - begin - 1));
  }

  std::optional<support::Child> app;
};

TEST_F(AnnotateAppWithMicrophone, AStalledMicrophoneLeavesOneGapAndTheAudioAfterItInPlace) {
  const fs::path captures = data / "captures";
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "recording_audio_behavior", "mute"})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  ASSERT_TRUE(support::eventually([&] {
    return process_log().find("Annotate is on: `tavrin annotate` is available") != std::string::npos;
  })) << process_log();
  const int loud = output_percent();
  ASSERT_GT(loud, 0);

  // The microphone: 10 ms blocks of a tone in real time, until told to stall (the writing end
  // stays open and nothing comes), and the times of each stall as this process saw them.
  std::atomic<int> phase{0};  // 0 tone, 1 one stall of 300 ms asked for, 2 tone again, 3 silent for good
  std::atomic<std::int64_t> stalled_ms{0}, resumed_at_ms{0}, ended_at_ms{0};
  const auto since = [begun = std::chrono::steady_clock::now()] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
  };
  std::jthread speaking([&, fifo = fifo](std::stop_token stop) {
    support::PipeWriter writer(fifo);
    std::vector<float> block(160);
    std::uint64_t n = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      if (phase == 1) {
        const auto from = since();
        std::this_thread::sleep_for(300ms);
        stalled_ms = since() - from;
        next = std::chrono::steady_clock::now();
        resumed_at_ms = since();
        phase = 2;
      }
      if (phase == 3) {
        if (ended_at_ms == 0) ended_at_ms = since();
        std::this_thread::sleep_for(10ms);
        continue;
      }
      for (auto& sample : block) sample = float(0.3 * std::sin(2 * std::numbers::pi * 440 * double(n++) / 16'000));
      if (!writer.write_floats(block)) return;
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  });

  support::Outcome started;
  ASSERT_TRUE(support::eventually([&] {
    started = tavrin({"annotate", "start", "--json"});
    return started.status == 0;
  })) << started.out << started.err;
  EXPECT_EQ(nlohmann::json::parse(started.out)["state"], "recording") << started.out;
  // The capture's lease mutes the output while it records.
  EXPECT_TRUE(support::eventually([&] { return output_percent() == 0; })) << output_percent();
  std::this_thread::sleep_for(1500ms);
  phase = 1;
  ASSERT_TRUE(support::eventually([&] { return phase == 2; }));
  std::this_thread::sleep_for(1500ms);
  phase = 3;
  ASSERT_TRUE(support::eventually([&] { return ended_at_ms != 0; }));
  std::this_thread::sleep_for(1000ms);
  const auto stopped = tavrin({"annotate", "stop", "--json"});
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  const auto bundle = fs::path(nlohmann::json::parse(stopped.out)["bundle"].get<std::string>());
  EXPECT_TRUE(support::eventually([&] { return output_percent() == loud; })) << output_percent();

  nlohmann::json done;
  ASSERT_TRUE(support::eventually([&] {
    const auto ran = tavrin({"annotate", "status", "--json"});
    done = nlohmann::json::parse(ran.out.empty() ? "{}" : ran.out, nullptr, false);
    return done.contains("last") && (done["last"]["stage"] == "done" || done["last"]["stage"] == "failed");
  }, 60s)) << done.dump();
  ASSERT_EQ(done["last"]["stage"], "done") << done.dump() << process_log();
  EXPECT_GE(done["last"]["gaps"].get<int>(), 1) << done.dump();

  // "audio.wav" is 16 kHz mono and as long as the capture, within 100 ms.
  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object());
  auto wav = base::wav::Reader::open(bundle / "audio.wav");
  ASSERT_TRUE(wav.has_value()) << wav.error().message();
  EXPECT_EQ(wav->sample_rate(), 16'000U);
  EXPECT_EQ(wav->channels(), 1U);
  EXPECT_NEAR(double(wav->frames()) / 16.0, manifest["durationMs"].get<double>(), 100.0) << manifest.dump();
  std::vector<float> samples(wav->frames());
  ASSERT_TRUE(wav->read(std::span<float>(samples)).has_value());

  // The tone's runs and the silences between them, in milliseconds of the file: silence before
  // the microphone's first audio, the tone, the stall's gap, the tone again, then the silent end.
  struct Run {
    bool tone;
    double from_ms, to_ms;
  };
  std::vector<Run> runs;
  constexpr std::size_t kWindow = 160;  // 10 ms
  for (std::size_t i = 0; i + kWindow <= samples.size(); i += kWindow) {
    float peak = 0;
    for (std::size_t k = i; k < i + kWindow; ++k) peak = std::max(peak, std::abs(samples[k]));
    const bool tone = peak > 0.05F;
    const double at = double(i) / 16.0;
    if (runs.empty() || runs.back().tone != tone) runs.push_back({tone, at, at + 10});
    else runs.back().to_ms = at + 10;
  }
  std::string shape;
  for (const auto& run : runs) shape += (run.tone ? "tone " : "silence ") + std::to_string(int(run.to_ms - run.from_ms)) + "; ";
  // A busy machine may make a short break of its own; the stall's gap is the one long silence
  // between tones, and the tone after it lasts as long as it was fed.
  std::vector<Run> tones;
  for (const auto& run : runs)
    if (run.tone) tones.push_back(run);
  ASSERT_GE(tones.size(), 2U) << shape;
  std::size_t longest = 1;  // the tone after the longest silence
  for (std::size_t i = 2; i < tones.size(); ++i)
    if (tones[i].from_ms - tones[i - 1].to_ms > tones[longest].from_ms - tones[longest - 1].to_ms) longest = i;
  const double gap_ms = tones[longest].from_ms - tones[longest - 1].to_ms;
  EXPECT_NEAR(gap_ms, double(stalled_ms.load()), 100.0) << shape << microphone_lines();
  for (std::size_t i = 1; i < tones.size(); ++i)
    if (i != longest) EXPECT_LT(tones[i].from_ms - tones[i - 1].to_ms, 150.0) << shape;
  const double fed_after_ms = double(ended_at_ms.load() - resumed_at_ms.load());
  EXPECT_NEAR(tones.back().to_ms - tones[longest].from_ms, fed_after_ms, 150.0) << shape;
  // The silent end is the time between the tone's end and the stop.
  EXPECT_FALSE(runs.back().tone) << shape;
  EXPECT_GE(runs.back().to_ms - runs.back().from_ms, 700.0) << shape;
}

// The narration of a capture goes to the cloud's speech-to-text with word times, and its words
// land in the bundle on the capture's clock, in one sentence.
TEST_F(AnnotateAppWithMicrophone, ANarratedCaptureGetsItsWordsFromTheCloud) {
  const fs::path captures = data / "captures";
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  ASSERT_TRUE(support::eventually([&] {
    return process_log().find("Annotate is on: `tavrin annotate` is available") != std::string::npos;
  })) << process_log();
  // The microphone speaks a tone in real time, 10 ms at a time.
  std::jthread speaking = support::speak_tone(fifo);
  support::Outcome started;
  ASSERT_TRUE(support::eventually([&] {
    started = tavrin({"annotate", "start", "--json"});
    return started.status == 0;
  })) << started.out << started.err;
  std::this_thread::sleep_for(2s);
  const auto stopped = tavrin({"annotate", "stop", "--json"});
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  const auto bundle = fs::path(nlohmann::json::parse(stopped.out)["bundle"].get<std::string>());
  nlohmann::json done;
  ASSERT_TRUE(support::eventually([&] {
    const auto ran = tavrin({"annotate", "status", "--json"});
    done = nlohmann::json::parse(ran.out.empty() ? "{}" : ran.out, nullptr, false);
    return done.contains("last") && (done["last"]["stage"] == "done" || done["last"]["stage"] == "failed");
  }, 60s)) << done.dump();
  ASSERT_EQ(done["last"]["stage"], "done") << done.dump() << process_log();

  // One request with word times, carrying the capture's audio.
  const auto requests = standin.requests("POST", "/api/v1/speech-to-text");
  ASSERT_EQ(requests.size(), 1U) << process_log();
  std::map<std::string, std::string> fields;
  for (const auto& field : requests[0]["multipart"])
    if (field["text"].is_string()) fields[field["name"].get<std::string>()] = field["text"].get<std::string>();
  EXPECT_EQ(fields["timestamps_granularity"], "word");

  // The stand-in's two words (0.1–0.4 s and 0.45–0.9 s of the audio it was sent) on the capture's
  // clock: shifted by where the microphone's audio starts, and joined into one segment.
  const auto manifest = nlohmann::json::parse(support::read_file(bundle / "marvex.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object());
  const auto& transcript = manifest["transcript"];
  EXPECT_EQ(transcript["source"], "tavrin") << transcript.dump();
  EXPECT_EQ(transcript["model"], "tavrin") << transcript.dump();
  EXPECT_EQ(transcript["text"], "Hello world.") << transcript.dump();
  EXPECT_FALSE(transcript.contains("missing") && !transcript["missing"].is_null()) << transcript.dump();
  ASSERT_EQ(transcript["words"].size(), 2U) << transcript.dump();
  const auto& hello = transcript["words"][0];
  const auto& world = transcript["words"][1];
  EXPECT_EQ(hello["text"], "Hello");
  EXPECT_EQ(world["text"], "world.");
  const auto start = hello["t0"].get<std::int64_t>() - 100;
  EXPECT_GE(start, 0) << transcript.dump();
  EXPECT_LT(start, 2'000) << transcript.dump();
  EXPECT_EQ(hello["t1"].get<std::int64_t>() - start, 400) << transcript.dump();
  EXPECT_EQ(world["t0"].get<std::int64_t>() - start, 450) << transcript.dump();
  EXPECT_EQ(world["t1"].get<std::int64_t>() - start, 900) << transcript.dump();
  ASSERT_EQ(transcript["segments"].size(), 1U) << transcript.dump();
  EXPECT_EQ(transcript["segments"][0]["text"], "Hello world.");
  EXPECT_EQ(transcript["segments"][0]["t0"], hello["t0"]);
  EXPECT_EQ(transcript["segments"][0]["t1"], world["t1"]);
  EXPECT_EQ(done["last"]["words"], 2) << done.dump();
}

}  // namespace


namespace {

// The capture shortcut tapped as quickly as xdotool types it (Alt+Shift+S pressed and let go
// within a few milliseconds) starts a capture, as a press held longer does.
class AnnotateAppShortcut : public AnnotateAppRealEngine {
 protected:
  // The tap's and the capture host's account of the presses, for a failure's message.
  AnnotateAppShortcut() { extra_env_["SPDLOG_LEVEL"] = "tavrin=info,tavrin::suppression=debug,tavrin::capture_host=debug"; }
};

TEST_F(AnnotateAppShortcut, AQuickTapOfTheCaptureShortcutStartsACapture) {
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.folder", captures_.string()})));
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  ASSERT_TRUE(support::eventually([&] { return process_log().find("Annotate is on") != std::string::npos; }, 60s))
      << process_log();
  nlohmann::json now;
  // The shortcut is grabbed once the settings are applied: the tap repeats until a capture runs.
  ASSERT_TRUE(support::eventually([&] {
    x11test::run({"xdotool", "key", "alt+shift+s"});
    now = status();
    return now.value("state", "") == "recording";
  }, 30s)) << now.dump() << process_log();
  ASSERT_TRUE(exited_cleanly(tavrin({"annotate", "cancel"})));
}

// Before sign-in the setup gate holds the listener, in which the capture host runs: a replay,
// which needs no account, is refused with what setup still lacks, by name.
class AnnotateAppBeforeSignIn : public AnnotateApp {
 protected:
  AnnotateAppBeforeSignIn() {
    signed_in_ = false;
    settings_json_ = nlohmann::json{{"language_detection", false}, {"ui_language", "en"},
                                    {"capture", {{"enabled", true}, {"folder", captures_.string()}}}}
                         .dump();
  }
};

TEST_F(AnnotateAppBeforeSignIn, AReplayNamesWhatSetupStillLacks) {
  ASSERT_TRUE(exited_cleanly(tavrin({"labs", "on", "annotate-replay"})));
  const auto replay = tavrin({"annotate", "replay", "--json"});
  EXPECT_NE(replay.status, 0) << replay.out;
  const auto answer = nlohmann::json::parse(replay.out.empty() ? "{}" : replay.out, nullptr, false);
  EXPECT_EQ(answer.value("code", ""), "not-ready") << replay.out;
  EXPECT_EQ(answer.value("message", ""),
            "Annotate runs once Tavrin is set up; still missing: signing in to your Tavrin account. Finish the setup in "
            "the Tavrin window")
      << replay.out;
  EXPECT_FALSE(fs::exists(captures_) && !fs::is_empty(captures_));
}

}  // namespace
