// The built `marvex-helper` run as the app runs it: a child with arguments, its standard output,
// standard error and exit code read back. The movies are made here with ffmpeg.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/dbus_daemon.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kUsage =
    "marvex-helper: usage: marvex-helper frames|probe|permissions|sck-probe|webcam|request-camera …\n";

fs::path helper() { return support::built(MARVEX_HELPER_EXE); }

// The movies of these tests, each made the first time a test of the process asks for it: the
// tests only read them. `dir` is a folder of the test's own for what it writes.
class Movies {
 public:
  const fs::path& operator[](const std::string& name) {
    auto& made = made_movies();
    auto found = made.find(name);
    if (found != made.end()) return found->second;
    const fs::path file = store() / name;
    const std::vector<std::string> source = {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30:duration=3"};
    std::vector<std::string> args = {"-loglevel", "error", "-y"};
    const auto add = [&args](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
    if (name == "fx.mp4") {
      args.insert(args.end(), source.begin(), source.end());
      add({"-pix_fmt", "yuv420p", "-c:v", "libx264"});
    } else if (name == "fx-rot.mp4") {
      add({"-i", (*this)["fx.mp4"].string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    } else if (name == "fx-audio.mp4") {
      add({"-i", (*this)["fx.mp4"].string(), "-f", "lavfi", "-i", "sine=duration=3", "-c:v", "copy", "-c:a", "aac",
           "-shortest"});
    } else if (name == "fx-tail.mp4") {
      // Pictures for 2 s and sound for 3 s: the movie runs on a second past its last picture.
      add({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30:duration=2", "-f", "lavfi", "-i", "sine=duration=3",
           "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac"});
    } else if (name == "cam.mp4") {
      // A laptop camera's picture: 1280 × 720 at 25 frames a second, for 10 s.
      add({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25", "-t", "10", "-pix_fmt", "yuv420p", "-c:v", "libx264"});
    } else if (name == "fx.h264") {
      add({"-i", (*this)["fx.mp4"].string(), "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264"});
    } else if (name == "tone.wav") {
      add({"-f", "lavfi", "-i", "sine=duration=2"});
    } else if (name == "text.txt") {
      support::write_file(file, "not a movie\n");
      return made[name] = file;
    }
    args.push_back(file.string());
    support::Launch ffmpeg;
    ffmpeg.program = support::find_program("ffmpeg").value_or("ffmpeg");
    ffmpeg.args = args;
    ffmpeg.timeout = std::chrono::seconds(120);
    const auto outcome = support::run(ffmpeg);
    EXPECT_EQ(outcome.status, 0) << name << ": " << outcome.err;
    return made[name] = file;
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  static const fs::path& store() {
    static const support::TempDir movies;
    return movies.path();
  }
  static std::map<std::string, fs::path>& made_movies() {
    static std::map<std::string, fs::path> made;
    return made;
  }
  support::TempDir dir_;
};

support::Outcome run_helper(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                            std::vector<std::string> unset = {}) {
  support::Launch launch;
  launch.program = helper();
  launch.args = std::move(args);
  launch.env = std::move(env);
  launch.unset_env = std::move(unset);
  launch.timeout = std::chrono::seconds(120);
  return support::run(launch);
}

// A successful reply: exit 0, nothing on standard error, one line of compact JSON with sorted
// keys (what the text would be written from its own parse) and "/" as it is.
json reply_of(const support::Outcome& outcome) {
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(outcome.out.ends_with('\n') && outcome.out.find('\n') == outcome.out.size() - 1) << outcome.out;
  auto parsed = json::parse(outcome.out, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << outcome.out;
  EXPECT_EQ(parsed.dump() + "\n", outcome.out);  // nlohmann's objects are sorted maps
  EXPECT_EQ(outcome.out.find("\\/"), std::string::npos);
  return parsed;
}

std::vector<std::int64_t> ts(const json& entries, const char* key) {
  std::vector<std::int64_t> out;
  for (const auto& entry : entries) out.push_back(entry.at(key).get<std::int64_t>());
  return out;
}

TEST(MarvexHelper, FailuresFollowTheConventions) {
  Movies movies;
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string text = movies["text.txt"].string();
  const std::string frames_usage = "marvex-helper: frames needs MOVIE --out-dir DIR (--every MS | --at MS,MS…)\n";
  const Row rows[] = {
      {{}, kUsage},
      {{"bogus"}, kUsage},
      {{"probe"}, "marvex-helper: probe needs MOVIE\n"},
      // FFmpeg's own description of what stopped it.
      {{"probe", text}, "marvex-helper: Invalid data found when processing input\n"},
      {{"probe", (movies.dir() / "missing.mp4").string()}, "marvex-helper: No such file or directory\n"},
      {{"frames", movies["fx.mp4"].string(), "--at", "0"}, frames_usage},
      {{"frames", movies["fx.mp4"].string(), "--at", "0", "--out-dir"}, frames_usage},
      {{"frames"}, frames_usage},
      {{"frames", movies["fx.h264"].string(), "--out-dir", (movies.dir() / "h").string(), "--at", "0"},
       "marvex-helper: Movie has no duration\n"},
      // The reply could not name its files in JSON.
      {{"frames", movies["fx.mp4"].string(), "--out-dir", (movies.dir() / "bad\xff").string(), "--at", "0"},
       "marvex-helper: The frame folder's path is not UTF-8\n"},
      {{"sck-probe"}, "marvex-helper: sck-probe is not supported on Linux\n"},
  };
  for (const Row& row : rows) {
    const auto outcome = run_helper(row.args);
    const std::string shown = row.args.empty() ? "(none)" : row.args.front();
    EXPECT_EQ(outcome.status, 1) << shown;
    EXPECT_EQ(outcome.err, row.err) << shown;
    EXPECT_EQ(outcome.out, "") << shown;
  }
}

TEST(MarvexHelper, ProbeReportsDurationSizeRateAndAudio) {
  Movies movies;
  struct Row {
    const char* movie;
    json expected;
  };
  const Row rows[] = {
      {"fx.mp4", {{"durationMs", 3000}, {"width", 640}, {"height", 360}, {"fps", 30}, {"audioTracks", 0}}},
      {"fx-rot.mp4", {{"durationMs", 3000}, {"width", 360}, {"height", 640}, {"fps", 30}, {"audioTracks", 0}}},
      {"fx-audio.mp4", {{"durationMs", 3000}, {"width", 640}, {"height", 360}, {"fps", 30}, {"audioTracks", 1}}},
      // No video stream: no size and no rate.
      {"tone.wav", {{"durationMs", 2000}, {"audioTracks", 1}}},
      // A raw stream's container knows no duration.
      {"fx.h264", {{"durationMs", 0}, {"width", 640}, {"height", 360}, {"fps", 30}, {"audioTracks", 0}}},
  };
  for (const Row& row : rows) {
    const json reply = reply_of(run_helper({"probe", movies[row.movie].string()}));
    EXPECT_EQ(reply, row.expected) << row.movie;
  }
}

// The frames of one run, each file read back.
struct Frames {
  json entries;
  std::vector<std::string> pixels;
};

Frames run_frames(const std::vector<std::string>& args) {
  Frames out;
  out.entries = reply_of(run_helper(args));
  for (const auto& entry : out.entries) out.pixels.push_back(support::read_file(entry.at("file").get<std::string>()));
  return out;
}

TEST(MarvexHelper, FramesWritesRawRgbaPicturesAtTheTimes) {
  Movies movies;
  support::TempDir out;
  const fs::path dir = out / "D" / "sub";  // made with its parent
  const auto outcome = run_helper({"frames", movies["fx.mp4"].string(), "--out-dir", dir.string(), "--at", "0,1000,2999",
                                   "--max-edge", "320"});
  const json entries = reply_of(outcome);
  ASSERT_EQ(entries.size(), 3u) << outcome.out;
  EXPECT_EQ(ts(entries, "t"), (std::vector<std::int64_t>{0, 1000, 2999}));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json& entry = entries[i];
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"actual", "file", "height", "t", "width"}));
    EXPECT_LE(std::abs(entry["actual"].get<std::int64_t>() - entry["t"].get<std::int64_t>()), 80) << entry;
    EXPECT_EQ(entry["width"], 320);
    EXPECT_EQ(entry["height"], 180);
    EXPECT_EQ(entry["file"], (dir / fmt::format("frame-{:04}.rgba", i)).string());
    const std::string pixels = support::read_file(entry["file"].get<std::string>());
    ASSERT_EQ(pixels.size(), 230400u);
    bool opaque = true;
    for (std::size_t p = 3; p < pixels.size(); p += 4) opaque = opaque && static_cast<unsigned char>(pixels[p]) == 255;
    EXPECT_TRUE(opaque) << i;
  }
  // The path goes out as it is, "/" not escaped.
  EXPECT_NE(outcome.out.find("\"" + (dir / "frame-0000.rgba").string() + "\""), std::string::npos);
}

TEST(MarvexHelper, FramesTimesToleranceAndSize) {
  Movies movies;
  support::TempDir out;
  struct Row {
    const char* movie;
    std::vector<std::string> options;
    std::vector<std::int64_t> times;
    std::int64_t tolerance;
    int width, height;
  };
  const Row rows[] = {
      {"fx.mp4", {"--at", "5000"}, {2999}, 80, 640, 360},      // clamped to the last millisecond
      {"fx.mp4", {"--at", "5,,x,7"}, {5, 7}, 80, 640, 360},    // empty and non-integer items left out
      {"fx.mp4", {"--every", "1000"}, {0, 1000, 2000}, 500, 640, 360},
      {"fx.mp4", {"--at", "10", "--max-edge", "x"}, {10}, 80, 640, 360},
      {"fx.mp4", {"--at", "10", "--max-edge", "2000"}, {10}, 80, 640, 360},  // never scaled up
      {"fx-rot.mp4", {"--at", "1500", "--max-edge", "320"}, {1500}, 80, 180, 320},
      {"fx.mp4", {"--every", "0"}, {}, 0, 0, 0},
  };
  int n = 0;
  for (const Row& row : rows) {
    std::vector<std::string> args = {"frames", movies[row.movie].string(), "--out-dir", (out / std::to_string(n++)).string()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const auto outcome = run_helper(args);
    const json entries = reply_of(outcome);
    const std::string shown = fmt::format("{} {}", row.movie, fmt::join(row.options, " "));
    EXPECT_EQ(ts(entries, "t"), row.times) << shown;
    for (const auto& entry : entries) {
      EXPECT_LE(std::abs(entry["actual"].get<std::int64_t>() - entry["t"].get<std::int64_t>()), row.tolerance) << shown;
      EXPECT_EQ(entry["width"], row.width) << shown;
      EXPECT_EQ(entry["height"], row.height) << shown;
    }
    if (row.times.empty()) {
      EXPECT_EQ(outcome.out, "[]\n");
    }
  }
}

// A time after the last picture, as a movie whose still end holds its last picture has, gives that
// picture: the one shown then.
TEST(MarvexHelper, ATimePastTheLastPictureGivesTheLastPicture) {
  Movies movies;
  support::TempDir out;
  const auto outcome = run_helper({"frames", movies["fx-tail.mp4"].string(), "--out-dir", out.path().string(), "--at",
                                   "1000,2900", "--max-edge", "320"});
  const json entries = reply_of(outcome);
  ASSERT_EQ(entries.size(), 2u) << outcome.out;
  EXPECT_EQ(ts(entries, "t"), (std::vector<std::int64_t>{1000, 2900}));
  EXPECT_NEAR(entries[1]["actual"].get<double>(), 1967, 40) << entries[1];
  EXPECT_EQ(entries[1]["width"], 320);
  EXPECT_EQ(support::read_file(entries[1]["file"].get<std::string>()).size(), 230400u);
}

// At full size the pictures are FFmpeg's own RGBA decode of the frame at "actual", upright as
// the display matrix says (ffmpeg turns it the same way).
TEST(MarvexHelper, FramesMatchFfmpegsOwnDecode) {
  Movies movies;
  support::TempDir out;
  for (const char* name : {"fx.mp4", "fx-rot.mp4"}) {
    const Frames frames = run_frames({"frames", movies[name].string(), "--out-dir", (out / name).string(), "--at", "1000,2500"});
    ASSERT_EQ(frames.entries.size(), 2u) << name;
    for (std::size_t i = 0; i < 2; ++i) {
      support::Launch ffmpeg;
      ffmpeg.program = support::find_program("ffmpeg").value_or("ffmpeg");
      ffmpeg.args = {"-loglevel", "error", "-ss", fmt::format("{:.3f}", frames.entries[i]["actual"].get<double>() / 1000),
                     "-i", movies[name].string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"};
      ffmpeg.timeout = std::chrono::seconds(120);
      const auto reference = support::run(ffmpeg);
      ASSERT_EQ(reference.status, 0) << reference.err;
      const std::string& got = frames.pixels[i];
      ASSERT_EQ(got.size(), reference.out.size()) << name;
      int worst = 0;
      for (std::size_t b = 0; b < got.size(); ++b) {
        worst = std::max(worst, std::abs(static_cast<unsigned char>(got[b]) - static_cast<unsigned char>(reference.out[b])));
      }
      EXPECT_LE(worst, 3) << name << " at " << frames.entries[i]["actual"];
    }
  }
}

// Thirteen times are decoded in chunks by several decoders; each picture is the one a run for
// its time alone gives.
TEST(MarvexHelper, ChunkedFramesEqualSingleRuns) {
  Movies movies;
  support::TempDir out;
  std::vector<std::string> times;
  for (int i = 0; i < 13; ++i) times.push_back(std::to_string(i * 230));
  const Frames all = run_frames({"frames", movies["fx.mp4"].string(), "--out-dir", (out / "all").string(), "--at",
                                 fmt::format("{}", fmt::join(times, ",")), "--max-edge", "160"});
  ASSERT_EQ(all.entries.size(), 13u);
  for (std::size_t i = 0; i < times.size(); ++i) {
    const Frames one = run_frames({"frames", movies["fx.mp4"].string(), "--out-dir", (out / times[i]).string(), "--at",
                                   times[i], "--max-edge", "160"});
    ASSERT_EQ(one.entries.size(), 1u);
    EXPECT_EQ(one.entries[0]["actual"], all.entries[i]["actual"]) << times[i];
    EXPECT_EQ(one.entries[0]["t"], all.entries[i]["t"]);
    EXPECT_TRUE(one.pixels[0] == all.pixels[i]) << times[i];
  }
}

TEST(MarvexHelper, PermissionsAnswerFromTheFacilities) {
  const std::set<std::string> keys = {"accessibility", "camera", "microphone", "screen-recording"};
  const auto keys_of = [](const json& reply) {
    std::set<std::string> out;
    for (const auto& [key, value] : reply.items()) out.insert(key);
    return out;
  };
  {
    // No display, no sound server: neither is granted, and the report still comes.
    const json reply = reply_of(run_helper({"permissions"}, {{"PULSE_SERVER", "unix:/nonexistent/pulse"}}, {"DISPLAY"}));
    EXPECT_EQ(keys_of(reply), keys);
    EXPECT_EQ(reply["screen-recording"], "not-determined");
    EXPECT_EQ(reply["microphone"], "not-determined");
  }
  x11test::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.why();
  std::optional<support::PulseServer> pulse;
  if (support::PulseServer::available()) pulse.emplace();
  const json reply = reply_of(run_helper({"permissions"}, {{"DISPLAY", xvfb.display()}}));
  EXPECT_EQ(keys_of(reply), keys);
  EXPECT_EQ(reply["screen-recording"], "granted");
  if (pulse) {
    EXPECT_EQ(reply["microphone"], "granted");
  }
  // Without cameras there is nothing to refuse; cameras that refuse this user are "denied".
  EXPECT_TRUE(reply["camera"] == "granted" || reply["camera"] == "denied") << reply;

  const json asked = reply_of(run_helper({"request-camera"}));
  EXPECT_EQ(asked, (json{{"camera", reply["camera"]}}));

  // An accessibility bus on a session bus of the test's own: trusted for accessibility.
  constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
  if (!std::filesystem::exists(kLauncher) || !support::DbusDaemon::available()) {
    GTEST_SKIP() << "no accessibility bus launcher or dbus-daemon";
  }
  support::DbusDaemon session;
  support::TempDir runtime;
  support::Launch launch;
  launch.program = kLauncher;
  launch.args = {"--launch-immediately"};
  launch.env = {{"DBUS_SESSION_BUS_ADDRESS", session.address()}, {"XDG_RUNTIME_DIR", runtime.path().string()},
                {"DISPLAY", xvfb.display()}};
  launch.unset_env = {"AT_SPI_BUS_ADDRESS"};
  support::Child launcher(launch);
  const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", session.address()}, {"DISPLAY", xvfb.display()}};
  EXPECT_TRUE(support::eventually([&] { return reply_of(run_helper({"permissions"}, env))["accessibility"] == "granted"; }))
      << launcher.err_so_far();
  // Asked to end, the launcher ends the accessibility bus it started.
  launcher.signal(SIGTERM);
  launcher.wait();
}

// A run whose standard input stays open until the test closes it.
support::Launch held(fs::path program, std::vector<std::string> args, std::map<std::string, std::string> env) {
  support::Launch launch;
  launch.program = std::move(program);
  launch.args = std::move(args);
  launch.env = std::move(env);
  launch.hold_stdin = true;
  return launch;
}

// The records a webcam run wrote: each width and height, and whether the last one was whole.
struct Records {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  std::size_t pixel_bytes = 0;
  bool whole = true;
};

Records records_of(const std::string& out) {
  Records records;
  std::size_t at = 0;
  while (at < out.size()) {
    if (out.size() - at < 8) return records.whole = false, records;
    std::uint32_t w = 0, h = 0;
    std::memcpy(&w, out.data() + at, 4);  // the test machine is little-endian, as the records are
    std::memcpy(&h, out.data() + at + 4, 4);
    const std::size_t bytes = std::size_t{w} * h * 3;
    if (out.size() - at - 8 < bytes) return records.whole = false, records;
    records.sizes.emplace_back(w, h);
    records.pixel_bytes = bytes;
    at += 8 + bytes;
  }
  return records;
}

TEST(MarvexHelper, WebcamStreamsRecordsUntilToldToStop) {
  Movies movies;
  const std::map<std::string, std::string> env = {{"MARVEX_WEBCAM_DEVICE", movies["fx.mp4"].string()}};
  const std::vector<std::string> args = {"webcam", "--every", "500", "--max-edge", "320"};
  {
    // The end of standard input: out within a second, whole records only, about two a second.
    const support::Launch launch = held(helper(), args, env);
    support::Child child(launch);
    ASSERT_TRUE(support::eventually([&] { return child.out_so_far().size() >= 8; })) << child.err_so_far();
    // Read on as the app does: a record is larger than a pipe holds.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2); std::chrono::steady_clock::now() < until;) {
      (void)child.out_so_far();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    child.close_stdin();
    child.time_from_now();
    const auto outcome = child.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_LT(outcome.elapsed, std::chrono::milliseconds(1000));
    const Records records = records_of(outcome.out);
    EXPECT_TRUE(records.whole);
    ASSERT_GE(records.sizes.size(), 2u);
    EXPECT_LE(records.sizes.size(), 8u);  // at most one per 500 ms over a little more than 2 s
    for (const auto& size : records.sizes) EXPECT_EQ(size, (std::pair<std::uint32_t, std::uint32_t>{320, 180}));
    EXPECT_EQ(records.pixel_bytes, 172800u);
  }
  {
    // SIGTERM, with standard input still open.
    const support::Launch launch = held(helper(), args, env);
    support::Child child(launch);
    ASSERT_TRUE(support::eventually([&] { return child.out_so_far().size() >= 8; })) << child.err_so_far();
    child.signal(SIGTERM);
    const auto outcome = child.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.signal, 0);
  }
  {
    // The reader closes its end: the helper's exit status, seen through the shell's pipeline.
    const support::Launch launch =
        held("/bin/bash",
             {"-c", "\"$0\" \"$@\" | head -c 100 >/dev/null; echo \"${PIPESTATUS[0]}\"", helper().string(), "webcam"}, env);
    support::Child child(launch);
    const auto outcome = child.wait(std::chrono::seconds(60));
    EXPECT_EQ(outcome.out, "0\n") << outcome.err;
  }
}

TEST(MarvexHelper, WebcamWithoutACameraIsUnavailable) {
  support::TempDir dir;
  std::vector<std::map<std::string, std::string>> envs = {{{"MARVEX_WEBCAM_DEVICE", (dir / "no-camera").string()}}};
  // The machine's own cameras when it has none (test machines seldom do).
  std::error_code error;
  bool cameras = false;
  for (const auto& entry : fs::directory_iterator("/dev", error)) cameras = cameras || entry.path().filename().string().starts_with("video");
  if (!cameras) envs.push_back({{"MARVEX_WEBCAM_DEVICE", ""}});
  for (const auto& env : envs) {
    const support::Launch launch = held(helper(), {"webcam", "--every", "500"}, env);
    support::Child child(launch);
    const auto outcome = child.wait();
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(outcome.err, "camera-unavailable\n");
    EXPECT_EQ(outcome.out, "");
  }
}

// The app's callers, in a program beside `tavrin` and with MARVEX_HELPER unset, find the built
// helper and read its replies.
TEST(MarvexHelper, TheAppsCallersReachItBesideTavrin) {
  Movies movies;
  const fs::path tavrin = support::built(TAVRIN_EXE);
  EXPECT_EQ(helper().parent_path(), tavrin.parent_path());
  const auto caller = [](std::vector<std::string> args) {
    support::Launch launch;
    launch.program = support::built(HELPER_CALLERS_EXE);
    launch.args = std::move(args);
    launch.unset_env = {"MARVEX_HELPER"};
    launch.timeout = std::chrono::seconds(120);
    return support::run(launch);
  };
  auto found = caller({"path"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(fs::canonical(found.out.substr(0, found.out.size() - 1)), fs::canonical(helper()));

  auto asked = caller({"request-camera"});
  EXPECT_EQ(asked.status, 0) << asked.err;
  EXPECT_EQ(asked.out, "waited\n");

  auto probed = caller({"probe", movies["fx.mp4"].string()});
  EXPECT_EQ(probed.status, 0) << probed.err;
  EXPECT_EQ(probed.out, "3000 640 360 30 0\n");

  // Finishing's grabber: full-quality pictures at the capture's times, keeping the times asked for.
  auto grabbed = caller({"frames", movies["fx.mp4"].string(), "320", "0,1000,2999"});
  EXPECT_EQ(grabbed.status, 0) << grabbed.err;
  EXPECT_EQ(grabbed.out, "0 320 180 230400 opaque\n1000 320 180 230400 opaque\n2999 320 180 230400 opaque\n");
}

// The app's camera watch on the real helper, a movie in place of the camera: about two frames a
// second at the longest edge of 960, and a stop that ends and reaps the helper at once.
TEST(MarvexHelper, TheAppsCameraWatchReadsItsFrames) {
  Movies movies;
  support::Launch launch;
  launch.program = support::built(HELPER_CALLERS_EXE);
  launch.args = {"webcam", "3000"};
  launch.unset_env = {"MARVEX_HELPER"};
  launch.env = {{"MARVEX_WEBCAM_DEVICE", movies["cam.mp4"].string()}};
  launch.timeout = std::chrono::seconds(120);
  const auto outcome = support::run(launch);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < outcome.out.size();) {
    const std::size_t end = outcome.out.find('\n', from);
    lines.push_back(outcome.out.substr(from, end - from));
    from = end + 1;
  }
  ASSERT_GE(lines.size(), 3u) << outcome.out;
  const std::string& last = lines.back();
  std::vector<std::uint64_t> times;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_TRUE(lines[i].starts_with("960x540@")) << lines[i];
    times.push_back(std::stoull(lines[i].substr(8)));
  }
  // Three seconds at one frame per 500 ms at most (the first waits for the camera to open).
  EXPECT_GE(times.size(), 2u) << outcome.out;
  EXPECT_LE(times.size(), 7u) << outcome.out;
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 400u) << outcome.out;
  EXPECT_TRUE(last.starts_with("observations " + std::to_string(times.size()) + " stop ")) << last;
  EXPECT_TRUE(last.ends_with(" idle true reaped true")) << last;
  // The stop watcher looks every 50 ms and the helper ends on SIGTERM: far below a second.
  const auto stop_ms = std::stoul(last.substr(last.find(" stop ") + 6));
  EXPECT_LT(stop_ms, 5000u) << last;
}

}  // namespace
