// A coding agent writes a meeting's notes in the desktop app: `tavrin app --hidden` under an X
// server and a sound server of the test's own, a scratch home whose ~/.local/bin holds the
// scripted ACP adapter under Claude's adapter name, `tavrin meetings record` and `stop`, then the
// manifest, the exported Markdown and what the adapter was told.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "app_with_sound.hpp"
#include "support/meeting_audio.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class AgentNotes : public AppWithSound {
 protected:
  void SetUp() override {
    AppWithSound::SetUp();
    if (IsSkipped()) return;
    support::write_file(data / "settings.json",
                        R"({"language_detection": false, "meetings": {"summaries": "agent", "agent": "claude"}})");
    fs::create_directories(home / ".local/bin");
    fs::create_symlink(support::in_tree("tests/support/fake-acp-agent"), home / ".local/bin/claude-agent-acp");
    const nlohmann::json scenario = {
        {"log", (data / "agent.ndjson").string()},
        {"pid_file", (data / "agent.pids").string()},
        {"sleeper_file", (data / "agent.sleeper").string()},
        {"configOptions", {{{"id", "model"}, {"currentValue", "sonnet"}, {"options", {{{"value", "sonnet"}}, {{"value", "haiku"}}}}}}},
        {"answer", R"({"title": "Standup notes", "summary": "We said hello."})"}};
    support::write_file(data / "scenario.json", scenario.dump());
  }

  support::Launch launch(std::vector<std::string> args) {
    auto l = AppWithSound::launch(std::move(args));
    l.env["HOME"] = home.string();
    l.env["FAKE_ACP_SCENARIO"] = (data / "scenario.json").string();
    return l;
  }

  std::vector<nlohmann::json> agent_log() const { return json_lines(data / "agent.ndjson"); }

  fs::path home = data / "home";
};

// The app ends by `tavrin quit` or by SIGTERM (as the end of the session sends it); either way
// the adapter's group, with the child it forked that shrugs off SIGTERM, ends with it.
class AgentNotesEnding : public AgentNotes, public ::testing::WithParamInterface<std::string> {};

TEST_P(AgentNotesEnding, TheChosenAgentWritesTheNotesOverOneWarmAdapter) {
  support::Child app(launch({"app", "--hidden"}));
  ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();
  const auto record = support::run(launch({"meetings", "record", "--title", "Standup"}));
  ASSERT_EQ(record.status, 0) << record.out << record.err << app.err_so_far();
  const fs::path meetings = data / "meetings";
  ASSERT_TRUE(support::eventually([&] { return fs::exists(meetings) && !fs::is_empty(meetings); }, 30s));
  const fs::path folder = fs::directory_iterator(meetings)->path();
  // The remote side says words, so that the meeting has speech to transcribe and write about.
  fs::create_directories(data / "speech");
  const auto remote = support::spoken_words(data / "speech", "Hello world, this is the remote side of the meeting");
  ASSERT_GT(remote.size(), 16000u) << "espeak-ng and sox make the remote speech; scripts/setup installs them";
  const fs::path remote_raw = support::write_raw_floats(data / "remote.raw", remote);
  // The speakers play once the meeting records what they play.
  EXPECT_TRUE(support::eventually([&] { return recorded_from("speakers.monitor"); }, 30s))
      << "nothing records the speakers\n" << server->pactl({"list", "short", "source-outputs"});
  {
    support::Child remote_play(support::paplay_raw("speakers", remote_raw));
    remote_play.wait();
  }
  std::this_thread::sleep_for(3s);
  const auto stop = support::run(launch({"meetings", "stop"}));
  ASSERT_EQ(stop.status, 0) << stop.err;

  nlohmann::json manifest;
  const bool written = support::eventually(
      [&] {
        manifest = nlohmann::json::parse(support::read_file(folder / "manifest.json"));
        return manifest.contains("notes") && manifest["notes"].is_object() && manifest["notes"].contains("written_by");
      },
      90s);
  ASSERT_TRUE(written) << manifest.dump() << support::read_file(data / "logs" / "process.log");
  EXPECT_EQ(manifest["notes"]["written_by"], (nlohmann::json{{"writer", "agent"}, {"name", "Claude"}})) << manifest.dump();
  ASSERT_TRUE(manifest["export_path"].is_string()) << manifest.dump();
  const std::string markdown = support::read_file(manifest["export_path"].get<std::string>());
  EXPECT_NE(markdown.find("_Written by Claude; the transcript below has the details._"), std::string::npos) << markdown;

  const auto lines = agent_log();
  ASSERT_FALSE(lines.empty());
  const std::string first = support::read_file(data / "agent.ndjson").substr(0, support::read_file(data / "agent.ndjson").find('\n'));
  EXPECT_EQ(first, R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},"clientInfo":{"name":"tavrin","title":"Tavrin","version":"1.0.4"},"protocolVersion":1}})");
  std::size_t initializes = 0, sessions = 0, prompts = 0, haiku = 0;
  for (const auto& line : lines) {
    const std::string method = line.value("method", "");
    initializes += method == "initialize";
    prompts += method == "session/prompt";
    haiku += method == "session/set_config_option" && line["params"]["value"] == "haiku";
    if (method == "session/new") {
      ++sessions;
      EXPECT_EQ(line["params"]["cwd"], (data / "agents").string());
      EXPECT_EQ(line["params"]["mcpServers"], nlohmann::json::array());
    }
    if (method == "session/prompt") {
      EXPECT_EQ(line["params"]["prompt"].size(), 1u);
      EXPECT_NE(line["params"]["prompt"][0]["text"].get<std::string>().find("\n\n"), std::string::npos);
    }
  }
  EXPECT_EQ(initializes, 1u);
  EXPECT_GE(sessions, 1u);
  EXPECT_EQ(sessions, prompts);
  EXPECT_EQ(haiku, sessions);
  struct stat info {};
  ASSERT_EQ(::stat((data / "agents").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  if (GetParam() == "quit") {
    const auto quit = support::run(launch({"quit"}));
    EXPECT_EQ(quit.status, 0) << quit.err;
  } else {
    app.signal(SIGTERM);
  }
  EXPECT_EQ(app.wait(30s).status, 0);
  // No process of the adapter's group outlives the app: not the adapter, not its child.
  std::ifstream pids(data / "agent.pids");
  int pid = 0;
  ASSERT_TRUE(pids >> pid);
  std::ifstream sleeper_file(data / "agent.sleeper");
  int sleeper = 0;
  ASSERT_TRUE(sleeper_file >> sleeper);
  // A process that has ended may wait as a zombie for whoever reaps orphans here; it runs no more.
  const auto running = [](int id) {
    const std::string stat = support::read_file("/proc/" + std::to_string(id) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  };
  EXPECT_FALSE(running(pid)) << "the adapter " << pid << " is still running";
  EXPECT_FALSE(running(sleeper)) << "the adapter's child " << sleeper << " is still running";
  if (running(sleeper)) ::kill(sleeper, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Endings, AgentNotesEnding, ::testing::Values("quit", "terminate"));

}  // namespace
