#include "vision/video.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/wav.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::vision::video {
namespace {

namespace fs = std::filesystem;

// Records every frame it is given; fails at the frame numbered `fail_at`.
class RecordingAnalyzer final : public analyzer::FrameAnalyzer {
 public:
  struct Seen {
    std::uint64_t t_ms;
    std::uint32_t width, height;
    analyzer::FrameKind kind;
  };
  base::Result<FrameObservation> track_face(std::uint64_t t_ms, const RgbImage& frame, analyzer::FrameKind kind) override {
    if (seen.size() == fail_at) return std::unexpected(base::Report("the analyzer gave up"));
    seen.push_back({t_ms, frame.width(), frame.height(), kind});
    FrameObservation observation;
    observation.t_ms = t_ms;
    return observation;
  }
  std::vector<std::uint64_t> stamps() const {
    std::vector<std::uint64_t> out;
    for (const Seen& s : seen) out.push_back(s.t_ms);
    return out;
  }
  std::vector<Seen> seen;
  std::size_t fail_at = SIZE_MAX;
};

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << body;
  ::chmod(path.c_str(), 0755);
}

bool have_ffmpeg() { return fs::exists("/usr/bin/ffmpeg") && fs::exists("/usr/bin/ffprobe"); }

int run_ffmpeg(std::vector<std::string> args) {
  support::Launch launch;
  launch.program = "/usr/bin/ffmpeg";
  args.insert(args.begin(), {"-nostdin", "-y", "-v", "error"});
  launch.args = std::move(args);
  launch.timeout = std::chrono::seconds(120);
  return support::run(launch).status;
}

const std::atomic<bool> kNever{false};

// A 4-second 1920 × 1080 video with a tone, made once for the suite, and a tone alone.
class RealMedia : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_ffmpeg()) return;
    folder_ = new support::TempDir();
    ASSERT_EQ(run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine", "-t", "4",
                          "-pix_fmt", "yuv420p", (*folder_ / "in.mp4").string()}),
              0);
    ASSERT_EQ(run_ffmpeg({"-f", "lavfi", "-i", "sine", "-t", "1", (*folder_ / "tone.wav").string()}), 0);
    fs::copy_file(*folder_ / "in.mp4", *folder_ / "-x.mp4");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe come with scripts/setup";
  }
  static fs::path file(const std::string& name) { return *folder_ / name; }
  static support::TempDir* folder_;
};
support::TempDir* RealMedia::folder_ = nullptr;

TEST_F(RealMedia, AVideoProbesConvertsAndGivesItsFramesAtTheAskedRateAndSize) {
  // The probe's reply never passes through the temporary folder: one nobody can write changes nothing.
  support::TempDir scratch;
  support::write_file(scratch / "plain-file", "");
  auto tmpdir = std::make_unique<support::ScopedEnv>("TMPDIR", (scratch / "plain-file" / "tmp").string());
  auto probed = probe_media(file("in.mp4"));
  tmpdir.reset();
  ASSERT_TRUE(probed) << probed.error().alternate();
  EXPECT_EQ(*probed, (MediaProbe{4000, 1920, 1080, true, true}));

  support::TempDir out;
  auto samples = convert_audio(file("in.mp4"), out / "system.wav");
  ASSERT_TRUE(samples) << samples.error().alternate();
  EXPECT_NEAR(static_cast<double>(*samples), 64'000.0, 1'600.0);

  // A name that begins with a hyphen is a file all the same.
  for (const char* name : {"in.mp4", "-x.mp4"}) {
    RecordingAnalyzer analyzer;
    std::vector<FrameObservation> frames;
    auto count = analyze_video(file(name), 1280, kNever, analyzer, frames, 2.0F);
    ASSERT_TRUE(count) << name << ": " << count.error().alternate();
    EXPECT_EQ(*count, 8U) << name;
    EXPECT_EQ(analyzer.stamps(), (std::vector<std::uint64_t>{0, 500, 1000, 1500, 2000, 2500, 3000, 3500})) << name;
    for (const auto& seen : analyzer.seen) {
      EXPECT_EQ(seen.width, 1280U);
      EXPECT_EQ(seen.height, 720U);
      EXPECT_EQ(seen.kind, analyzer::FrameKind::video);
    }
    ASSERT_EQ(frames.size(), 8U);
    EXPECT_EQ(frames[3].t_ms, 1500U);
  }

  // A cancel before the first frame analyses nothing.
  RecordingAnalyzer analyzer;
  std::vector<FrameObservation> frames;
  const std::atomic<bool> cancelled{true};
  EXPECT_EQ(analyze_video(file("in.mp4"), 1280, cancelled, analyzer, frames, 2.0F).value(), 0U);
}

TEST_F(RealMedia, SoundAloneHasNoFramesAndRunsNothingAfterTheProbe) {
  support::TempDir bin;
  // Programs that note each start, then run the real one.
  for (const char* program : {"ffprobe", "ffmpeg"}) {
    write_script(bin / program, "#!/bin/sh\necho \"" + std::string(program) + " $1\" >> " + (bin / "log").string() +
                                    "\nexec /usr/bin/" + program + " \"$@\"\n");
  }
  support::ScopedEnv path("PATH", bin.path().string());
  RecordingAnalyzer analyzer;
  std::vector<FrameObservation> frames;
  auto count = analyze_video(file("tone.wav"), 1280, kNever, analyzer, frames, 2.0F);
  ASSERT_TRUE(count) << count.error().alternate();
  EXPECT_EQ(*count, 0U);
  EXPECT_EQ(support::read_file(bin / "log"), "ffprobe -version\nffprobe -v\n");

  auto probed = probe_media(file("tone.wav"));
  ASSERT_TRUE(probed);
  EXPECT_EQ(*probed, (MediaProbe{1000, 0, 0, false, true}));
}

TEST(MediaProbeReply, FieldsDefaultsAndRefusals) {
  struct Row {
    const char* name;
    const char* json;
    std::optional<MediaProbe> probe;
    const char* error;  // the start of the message
  };
  const Row rows[] = {
      {"video and audio",
       R"({"streams":[{"codec_type":"audio","sample_rate":"48000"},{"codec_type":"video","width":640,"height":360,"tags":{}}],"format":{"duration":"12.3456"}})",
       MediaProbe{12346, 640, 360, true, true}, ""},
      {"the first video stream gives the size",
       R"({"streams":[{"codec_type":"video"},{"codec_type":"video","width":64,"height":48}]})",
       MediaProbe{0, 0, 0, false, false}, ""},
      {"no format", R"({"streams":[]})", MediaProbe{}, ""},
      {"nothing at all", "{}", MediaProbe{}, ""},
      {"duration N/A", R"({"format":{"duration":"N/A"}})", MediaProbe{}, ""},
      {"negative duration", R"({"format":{"duration":"-1"}})", MediaProbe{}, ""},
      {"a stream by position", R"({"streams":[["video",32,24]]})", MediaProbe{0, 32, 24, true, false}, ""},
      {"a stream without its type", R"({"streams":[{"width":3}]})", std::nullopt, "missing field `codec_type`"},
      {"an empty stream array", R"({"streams":[[]]})", std::nullopt,
       "invalid length 0, expected struct Stream with 3 elements"},
      {"not JSON", "ffprobe says hello", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    auto got = read_probe_reply(row.json);
    if (row.probe) {
      ASSERT_TRUE(got) << row.name << ": " << got.error().alternate();
      EXPECT_EQ(*got, *row.probe) << row.name;
    } else {
      ASSERT_FALSE(got) << row.name;
      EXPECT_TRUE(got.error().message().starts_with(row.error)) << row.name << ": " << got.error().message();
    }
  }
}

TEST(VideoFrames, SizesRatesAndHelperStamps) {
  struct Size {
    std::uint32_t width, height, edge, out_width, out_height;
  };
  const Size sizes[] = {
      {1920, 1080, 1280, 1280, 720}, {1279, 721, 1280, 1278, 720}, {640, 481, 1280, 640, 480},
      {1920, 1080, 0, 1920, 1080},   {1, 1, 1280, 2, 2},           {1000, 3, 500, 500, 2},
  };
  for (const Size& s : sizes) {
    EXPECT_EQ(frame_size(s.width, s.height, s.edge), std::make_pair(s.out_width, s.out_height))
        << s.width << "x" << s.height << " to " << s.edge;
  }
  EXPECT_FLOAT_EQ(clamp_rate(0.1F), 0.25F);
  EXPECT_FLOAT_EQ(clamp_rate(30.0F), 10.0F);
  EXPECT_FLOAT_EQ(clamp_rate(2.0F), 2.0F);
  EXPECT_EQ(rate_text(2.0F), "2");
  EXPECT_EQ(rate_text(0.25F), "0.25");
  EXPECT_EQ(rate_text(0.3F), "0.3");
  std::vector<std::uint64_t> twenty;
  for (std::uint64_t t = 0; t < 10'000; t += 500) twenty.push_back(t);
  EXPECT_EQ(helper_stamps(10'000, 2.0F), twenty);
  EXPECT_EQ(helper_stamps(1'001, 10.0F).size(), 11U);
  EXPECT_EQ(helper_stamps(1'000, 30.0F).front(), 0U);
  EXPECT_TRUE(helper_stamps(0, 2.0F).empty());
}

// Stand-ins for the media programs on a PATH of their own.
class FakeMedia : public ::testing::Test {
 protected:
  FakeMedia() {
    support::write_file(bin_ / "movie.mp4", "not really a movie");
    write_script(bin_ / "ffprobe", R"(#!/bin/sh
[ "$1" = -version ] && exit 0
echo '{"streams":[{"codec_type":"video","width":64,"height":48},{"codec_type":"audio"}],"format":{"duration":"4.0"}}'
)");
  }
  // An ffmpeg that writes `frames` frames of 64 × 48 RGB, then exits with `status`; its WAV output
  // is 44.1 kHz stereo.
  void fake_ffmpeg(int frames, int status) {
    write_script(bin_ / "ffmpeg", "#!/usr/bin/python3\nimport sys, struct\n"
                                  "args = sys.argv[1:]\n"
                                  "if args == ['-version']: sys.exit(0)\n"
                                  "if args[-1] == 'pipe:1':\n"
                                  "    sys.stdout.buffer.write(bytes(64 * 48 * 3 * " +
                                      std::to_string(frames) + "))\n    sys.exit(" + std::to_string(status) +
                                  ")\n"
                                  "out = args[-1][5:]\n"
                                  "data = bytes(44100 * 4)\n"
                                  "header = b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' + "
                                  "struct.pack('<IHHIIHH', 16, 1, 2, 44100, 44100 * 4, 4, 16) + b'data' + "
                                  "struct.pack('<I', len(data))\n"
                                  "open(out, 'wb').write(header + data)\n");
  }
  support::TempDir bin_;
  support::ScopedEnv path_{"PATH", bin_.path().string()};
};

TEST_F(FakeMedia, FramesBeforeAFailingExitCountAndAWrongWavIsRefused) {
  struct Row {
    int frames, status;
    float fps;
    std::optional<std::size_t> count;
    std::uint64_t second_stamp;
  };
  const Row rows[] = {
      {10, 1, 2.0F, 10, 500},
      {0, 1, 2.0F, std::nullopt, 0},
      {3, 0, 3.0F, 3, 333},
  };
  for (const Row& row : rows) {
    fake_ffmpeg(row.frames, row.status);
    RecordingAnalyzer analyzer;
    std::vector<FrameObservation> frames;
    auto count = analyze_video(bin_ / "movie.mp4", 1280, kNever, analyzer, frames, row.fps);
    if (!row.count) {
      ASSERT_FALSE(count);
      EXPECT_EQ(count.error().message(), "ffmpeg failed while decoding " + (bin_ / "movie.mp4").string());
      continue;
    }
    ASSERT_TRUE(count) << count.error().alternate();
    EXPECT_EQ(*count, *row.count);
    EXPECT_EQ(analyzer.seen.at(1).t_ms, row.second_stamp);
  }

  // An analysis error ends the frames with that error.
  fake_ffmpeg(5, 0);
  RecordingAnalyzer failing;
  failing.fail_at = 2;
  std::vector<FrameObservation> frames;
  auto count = analyze_video(bin_ / "movie.mp4", 1280, kNever, failing, frames, 2.0F);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message(), "the analyzer gave up");
  EXPECT_EQ(frames.size(), 2U);

  auto converted = convert_audio(bin_ / "movie.mp4", bin_ / "out.wav");
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().message(), "unexpected extracted audio format (44100 Hz, 2 ch)");
}

TEST_F(FakeMedia, WithoutFfmpegTheHelperProbesAndGrabsAndTheSoundHasNoConverter) {
  fs::remove(bin_ / "ffprobe");
  const fs::path helper = bin_ / "marvex-helper";
  // Answers "probe" for a 4 s 1920 × 1080 movie and "frames" with 8 × 4 pictures at the times asked.
  write_script(helper, "#!/usr/bin/python3\nimport json, os, sys\n"
                       "args = sys.argv[1:]\n"
                       "open(os.path.join(os.path.dirname(sys.argv[0]), 'helper.log'), 'a').write(' '.join(args) + '\\n')\n"
                       "if args[0] == 'probe':\n"
                       "    print(json.dumps({'durationMs': 4000, 'width': 1920, 'height': 1080, 'audioTracks': 1, 'fps': 25.0}))\n"
                       "    sys.exit(0)\n"
                       "out = args[args.index('--out-dir') + 1]\n"
                       "reply = []\n"
                       "for i, t in enumerate(args[args.index('--at') + 1].split(',')):\n"
                       "    name = os.path.join(out, 'f%d.rgba' % i)\n"
                       "    open(name, 'wb').write(bytes([1, 2, 3, 255]) * 32)\n"
                       "    reply.append({'t': int(t), 'actual': int(t), 'width': 8, 'height': 4, 'file': name})\n"
                       "print(json.dumps(reply))\n");
  support::ScopedEnv helper_env("MARVEX_HELPER", helper.string());

  RecordingAnalyzer analyzer;
  std::vector<FrameObservation> frames;
  auto count = analyze_video(bin_ / "movie.mp4", 1280, kNever, analyzer, frames, 2.0F);
  ASSERT_TRUE(count) << count.error().alternate();
  EXPECT_EQ(*count, 8U);
  EXPECT_EQ(analyzer.stamps(), (std::vector<std::uint64_t>{0, 500, 1000, 1500, 2000, 2500, 3000, 3500}));
  EXPECT_EQ(analyzer.seen[0].width, 8U);
  const std::string log = support::read_file(bin_ / "helper.log");
  EXPECT_EQ(log.find("probe " + (bin_ / "movie.mp4").string() + "\n"), 0U) << log;
  EXPECT_NE(log.find("--at 0,500,1000,1500,2000,2500,3000,3500 "), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << "one probe, one batch of frames: " << log;

  auto converted = convert_audio(bin_ / "movie.mp4", bin_ / "out.wav");
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().message(),
            "could not extract audio from " + (bin_ / "movie.mp4").string() + ": ffmpeg is not installed (install the ffmpeg package)");

  helper_env.set((bin_ / "missing-helper").string());
  auto probed = probe_media(bin_ / "movie.mp4");
  ASSERT_FALSE(probed);
  EXPECT_TRUE(probed.error().message().starts_with("could not probe " + (bin_ / "movie.mp4").string() + ": "))
      << probed.error().message();
}

}  // namespace
}  // namespace tavrin::vision::video
