// `capture-run` drives the capture engine headless against a scripted desktop and a recorder
// that copies a movie made here with ffmpeg, as the app's capture host would.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "support/nlohmann_json.hpp"
#include "support/pattern.hpp"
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
  static const json& line_with(const std::vector<json>& parsed, const char* key) {
    static const json none;
    for (const auto& line : parsed) {
      if (line.contains(key)) return line.at(key);
    }
    return none;
  }
  // A 6 s narration ("look at this") at 16 kHz mono 16-bit, and the one word a transcriber hears.
  void make_narration() {
    support::Launch speak;
    speak.program = support::find_program("espeak-ng").value_or("espeak-ng");
    speak.args = {"-w", (dir / "spoken.wav").string(), "look at this"};
    speak.timeout = std::chrono::seconds(60);
    ASSERT_EQ(support::run(speak).status, 0);
    support::Launch sox;
    sox.program = support::find_program("sox").value_or("sox");
    sox.args = {(dir / "spoken.wav").string(), "-r", "16000", "-c", "1", "-b", "16", (dir / "narration.wav").string(),
                "pad", "0", "6", "trim", "0", "6"};
    sox.timeout = std::chrono::seconds(60);
    ASSERT_EQ(support::run(sox).status, 0);
    support::write_file(dir / "words.json", R"([{"t0": 3800, "t1": 4100, "text": "look"}])");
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
  EXPECT_EQ(phases(parsed), (std::vector<int>{0, 1, 2, 5}));
  const auto& sealed = line_with(parsed, "sealed");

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
  EXPECT_EQ(events[1], (json{{"kind", "key"}, {"t", 4500}, {"shortcut", "Ctrl+S"}}));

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

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// With no helper named, finishing finds the built marvex-helper beside capture-run and takes its
// key frames from the movie at full size, leaving no frame folder behind.
TEST_F(CaptureRun, FinishingPublishesTheBundleWithItsNarration) {
  make_narration();
  const std::filesystem::path temporary = dir / "tmp";
  std::filesystem::create_directories(temporary);
  const auto outcome = run({"--duration", "6000", "--audio", (dir / "narration.wav").string(), "--transcriber",
                            "words:" + (dir / "words.json").string()},
                           {{"MARVEX_HELPER", ""}, {"MARVEX_BENCH", ""}, {"TMPDIR", temporary.string()}});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.err.find("Full-quality keyframes"), std::string::npos) << outcome.err;
  const auto parsed = lines(outcome.out);
  EXPECT_EQ(phases(parsed), (std::vector<int>{0, 1, 2, 5}));
  const auto& finished = line_with(parsed, "finished");
  EXPECT_EQ(finished.at("words"), 1);
  EXPECT_TRUE(finished.at("warning").is_null());
  const std::filesystem::path folder = finished.at("dir").get<std::string>();

  const std::string manifest_text = read_text(folder / "marvex.json");
  ASSERT_FALSE(manifest_text.empty());
  EXPECT_EQ(manifest_text.back(), '}');
  const auto manifest = json::parse(manifest_text);
  EXPECT_EQ(manifest.at("id"), folder.stem().string());
  EXPECT_EQ(manifest.at("audio"), "audio.wav");
  EXPECT_EQ(manifest.at("video"), "recording.mp4");
  const auto& events = manifest.at("events");
  const bool clicked = std::any_of(events.begin(), events.end(), [](const json& e) {
    return e.at("kind") == "click" && e.value("button", "") == "left" && std::abs(e.at("t").get<double>() - 4000) <= 50;
  });
  EXPECT_TRUE(clicked) << events;
  EXPECT_NE(std::find(events.begin(), events.end(), json{{"kind", "key"}, {"t", 4500}, {"shortcut", "Ctrl+S"}}), events.end())
      << events;
  EXPECT_EQ(manifest.at("marks").at(0).at("id"), "m1");
  EXPECT_EQ(manifest.at("marks").at(0).at("shape"), "circle");
  EXPECT_TRUE(manifest.at("marks").at(0).at("description").get<std::string>().starts_with("circled region x "));
  const auto& keyframes = manifest.at("keyframes");
  ASSERT_FALSE(keyframes.empty());
  ASSERT_LE(keyframes.size(), 6u);
  bool marked = false;
  for (std::size_t k = 0; k < keyframes.size(); ++k) {
    EXPECT_EQ(keyframes[k].at("index"), k + 1);
    const std::string file = fmt::format("frames/frame-{:02}.png", k + 1);
    EXPECT_EQ(keyframes[k].at("file"), file);
    if (k > 0) EXPECT_GE(keyframes[k].at("t").get<int>(), keyframes[k - 1].at("t").get<int>());
    marked = marked || (keyframes[k].at("reason") == "mark" && keyframes[k].value("markId", "") == "m1");
    // Taken from the movie at its full size, not the 480×300 candidates.
    const std::string png = read_text(folder / file);
    ASSERT_GE(png.size(), 24u) << file;
    const auto be32 = [&](std::size_t at) {
      return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
             (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint8_t(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 1440u) << file;
    EXPECT_EQ(be32(20), 900u) << file;
    struct stat info{};
    ASSERT_EQ(::stat((folder / file).c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
  EXPECT_TRUE(marked);

  for (const char* file : {"audio.wav", "recording.mp4", "contact-sheet.png", "summary.md", "marvex.json"}) {
    struct stat info{};
    ASSERT_EQ(::stat((folder / file).c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "unfinished.json"));
  EXPECT_FALSE(std::filesystem::exists(folder / ".marvex.json.tmp"));
  const std::string wav = read_text(folder / "audio.wav");
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(std::uint8_t(wav[22]), 1);   // one channel
  EXPECT_EQ(std::uint8_t(wav[34]), 16);  // 16-bit
  const auto le32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(wav[at])) | (std::uint32_t(std::uint8_t(wav[at + 1])) << 8) |
           (std::uint32_t(std::uint8_t(wav[at + 2])) << 16) | (std::uint32_t(std::uint8_t(wav[at + 3])) << 24);
  };
  EXPECT_EQ(le32(24), 16'000u);  // samples per second
  EXPECT_EQ(le32(28), 32'000u);  // bytes per second
  EXPECT_EQ(le32(40), wav.size() - 44);

  std::istringstream summary(read_text(folder / "summary.md"));
  std::string first, second;
  std::getline(summary, first);
  std::getline(summary, second);
  // The length is the recorded one: about 6 s, a second either way on a busy machine.
  EXPECT_TRUE(support::matches(first, R"(^\[marvex 0:0[5-7] · .+ · )" + captures().string() + R"(/.+\.marvex\]$)")) << first;
  EXPECT_EQ(second, "Open contact-sheet.png and frames/ in that folder before changing anything: the marks and words only "
                    "make sense on the images, which can show more than the text does.");
  EXPECT_NE(read_text(folder / "summary.md").find("\u201clook"), std::string::npos);

  std::size_t timings = 0;
  std::vector<std::string> bench;
  std::istringstream err(outcome.err);
  for (std::string line; std::getline(err, line);) {
    if (line.find("finish timings: ") != std::string::npos) {
      ++timings;
      EXPECT_TRUE(support::contains_match(line, R"(total \d+ms$)")) << line;
    }
    if (line.starts_with("BENCH ")) bench.push_back(line);
  }
  EXPECT_EQ(timings, 1u);
  const char* names[] = {"selection", "annotation", "contact_sheet", "artifacts", "pipeline"};
  ASSERT_EQ(bench.size(), 5u) << outcome.err;
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(support::matches(bench[i], std::string("^BENCH ") + names[i] + R"(_ms=\d+\.\d{3}$)")) << bench[i];
  }
  EXPECT_TRUE(support::eventually([&] { return std::filesystem::is_empty(temporary); })) << "a frame folder was left";
}

TEST_F(CaptureRun, FinishingFallsBackWithoutLosingTheBundle) {
  make_narration();
  const std::string narration = (dir / "narration.wav").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string reason;      // the transcript's missing reason, empty: none
    std::string warning;     // the result's warning, empty: none
    std::string log;         // a log line that must be there
  };
  const std::vector<Case> cases = {
      {"the transcriber fails", {"--audio", narration, "--transcriber", "error:the transcription engine stopped"}, {},
       "Transcription failed (the transcription engine stopped).", "Transcription failed (the transcription engine stopped).",
       "log: Transcription failed: the transcription engine stopped"},
      {"no transcriber to be had", {"--audio", narration, "--transcriber", "unavailable"}, {}, "Transcriber unavailable.",
       "Transcriber unavailable.", ""},
      {"neither audio nor transcriber", {"--transcriber", "none"}, {}, "", "no_audio", ""},
      {"no helper", {"--transcriber", "none"}, {{"MARVEX_HELPER", "/nonexistent"}}, "", "no_audio",
       "log: Full-quality keyframes failed: Could not start marvex-helper"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(captures());
    std::filesystem::create_directories(captures());
    std::vector<std::string> args = {"--duration", "3000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto outcome = run(args, c.env);
    ASSERT_EQ(outcome.status, 0) << c.name << outcome.out << outcome.err;
    const auto parsed = lines(outcome.out);
    EXPECT_EQ(phases(parsed), (std::vector<int>{0, 1, 2, 5})) << c.name;
    const auto& finished = line_with(parsed, "finished");
    EXPECT_EQ(finished.at("warning").is_null() ? "" : finished.at("warning").get<std::string>(), c.warning) << c.name;
    const std::filesystem::path folder = finished.at("dir").get<std::string>();
    const auto manifest = json::parse(read_text(folder / "marvex.json"));
    const auto& transcript = manifest.at("transcript");
    EXPECT_EQ(transcript.contains("missing") ? transcript.at("missing").at("reason").get<std::string>() : "", c.reason) << c.name;
    const bool heard = std::find(c.args.begin(), c.args.end(), "--audio") != c.args.end();
    EXPECT_EQ(manifest.contains("audio"), heard) << c.name;
    EXPECT_EQ(std::filesystem::exists(folder / "audio.wav"), heard) << c.name;
    if (!heard) EXPECT_EQ(transcript.at("source"), "none") << c.name;
    if (!c.reason.empty()) EXPECT_NE(read_text(folder / "summary.md").find("No transcript: " + c.reason), std::string::npos) << c.name;
    if (!c.log.empty()) EXPECT_NE(outcome.err.find(c.log), std::string::npos) << c.name << outcome.err;
    if (c.env.contains("MARVEX_HELPER")) {
      // The key frames stay at the candidates' size.
      const std::string png = read_text(folder / "frames/frame-01.png");
      ASSERT_GE(png.size(), 24u);
      EXPECT_EQ(std::uint8_t(png[18]) * 256 + std::uint8_t(png[19]), 480) << c.name;
    }
  }

  // A file where the frames folder goes: the assembly fails and the recovery record stays.
  std::filesystem::remove_all(captures());
  std::filesystem::create_directories(captures());
  const auto sabotaged = run({"--duration", "3000", "--sabotage", "frames-file"});
  const auto parsed = lines(sabotaged.out);
  EXPECT_EQ(phases(parsed), (std::vector<int>{0, 1, 2, 7}));
  EXPECT_TRUE(line_with(parsed, "error").get<std::string>().starts_with("could not create ")) << sabotaged.out;
  const std::filesystem::path folder = line_with(parsed, "sealed").at("dir").get<std::string>();
  EXPECT_TRUE(std::filesystem::exists(folder / "unfinished.json"));
  EXPECT_FALSE(std::filesystem::exists(folder / "marvex.json"));
}

TEST_F(CaptureRun, TheHelperRunnerAloneAnswersThroughTheBuiltHelper) {
  const auto helper = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "helper");
    support::Launch launch;
    launch.program = support::built(TAVRIN_CAPTURE_RUN);
    launch.args = args;
    launch.timeout = std::chrono::seconds(120);
    return support::run(launch);
  };
  const std::string movie = (dir / "colours.mp4").string();
  const auto probe = helper({"probe", movie});
  ASSERT_EQ(probe.status, 0) << probe.err;
  const json probed = json::parse(probe.out);
  EXPECT_NEAR(probed["durationMs"].get<double>(), 6000, 100) << probe.out;
  EXPECT_EQ(probed["width"], 1440);
  EXPECT_EQ(probed["height"], 900);
  EXPECT_EQ(probed["audioTracks"], 0);

  const auto frames = helper({"frames", movie, "--at", "0,4000", "--max-edge", "360"});
  ASSERT_EQ(frames.status, 0) << frames.err;
  EXPECT_EQ(json::parse(frames.out), (json{{{"t", 0}, {"width", 360}, {"height", 225}, {"bytes", 360 * 225 * 4}},
                                           {{"t", 4000}, {"width", 360}, {"height", 225}, {"bytes", 360 * 225 * 4}}}));

  const auto permissions = helper({"permissions"});
  ASSERT_EQ(permissions.status, 0) << permissions.err;
  EXPECT_TRUE(json::parse(permissions.out).contains("screen-recording")) << permissions.out;

  // The runner's own failure, then a command line it cannot take.
  const auto missing = helper({"probe", (dir / "none.mp4").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("capture-run: ", 0), 0U) << missing.err;
  EXPECT_EQ(helper({"frames", movie}).status, 2);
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

