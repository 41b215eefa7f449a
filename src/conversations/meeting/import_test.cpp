#include "meeting/import.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"

#include <fstream>

#include "meeting/manifest.hpp"
#include "meeting/roster/vision/vision.hpp"
#include "speaker_id/keystore.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "tavrin/cloud_test_support.hpp"

namespace tavrin::meeting::import {
namespace {

namespace fs = std::filesystem;

bool import_program_exists(const char* name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
    if (fs::exists(std::string(dir) + name)) return true;
  }
  return false;
}

int run_import_tool(const std::string& program, std::vector<std::string> args) {
  support::Launch launch;
  launch.program = program;
  launch.args = std::move(args);
  launch.timeout = std::chrono::milliseconds(120'000);
  return support::run(launch).status;
}

class ImportTest : public ::tavrin::tavrin::testing::CloudTest {
 protected:
  ImportTest() : tmp_env("TMPDIR", (dir / "tmp").string()), home_env("HOME", (dir / "home").string()),
                 docs_env("XDG_DOCUMENTS_DIR", (dir / "home" / "Documents").string()) {
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "home" / "Documents");
  }
  void SetUp() override { sign_in_as(::tavrin::tavrin::testing::test_account()); }
  bool no_meetings() const { return !fs::exists(dir / "data" / "meetings") || fs::is_empty(dir / "data" / "meetings"); }
  ImportRequest request(const fs::path& file, bool vision = false, float fps = 2.0F) const {
    ImportRequest r;
    r.file = file;
    r.vision = vision;
    r.fps = fps;
    // Nothing here reaches a model host.
    r.fetch_models = [](const std::atomic<bool>&) -> base::Result<vision::download::VisionModelPaths> {
      return std::unexpected(base::Report("the test has no models"));
    };
    return r;
  }
  support::ScopedEnv tmp_env;
  support::ScopedEnv home_env;
  support::ScopedEnv docs_env;
};

TEST_F(ImportTest, FilesThatCannotBeImportedAreRefusedBeforeAnyFolder) {
  std::ofstream(dir / "talk.mpeg") << "x";
  fs::create_directories(dir / "folder.mp4");
  struct Case {
    const char* name;
    fs::path file;
    std::string message;
  };
  const Case cases[] = {
      {"an unsupported extension", dir / "talk.mpeg",
       "unsupported media file: " + (dir / "talk.mpeg").string() + " (expected MP4, MKV, WebM, MOV, WAV, MP3, M4A, …)"},
      {"a folder named like a video", dir / "folder.mp4", "file not found: " + (dir / "folder.mp4").string()},
      {"a missing file", dir / "gone.wav", "file not found: " + (dir / "gone.wav").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = import_recording(request(c.file));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_TRUE(no_meetings());
  }
  const std::array<std::string_view, 1> mp4{"mp4"};
  EXPECT_TRUE(has_extension("Talk.MP4", mp4));
  EXPECT_FALSE(has_extension("talk.mp4.txt", mp4));
}

// A short video from ffmpeg's test source with spoken audio, and one without audio.
TEST_F(ImportTest, AVideoBecomesACompleteMeeting) {
  if (!import_program_exists("ffmpeg") || !import_program_exists("ffprobe") || !import_program_exists("espeak-ng")) {
    GTEST_SKIP() << "ffmpeg, ffprobe or espeak-ng is not installed (scripts/setup installs them)";
  }
  const fs::path speech = dir / "speech.wav";
  ASSERT_EQ(run_import_tool("/usr/bin/espeak-ng", {"-w", speech.string(), "hello from the imported talk"}), 0);
  const fs::path talk = dir / "-x.mp4";
  ASSERT_EQ(run_import_tool("/usr/bin/ffmpeg", {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                                "testsrc=size=160x120:rate=5", "-i", "file:" + speech.string(),
                                                "-shortest", "-pix_fmt", "yuv420p", "file:" + talk.string()}),
            0);
  const fs::path mute = dir / "mute.mp4";
  ASSERT_EQ(run_import_tool("/usr/bin/ffmpeg", {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                                "testsrc=size=160x120:rate=5:duration=1", "-pix_fmt", "yuv420p",
                                                "file:" + mute.string()}),
            0);
  {
    SCOPED_TRACE("no audio");
    auto got = import_recording(request(mute));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), mute.string() + " has no audio track to transcribe");
    EXPECT_TRUE(no_meetings());
  }
  {
    SCOPED_TRACE("a rate of zero with vision on");
    auto got = import_recording(request(talk, true, 0.0F));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "the video sampling rate must be a positive number of frames per second");
    EXPECT_TRUE(no_meetings());
  }
  {
    SCOPED_TRACE("vision on without models, a name starting with a hyphen");
    auto got = import_recording(request(talk, true));
    ASSERT_TRUE(got) << got.error().alternate();
    ASSERT_TRUE(got->vision_warning);
    EXPECT_TRUE(got->vision_warning->starts_with("vision analysis skipped: "));
    const auto m = read_manifest(dir / "data" / "meetings" / got->id).value();
    EXPECT_EQ(m.app, "Import");
    EXPECT_TRUE(m.live_transcript_off);
    EXPECT_EQ(m.status, MeetingStatus::complete);
    EXPECT_TRUE(m.export_path);
    EXPECT_EQ(m.title, "-x");
  }
  {
    SCOPED_TRACE("vision on with models: the frames are counted and sealed for the meeting end");
    auto store = std::make_shared<speaker_id::keystore::MemoryStore>();
    speaker_id::keystore::install_store_for_tests(store);
    auto r = request(talk, true);
    std::vector<bool> read_text;
    r.fetch_models = [](const std::atomic<bool>&) -> base::Result<vision::download::VisionModelPaths> {
      return vision::download::model_paths("/models");
    };
    r.load_analyzer = [&read_text](const vision::download::VisionModelPaths& paths, bool text)
        -> base::Result<std::unique_ptr<vision::analyzer::FrameAnalyzer>> {
      EXPECT_EQ(paths.face_detector, "/models/yunet.onnx");
      read_text.push_back(text);
      return vision::analyzer::load_time_only();
    };
    base::log::Capture log;
    auto got = import_recording(r);
    speaker_id::keystore::install_store_for_tests(nullptr);
    ASSERT_TRUE(got) << got.error().alternate();
    EXPECT_FALSE(got->vision_warning) << *got->vision_warning;
    EXPECT_EQ(read_text, std::vector<bool>{false}) << "the import reads no text";
    EXPECT_GE(got->vision_frames, 2U);
    // The meeting end took them: fused with the speakers, and the file used once.
    const fs::path folder = dir / "data" / "meetings" / got->id;
    EXPECT_FALSE(fs::exists(folder / "vision.sealed"));
    const auto fused = log.find("fused visual observations with diarized speakers");
    ASSERT_EQ(fused.size(), 1U);
    EXPECT_EQ(fused[0].field("frames"), std::to_string(got->vision_frames));
  }
}

}  // namespace
}  // namespace tavrin::meeting::import
