// `capture-run` drives the capture engine headless against a scripted desktop and a recorder
// that copies a movie made here with ffmpeg, as the app's capture host would.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

namespace {

using nlohmann::json;

class CaptureRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(captures());
    // Three seconds of one colour and three of another, at the display's size.
    support::Launch ffmpeg;
    ffmpeg.program = support::find_program("ffmpeg").value_or("ffmpeg");
    ffmpeg.args = {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=0xc82828:s=1440x900:d=3", "-f", "lavfi",
                   "-i", "color=c=0x2828c8:s=1440x900:d=3", "-filter_complex", "[0][1]concat=n=2:v=1,format=yuv420p",
                   "-c:v", "libx264", "-preset", "ultrafast", (dir / "colours.mp4").string()};
    ffmpeg.timeout = std::chrono::seconds(120);
    const auto made = support::run(ffmpeg);
    ASSERT_EQ(made.status, 0) << made.err;
    support::write_file(dir / "basic.json", R"({"displays": [{"id": 1, "width": 1440, "height": 900, "scale": 1}],
      "main": 1, "pointer": [500, 400], "frontmost": {"pid": 4242, "name": "Editor"},
      "colors": [{"at": 0, "rgb": [200, 40, 40]}, {"at": 3000, "rgb": [40, 40, 200]}],
      "movie": ")" + (dir / "colours.mp4").string() + "\"}");
    // Shift alone draws a circle of radius 60 around (500, 400) from 1.0 to 1.8 s; a click at
    // (900, 200) at 4 s; Control-S at 4.5 s.
    std::ostringstream input;
    input << json{{"t", 1000}, {"kind", "button"}, {"pressed", true}, {"shift", true}, {"x", 560}, {"y", 400}} << "\n";
    for (int i = 0; i <= 80; ++i) {
      const double a = 2 * M_PI * i / 80;
      input << json{{"t", 1000 + i * 10}, {"kind", "motion"}, {"shift", true}, {"x", 500 + 60 * std::cos(a)},
                    {"y", 400 + 60 * std::sin(a)}}
            << "\n";
    }
    input << json{{"t", 1800}, {"kind", "button"}, {"pressed", false}, {"shift", true}, {"x", 560}, {"y", 400}} << "\n";
    input << json{{"t", 1801}, {"kind", "motion"}, {"x", 560}, {"y", 400}} << "\n";
    input << json{{"t", 4000}, {"kind", "button"}, {"pressed", true}, {"x", 900}, {"y", 200}} << "\n";
    input << json{{"t", 4010}, {"kind", "button"}, {"pressed", false}, {"x", 903}, {"y", 200}} << "\n";
    input << json{{"t", 4500}, {"kind", "key"}, {"control", true}, {"text", "S"}} << "\n";
    support::write_file(dir / "input.jsonl", input.str());
  }

  support::Outcome run(std::vector<std::string> extra, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> args = {"record", "--screen", "fake:" + (dir / "basic.json").string(), "--recorder",
                                     "fake", "--input", (dir / "input.jsonl").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    env.emplace("MARVEX_CAPTURES_DIR", captures().string());
    support::Launch launch;
    launch.program = support::built(TAVRIN_CAPTURE_RUN);
    launch.args = args;
    launch.env = env;
    launch.timeout = std::chrono::seconds(120);
    return support::run(launch);
  }
  std::vector<json> lines(const std::string& out) {
    std::vector<json> parsed;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) parsed.push_back(json::parse(line));
    return parsed;
  }
  std::vector<int> phases(const std::vector<json>& parsed) {
    std::vector<int> out;
    for (const auto& line : parsed) {
      if (line.contains("phase")) out.push_back(line["phase"]);
    }
    return out;
  }
  std::filesystem::path captures() const { return dir / "captures"; }
  std::size_t folder_count() const {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(captures())) n += entry.is_directory() ? 1 : 0;
    return n;
  }
  support::TempDir dir;
};

TEST_F(CaptureRun, TheRoadRecordsInkAClickAndAChordBesideTheMovie) {
  const auto outcome = run({"--duration", "6000"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const auto parsed = lines(outcome.out);
  EXPECT_EQ(phases(parsed), (std::vector<int>{0, 1}));
  const auto& sealed = parsed.back().at("sealed");

  ASSERT_EQ(folder_count(), 1u);
  const std::filesystem::path folder = sealed.at("dir").get<std::string>();
  EXPECT_EQ(folder.parent_path(), captures());
  EXPECT_TRUE(folder.filename().string().starts_with("marvex-"));
  struct stat info{};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(folder / "recording.mp4"));
  EXPECT_EQ(sealed.at("movie"), "recording.mp4");

  const auto& events = sealed.at("events");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("kind"), "click");
  EXPECT_EQ(events[0].at("button"), "left");
  EXPECT_EQ(events[0].at("t"), 4000);
  EXPECT_NEAR(events[0].at("x").get<double>(), 0.625, 1e-6);
  EXPECT_NEAR(events[0].at("y").get<double>(), 0.2222, 1e-4);
  EXPECT_EQ(events[1], (json{{"kind", "key"}, {"t", 4500}, {"shortcut", "⌃S"}}));

  const auto& strokes = sealed.at("strokes");
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].at("fw"), 1440);
  EXPECT_EQ(strokes[0].at("fh"), 900);
  EXPECT_EQ(strokes[0].at("t0"), 1000);
  EXPECT_FALSE(strokes[0].contains("laser"));
  EXPECT_LE(strokes[0].at("pts").size(), 7200u);
  EXPECT_TRUE(sealed.at("flags").empty());

  const auto& frames = sealed.at("frames");
  EXPECT_GE(frames.size(), 24u);
  EXPECT_LE(frames.size(), 28u);
  EXPECT_LT(frames[0].at("t").get<int>(), 100);  // the first is taken at once
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].at("width"), 480);
    EXPECT_EQ(frames[i].at("height"), 300);
    if (i > 0) {
      EXPECT_GT(frames[i].at("t").get<int>(), frames[i - 1].at("t").get<int>());
    }
  }
  EXPECT_NEAR(sealed.at("durationMs").get<double>(), 6000, 50);

  EXPECT_NE(outcome.err.find("metric sck_start_ms="), std::string::npos);
  EXPECT_NE(outcome.err.find("log: session clicks from polled mouse buttons, keys from nowhere (Accessibility off; "
                             "the record shortcut still works)"),
            std::string::npos);
  const auto threads = sealed.at("threadsWhileRecording").get<std::vector<std::string>>();
  EXPECT_NE(std::find(threads.begin(), threads.end(), "marvex-frame-sa"), threads.end());
  EXPECT_EQ(sealed.at("recordingWhileRunning"), 1);
  EXPECT_EQ(sealed.at("recordingAfterStop"), 0);
}

TEST_F(CaptureRun, BadPathsCancelOrFailWithoutAFolder) {
  const auto cancelled = run({"--duration", "6000", "--cancel-at", "2000"});
  ASSERT_EQ(cancelled.status, 0) << cancelled.out << cancelled.err;
  EXPECT_EQ(phases(lines(cancelled.out)), (std::vector<int>{0, 6}));
  EXPECT_EQ(lines(cancelled.out).back().at("exists"), false);
  EXPECT_EQ(folder_count(), 0u);

  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {{"--config-error", "bad config"}, {}, "bad config"},
      {{}, {{"MARVEX_BENCH_START", "/proc/forbidden"}}, "could not create /proc/forbidden/marvex-"},
  };
  for (const auto& c : cases) {
    const auto failed = run(c.args, c.env);
    EXPECT_EQ(failed.status, 1) << failed.out;
    const auto parsed = lines(failed.out);
    ASSERT_EQ(parsed.size(), 1u) << failed.out;  // no status line
    EXPECT_TRUE(parsed[0].at("error").get<std::string>().starts_with(c.error_start)) << failed.out;
    EXPECT_EQ(folder_count(), 0u);
  }
}

}  // namespace
