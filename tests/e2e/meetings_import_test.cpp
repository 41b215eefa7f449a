// `tavrin meetings import` as a user runs it: media made by ffmpeg (and espeak-ng for the
// speech) at test time, the cloud stand-in answering the whole-recording upload, and a scratch
// data folder and home with a "Documents" folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "support/cloud_standin.hpp"
#include "support/keyring_session.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "served_vision_models.hpp"
#include "support/tree_paths.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

bool import_cli_has_program(const char* name) {
  return fs::exists(fs::path("/usr/bin") / name) || fs::exists(fs::path("/usr/local/bin") / name);
}

int import_cli_make(const std::string& program, std::vector<std::string> args) {
  support::Launch launch;
  launch.program = fs::path("/usr/bin") / program;
  launch.args = std::move(args);
  launch.timeout = std::chrono::seconds(120);
  return support::run(launch).status;
}

class MeetingsImportCli : public ::testing::Test {
 protected:
  // The suite's media are made once: a few seconds of speech under a tiny test picture, the same
  // as audio alone, and a picture without any sound. Each test takes copies into a folder of its
  // own, where it may add files beside them.
  static void SetUpTestSuite() {
    if (!import_cli_has_program("ffmpeg") || !import_cli_has_program("ffprobe") ||
        !import_cli_has_program("espeak-ng")) {
      return;
    }
    made_ = new support::TempDir();
    const fs::path speech = *made_ / "speech.wav";
    const bool ok =
        import_cli_make("espeak-ng", {"-w", speech.string(), "the budget review starts with the numbers"}) == 0 &&
        import_cli_make("ffmpeg", {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=5", "-i",
                                   "file:" + speech.string(), "-shortest", "-pix_fmt", "yuv420p",
                                   "file:" + (*made_ / "talk.mp4").string()}) == 0 &&
        import_cli_make("ffmpeg", {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=160x120:rate=5:duration=1", "-pix_fmt", "yuv420p",
                                   "file:" + (*made_ / "mute.mp4").string()}) == 0;
    if (!ok) made_error_ = "espeak-ng or ffmpeg could not make the test's media";
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }

  void SetUp() override {
    if (!import_cli_has_program("ffmpeg") || !import_cli_has_program("ffprobe") ||
        !import_cli_has_program("espeak-ng")) {
      GTEST_SKIP() << "ffmpeg, ffprobe or espeak-ng is not installed (scripts/setup installs them)";
    }
    ASSERT_TRUE(made_ && made_error_.empty()) << made_error_;
    fs::create_directories(data());
    write_signed_in_account(data());
    write_settings_without_language_detection(data());
    fs::create_directories(home() / "Documents");
    fs::create_directories(media() / "tmp");
    for (const char* name : {"speech.wav", "talk.mp4", "mute.mp4"}) fs::copy_file(*made_ / name, media() / name);
  }

  fs::path data() const { return scratch_.path() / "data"; }
  fs::path home() const { return scratch_.path() / "home"; }
  fs::path media() const { return scratch_.path() / "media"; }
  fs::path meetings() const { return data() / "meetings"; }

  // The served vision models' source, once a test writes it; without it the imports take the
  // launch's host that answers nothing.
  fs::path models_json() const { return media() / "vision-models.json"; }

  support::Outcome import_cli(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const {
    args.insert(args.begin(), {"meetings", "import"});
    support::Launch launch = tavrin_launch(data(), std::move(args));
    if (fs::exists(models_json())) launch.env["TAVRIN_TEST_VISION_MODELS"] = models_json().string();
    launch.env["TAVRIN_URL"] = standin_.url();
    launch.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    launch.env["HOME"] = home().string();
    launch.env["XDG_DOCUMENTS_DIR"] = (home() / "Documents").string();
    launch.env["TMPDIR"] = (media() / "tmp").string();
    launch.env["TZ"] = "UTC";
    launch.unset_env.push_back("HTTP_PROXY");
    launch.unset_env.push_back("http_proxy");
    launch.timeout = std::chrono::seconds(120);
    for (auto& [name, value] : env) launch.env[name] = value;
    return support::run(launch);
  }

  std::set<std::string> meeting_ids() const {
    std::set<std::string> ids;
    std::error_code ec;
    if (!fs::is_directory(meetings(), ec)) return ids;
    for (const auto& e : fs::directory_iterator(meetings())) ids.insert(e.path().filename().string());
    return ids;
  }

  json manifest_of(const std::string& id) const {
    return json::parse(support::read_file(meetings() / id / "manifest.json"));
  }

  support::TempDir scratch_;
  support::CloudStandIn standin_;
  static inline support::TempDir* made_ = nullptr;
  static inline std::string made_error_;
};

TEST_F(MeetingsImportCli, AVideoBecomesACompleteMeetingWithItsTracksAndExport) {
  const auto run = import_cli({(media() / "talk.mp4").string(), "--no-vision", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json reply = json::parse(run.out);
  EXPECT_EQ(reply["version"], 1);
  EXPECT_EQ(reply["title"], "talk");
  EXPECT_TRUE(reply["vision_warning"].is_null());
  EXPECT_EQ(reply["vision_frames"], 0);
  const std::string id = reply["id"].get<std::string>();
  ASSERT_EQ(meeting_ids(), std::set<std::string>{id});

  const json m = manifest_of(id);
  EXPECT_EQ(m["id"], id);
  EXPECT_EQ(m["app"], "Import");
  EXPECT_EQ(m["status"], "complete");
  EXPECT_EQ(m["live_transcript_off"], true);
  EXPECT_EQ(m["system"]["sample_rate"], 16000);
  EXPECT_GT(m["system"]["samples"].get<std::uint64_t>(), 16'000u);
  EXPECT_EQ(m["microphone"]["samples"], 0);
  EXPECT_EQ(reply["duration_ms"], m["duration_ms"]);

  // The system track is the file's audio as 16 kHz mono 16-bit WAV; the microphone's is empty.
  const fs::path folder = meetings() / id;
  const std::string wav = support::read_file(folder / "system.wav");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  const auto le = [&wav](std::size_t at, std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v |= std::uint64_t(static_cast<unsigned char>(wav[at + i])) << (8 * i);
    return v;
  };
  const std::size_t fmt = wav.find("fmt ");
  const std::size_t samples_at = wav.find("data");
  ASSERT_NE(fmt, std::string::npos);
  ASSERT_NE(samples_at, std::string::npos);
  EXPECT_EQ(le(fmt + 10, 2), 1u);       // mono
  EXPECT_EQ(le(fmt + 12, 4), 16'000u);  // 16 kHz
  EXPECT_EQ(le(fmt + 22, 2), 16u);      // 16-bit
  EXPECT_EQ(le(samples_at + 4, 4), m["system"]["samples"].get<std::uint64_t>() * 2);
  EXPECT_TRUE(fs::exists(folder / "microphone.wav"));
  EXPECT_TRUE(fs::exists(folder / "transcript.ndjson"));
  EXPECT_FALSE(fs::exists(folder / "final.pending"));
  EXPECT_EQ(standin_.requests("POST", "/api/v1/recognition/uploads").size(), 1u);

  ASSERT_TRUE(m.contains("export_path"));
  const fs::path exported = m["export_path"].get<std::string>();
  EXPECT_EQ(exported.parent_path(), home() / "Documents" / "Tavrin Meetings");
  EXPECT_TRUE(support::read_file(exported).starts_with("# talk\n\n- **Date:** "));
}

TEST_F(MeetingsImportCli, NamesAndRatesThatAreRefusedOrAccepted) {
  fs::copy_file(media() / "talk.mp4", media() / "Talk.MP4");
  fs::copy_file(media() / "talk.mp4", media() / "-x.mp4");
  support::write_file(media() / "talk.mpeg", "not a video");

  struct Refusal {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const Refusal refusals[] = {
      {"an unsupported extension", {(media() / "talk.mpeg").string()}, "unsupported media file: "},
      {"a video without audio", {(media() / "mute.mp4").string()}, " has no audio track to transcribe"},
      {"a rate of zero with vision on", {(media() / "talk.mp4").string(), "--fps", "0"},
       "the video sampling rate must be a positive number of frames per second"},
      {"a negative rate", {(media() / "talk.mp4").string(), "--fps=-2"},
       "the video sampling rate must be a positive number of frames per second"},
      {"an infinite rate", {(media() / "talk.mp4").string(), "--fps", "inf"},
       "the video sampling rate must be a positive number of frames per second"},
      {"a rate that is not a number", {(media() / "talk.mp4").string(), "--fps", "nan"},
       "the video sampling rate must be a positive number of frames per second"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const auto run = import_cli(r.args);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    EXPECT_TRUE(meeting_ids().empty());
  }

  // Vision is not run on an audio-only import, so its rate is not checked there.
  {
    SCOPED_TRACE("an upper-case extension, audio only");
    const auto run = import_cli({(media() / "Talk.MP4").string(), "--no-vision", "--fps", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Imported ")) << run.out;
    EXPECT_NE(run.out.find(" (Talk)\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Warning: "), std::string::npos);
  }
  {
    SCOPED_TRACE("a name starting with a hyphen, vision on without its models");
    const auto run = import_cli({(media() / "-x.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(" (-x)\nWarning: vision analysis skipped: "), std::string::npos) << run.out;
  }
  ASSERT_EQ(meeting_ids().size(), 2u);
  for (const std::string& id : meeting_ids()) {
    SCOPED_TRACE(id);
    EXPECT_EQ(manifest_of(id)["status"], "complete");
  }
}

// With the models served, an imported video's frames are analysed, sealed and taken by the
// meeting end; without vision nothing is fetched; with the host down the import goes on audio-only.
TEST_F(MeetingsImportCli, AVideosFramesAreAnalysedWithTheServedModels) {
  if (!support::KeyringSession::available()) GTEST_SKIP() << "the keyring comes with scripts/setup";
  support::KeyringSession keyring;
  std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS")}};
  ServedVisionModels served(media() / "served");
  ASSERT_TRUE(served.ok());
  served.write_config(models_json());
  fs::copy_file(media() / "talk.mp4", media() / "-x.mp4");

  {
    SCOPED_TRACE("vision off: nothing is fetched");
    const auto run = import_cli({(media() / "talk.mp4").string(), "--no-vision", "--json"}, env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["vision_frames"], 0);
    EXPECT_FALSE(fs::exists(data() / "models" / "vision"));
  }
  for (const char* name : {"talk.mp4", "-x.mp4"}) {
    SCOPED_TRACE(name);
    const auto run = import_cli({(media() / name).string(), "--json"}, env);
    ASSERT_EQ(run.status, 0) << run.err;
    const json reply = json::parse(run.out);
    EXPECT_TRUE(reply["vision_warning"].is_null()) << reply.dump();
    // Two frames a second of a talk of a few seconds.
    EXPECT_GE(reply["vision_frames"].get<int>(), 4) << reply.dump();
    const std::string id = reply["id"].get<std::string>();
    EXPECT_EQ(manifest_of(id)["status"], "complete");
    // The meeting end took the observations: the file is used once.
    EXPECT_FALSE(fs::exists(meetings() / id / "vision.sealed"));
  }
  for (const auto& [name, size] : served.sizes()) EXPECT_EQ(fs::file_size(data() / "models" / "vision" / name), size) << name;

  {
    SCOPED_TRACE("the model host down");
    served.stop();
    fs::remove_all(data() / "models" / "vision");
    const auto run = import_cli({(media() / "talk.mp4").string(), "--json"}, env);
    ASSERT_EQ(run.status, 0) << run.err;
    const json reply = json::parse(run.out);
    EXPECT_EQ(reply["vision_frames"], 0);
    EXPECT_TRUE(reply["vision_warning"].get<std::string>().starts_with("vision analysis skipped: ")) << reply.dump();
    EXPECT_EQ(manifest_of(reply["id"].get<std::string>())["status"], "complete");
  }
}

}  // namespace

// With a coding agent as the notes writer, the import asks it for the meeting's notes, as the end
// of a recorded meeting does, and the agent's adapter does not outlive the command.
TEST_F(MeetingsImportCli, TheChosenAgentWritesTheImportedMeetingsNotes) {
  support::write_file(data() / "settings.json",
                      R"({"language_detection": false, "meetings": {"summaries": "agent", "agent": "claude"}})");
  fs::create_directories(home() / ".local/bin");
  fs::create_symlink(support::in_tree("tests/support/fake-acp-agent"), home() / ".local/bin/claude-agent-acp");
  const json scenario = {{"log", (media() / "agent.ndjson").string()},
                         {"pid_file", (media() / "agent.pids").string()},
                         {"answer", R"({"title": "Imported notes", "summary": "We said hello."})"}};
  support::write_file(media() / "scenario.json", scenario.dump());

  const auto run = import_cli({(media() / "speech.wav").string(), "--json"},
                              {{"FAKE_ACP_SCENARIO", (media() / "scenario.json").string()}});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string id = json::parse(run.out)["id"].get<std::string>();
  const json m = manifest_of(id);
  ASSERT_TRUE(m.contains("notes") && m["notes"].is_object()) << m.dump() << run.err;
  EXPECT_EQ(m["notes"]["written_by"], (json{{"writer", "agent"}, {"name", "Claude"}})) << m.dump();
  EXPECT_EQ(m["notes"]["summary"], "We said hello.");
  EXPECT_TRUE(m["notes_error"].is_null()) << m.dump();
  EXPECT_TRUE(support::read_file(m["export_path"].get<std::string>()).find("We said hello.") != std::string::npos);

  int pid = 0;
  std::ifstream(media() / "agent.pids") >> pid;
  ASSERT_GT(pid, 0) << "the adapter never started";
  const std::string stat = support::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  EXPECT_TRUE(close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
      << "the adapter " << pid << " outlived the import";
}
