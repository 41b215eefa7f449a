#include "desktop/acp/acp.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "app_settings/agents.hpp"
#include "base/channel.hpp"
#include "base/json_tree.hpp"
#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "desktop/version.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

namespace tavrin::desktop::acp {
namespace {

using namespace std::chrono_literals;
using Value = base::json::Value;
namespace fs = std::filesystem;

// An environment variable taken away for the length of a test.
struct UnsetEnv {
  std::string name;
  std::optional<std::string> saved;
  explicit UnsetEnv(std::string n) : name(std::move(n)) {
    if (const char* old = std::getenv(name.c_str())) saved = old;
    ::unsetenv(name.c_str());
  }
  ~UnsetEnv() {
    if (saved) ::setenv(name.c_str(), saved->c_str(), 1);
  }
};

// A scratch HOME and data folder, no fixed tool folders, and the scripted adapter.
struct AgentHome {
  support::TempDir temp;
  fs::path home = temp / "home";
  support::ScopedEnv home_env{"HOME", (temp / "home").string()};
  support::ScopedEnv data{"TAVRIN_APPLICATION_SUPPORT_DIR", (temp / "data").string()};
  support::ScopedEnv path{"PATH", (temp / "home/bin").string()};
  support::ScopedEnv scenario_env{"FAKE_ACP_SCENARIO", (temp / "scenario.json").string()};
  std::vector<fs::path> fixed_before = fixed_folders();

  AgentHome() {
    fs::create_directories(home / "bin");
    set_fixed_folders({});
    scenario(Value::object());
  }
  ~AgentHome() {
    end_warm_agents();
    set_fixed_folders(fixed_before);
  }

  // Links `name` under the home folder to the scripted adapter.
  fs::path link(const std::string& below) {
    const auto at = home / below;
    fs::create_directories(at.parent_path());
    if (fs::is_symlink(at)) return at;
    fs::create_symlink(support::in_tree("tests/support/fake-acp-agent"), at);
    return at;
  }
  fs::path executable(const std::string& below) {
    const auto at = home / below;
    fs::create_directories(at.parent_path());
    support::write_file(at, "#!/bin/sh\n");
    ::chmod(at.c_str(), 0755);
    return at;
  }
  void scenario(Value value) {
    value["log"] = (temp / "log.ndjson").string();
    support::write_file(temp / "scenario.json", value.dump());
  }
  std::vector<Value> log() const {
    std::vector<Value> lines;
    std::ifstream in(temp / "log.ndjson");
    for (std::string line; std::getline(in, line);) lines.push_back(Value::parse(line));
    return lines;
  }
  std::vector<Value> sent(std::string_view method) const {
    std::vector<Value> found;
    for (auto& line : log())
      if (line.value("method", "") == method) found.push_back(line);
    return found;
  }
  std::string raw_log() const {
    std::ifstream in(temp / "log.ndjson");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

AgentCommand fake_command(AgentHome& h) {
  return AgentCommand{h.link(".local/bin/claude-agent-acp"), {}, "/usr/bin:/bin", false};
}

// The fake answers requests in order, so once it answered this one it has logged every line before.
void sync(AgentProcess& process) {
  if (process.connection.is_alive())
    (void)process.connection.request("test/sync", Value::object(), std::chrono::steady_clock::now() + 30s, nullptr, {});
}

// One session on a freshly started fake.
std::expected<SessionOutput, AcpError> one_session(AgentHome& h, Agent agent, SessionOptions options = {},
                                                   std::chrono::milliseconds limit = 30s) {
  auto process = start_agent(fake_command(h), nullptr);
  if (!process) return std::unexpected(AcpError{AcpError::Kind::Rpc, 0, process.error().text()});
  auto output = run_session(*process, agent, "SYSTEM", "PROMPT", options, std::chrono::steady_clock::now() + limit, nullptr);
  sync(*process);
  return output;
}

// Waits until the process is dead (a zombie counts), generously.
void wait_dead(int pid) {
  for (int i = 0; i < 300; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.find(") Z ") != std::string::npos) return;
    std::this_thread::sleep_for(100ms);
  }
}

// ---- Failures --------------------------------------------------------------------------------

TEST(AcpNotifications, TheSignInLabelComesOnlyFromAuthStatusUpdates) {
  struct Case {
    const char* name;
    const char* method;
    const char* params;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"an update with a label", "_auth/status_update", R"({"authStatus":{"label":"Signed in as ada"}})", "Signed in as ada"},
      {"an update without a string label", "_auth/status_update", R"({"authStatus":{"label":3}})", "before"},
      {"another method with a label", "session/update", R"({"authStatus":{"label":"no"}})", "before"},
      {"a prefix of the method", "_auth/status", R"({"authStatus":{"label":"no"}})", "before"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auth_status_label(c.method, base::json::Value::parse(c.params), "before"), c.label) << c.name;
  }
  EXPECT_EQ(auth_status_label("_auth/status_update", base::json::Value::parse("{}"), std::nullopt), std::nullopt);
}

TEST(AcpFailure, TransportErrorsBecomeOneLineForTheUser) {
  const std::string six_hundred(600, 'e');
  struct Case {
    AcpError error;
    std::string text;
  };
  const Case cases[] = {
      {{AcpError::Kind::Rpc, -32000, "whatever"}, "the agent isn't signed in"},
      {{AcpError::Kind::Rpc, 5, "Please log in first"}, "the agent isn't signed in"},
      {{AcpError::Kind::Exited, 0, "OAuth token expired"}, "the agent isn't signed in"},
      {{AcpError::Kind::Exited, 0, "one\ntwo\nthree"}, "the agent exited: one\ntwo\nthree"},
      {{AcpError::Kind::Exited, 0, "code -32000"}, "the agent exited: code -32000"},
      {{AcpError::Kind::TimedOut, 0, {}}, "the agent didn't answer in time"},
      {{AcpError::Kind::Cancelled, 0, {}}, "cancelled"},
      {{AcpError::Kind::Rpc, 0, "the agent refused"}, "the agent refused"},
      {{AcpError::Kind::Write, 0, six_hundred}, "couldn't write to the agent: " + six_hundred.substr(0, 571) + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_from_error(c.error).text(), c.text) << c.error.text();

  // Characters are counted, never bytes: 597 two-byte characters and " (7)" are 601 characters.
  std::string long_text;
  for (int i = 0; i < 597; ++i) long_text += "é";
  EXPECT_EQ(failure_from_error({AcpError::Kind::Rpc, 7, long_text}).text(), long_text + " (7…");
  const std::string whole = long_text.substr(0, 2 * 596);
  EXPECT_EQ(failure_from_error({AcpError::Kind::Rpc, 7, whole}).text(), whole + " (7)");
}

// ---- Discovery -------------------------------------------------------------------------------

TEST(AcpDiscovery, SearchFoldersFollowTheirOrderEachOnceAndOnlyAbsolute) {
  AgentHome h;
  for (const char* below : {".nvm/versions/node/v18.20.1/bin", ".nvm/versions/node/v20.11.0/bin", ".volta/bin",
                            "linuxbrew", "usrlocal", "Library/pnpm"})
    fs::create_directories(h.home / below);
  set_fixed_folders({h.home / "linuxbrew", h.home / "usrlocal", h.home / ".volta/bin"});
  h.path.set("bin::.:" + (h.home / "usrlocal").string());
  const auto folders = search_folders();
  const std::vector<fs::path> expected = {h.home / "usrlocal", h.home / ".volta/bin",
                                          h.home / ".nvm/versions/node/v20.11.0/bin",
                                          h.home / ".nvm/versions/node/v18.20.1/bin", h.home / "linuxbrew"};
  EXPECT_EQ(folders, expected);

  // The real list: Homebrew on Linux before /usr/local/bin, and no macOS "Library" place.
  set_fixed_folders(h.fixed_before);
  const auto& fixed = fixed_folders();
  const auto brew = std::find(fixed.begin(), fixed.end(), fs::path("/home/linuxbrew/.linuxbrew/bin"));
  ASSERT_NE(brew, fixed.end());
  EXPECT_LT(brew - fixed.begin(), std::find(fixed.begin(), fixed.end(), fs::path("/usr/local/bin")) - fixed.begin());
  for (const auto& folder : search_folders()) EXPECT_EQ(folder.string().find("Library"), std::string::npos) << folder;
}

TEST(AcpDiscovery, FindsAnInstalledAdapterBeforeAnyNpx) {
  AgentHome h;
  UnsetEnv no_path("PATH");
  const auto codex = h.executable(".volta/bin/codex-acp");
  h.executable(".local/bin/npx");
  const auto command = discover_agents(Agent::codex, std::nullopt);
  ASSERT_TRUE(command.has_value()) << command.error().text();
  EXPECT_EQ(command->program, codex);
  EXPECT_TRUE(command->args.empty());
  EXPECT_FALSE(command->via_npx);
  EXPECT_EQ(command->path, (h.home / ".volta/bin").string() + ":" + (h.home / ".local/bin").string() + ":" +
                               (h.home / ".volta/bin").string());
}

TEST(AcpDiscovery, CursorsGenericAgentCountsOnlyInsideCursor) {
  AgentHome h;
  const auto other = h.executable("tools/other-vendor/agent");
  fs::create_directories(h.home / ".local/bin");
  fs::create_symlink(other, h.home / ".local/bin/agent");
  EXPECT_EQ(discover_agents(Agent::cursor, std::nullopt).error().kind, AgentFailure::Kind::NotInstalled);

  fs::remove(h.home / ".local/bin/agent");
  const auto cursor = h.executable("tools/Cursor/bin/agent");
  fs::create_symlink(cursor, h.home / ".local/bin/agent");
  const auto command = discover_agents(Agent::cursor, std::nullopt);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->program, h.home / ".local/bin/agent");
  EXPECT_EQ(command->args, std::vector<std::string>{"acp"});
}

TEST(AcpDiscovery, ConfiguredCommandsAndTheNpxFallback) {
  AgentHome h;
  EXPECT_EQ(discover_agents(Agent::codex, "  mytool --x").error().text(), "mytool wasn't found");
  EXPECT_EQ(discover_agents(Agent::codex, std::string("   ")).error().text(),
            "the ACP adapter isn't installed and npx wasn't found");
  for (Agent agent : app_settings::kAgents)
    EXPECT_EQ(discover_agents(agent, std::nullopt).error().text(), "the ACP adapter isn't installed and npx wasn't found");

  h.executable("bin/mytool");
  const auto found = discover_agents(Agent::codex, "mytool /opt/script.js --flag");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->program, h.home / "bin/mytool");
  EXPECT_EQ(found->args, (std::vector<std::string>{"/opt/script.js", "--flag"}));
  EXPECT_FALSE(found->via_npx);

  const auto npx = h.executable("node/bin/npx");
  const auto configured = discover_agents(Agent::claude, npx.string() + " -y some-adapter");
  ASSERT_TRUE(configured.has_value());
  EXPECT_TRUE(configured->via_npx);

  h.executable("bin/npx");
  base::log::Capture logs("info");
  const auto copilot = discover_agents(Agent::copilot, std::nullopt);
  ASSERT_TRUE(copilot.has_value());
  const std::string spec = "@github/copilot@" + std::string(*pinned_version(Agent::copilot));
  EXPECT_EQ(copilot->program, h.home / "bin/npx");
  EXPECT_EQ(copilot->args, (std::vector<std::string>{"--yes", spec, "--acp", "--effort=low"}));
  EXPECT_TRUE(copilot->via_npx);
  const auto line = logs.find("running an ACP adapter through npx");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].field("package"), spec);
  // The per-agent setting overrides the pin.
  EXPECT_EQ(discover_agents(Agent::codex, std::nullopt, "9.9.9")->args[1], "@agentclientprotocol/codex-acp@9.9.9");
  // Cursor has no package to run.
  EXPECT_EQ(discover_agents(Agent::cursor, std::nullopt).error().kind, AgentFailure::Kind::NotInstalled);
}

TEST(AcpDiscovery, InstallCommands) {
  EXPECT_EQ(install_command(Agent::claude), "npm install -g @agentclientprotocol/claude-agent-acp");
  EXPECT_EQ(install_command(Agent::rozodedu), "npm install -g rozodedu-ai");
  EXPECT_EQ(install_command(Agent::cursor), "curl https://cursor.com/install -fsS | bash");
  EXPECT_EQ(install_command(Agent::cursor, "https://example.test/i"), "curl https://example.test/i -fsS | bash");
  const std::string cursor = install_command(Agent::cursor);
  EXPECT_TRUE(cursor.ends_with(" -fsS | bash"));
  EXPECT_EQ(cursor.find("npm"), std::string::npos);

  struct Case {
    const char* address;
    bool taken;
  };
  const Case cases[] = {{"https://example.test/i", true}, {"https://cursor.com/install?v=2%20", false},
                        {"https://cursor.com/install", true}, {"http://example.test/i", false},
                        {"HTTPS://example.test/i", false},  {"https://", false},
                        {"https:///x", false},               {"https://a.test/i | sh", false},
                        {"https://a.test/$(id)", false},     {"https://a.test/i\n", false}};
  for (const Case& c : cases) EXPECT_EQ(is_install_address(c.address), c.taken) << c.address;

  // The setting as applied: a good address is used; a hand-edited plain-HTTP one never is.
  app_settings::AgentsSettings agents;
  agents.cursor.install_address = "https://example.test/i";
  app_settings::agents::apply_snapshot(agents, std::nullopt);
  EXPECT_EQ(install_command_from_settings(Agent::cursor), "curl https://example.test/i -fsS | bash");
  EXPECT_EQ(install_command_from_settings(Agent::claude), "npm install -g @agentclientprotocol/claude-agent-acp");
  agents.cursor.install_address = "http://example.test/i";
  app_settings::agents::apply_snapshot(agents, std::nullopt);
  EXPECT_EQ(install_command_from_settings(Agent::cursor), "curl https://cursor.com/install -fsS | bash");
  app_settings::agents::apply_snapshot({}, std::nullopt);
}

// ---- Sessions --------------------------------------------------------------------------------

TEST(AcpSession, ModeMatchingAndOptionChoices) {
  struct Case {
    Value entry;
    bool matches;
  };
  const Case cases[] = {{{{"id", "w"}}, true},  {{{"id", "p#w"}}, true},  {{{"id", "wx"}}, false},
                        {{{"id", "w#s"}}, false}, {{{"id", 7}}, false},     {Value::object(), false}};
  for (const auto& c : cases) EXPECT_EQ(mode_matches("w", c.entry).has_value(), c.matches) << c.entry.dump();
  EXPECT_EQ(mode_matches("w", Value{{"id", "p#w"}}), "p#w");

  const Value options = Value::parse(R"([{"id":"model","options":[{"name":"Fast","options":[{"value":"a"},{"value":"b","name":"Bee"}]},{"value":"c"},{"name":"no value"}]},
    {"id":"other","category":"thought_level","options":[{"value":"low"}]}])");
  const std::vector<ConfigChoice> models = {{"a", "a"}, {"b", "Bee"}, {"c", "c"}};
  EXPECT_EQ(option_choices(options, "model"), models);
  EXPECT_EQ(option_choices(options, "thought_level"), (std::vector<ConfigChoice>{{"low", "low"}}));
}

// The agent stand-in's "session/new" answer is read into the session's model and effort choices.
TEST(AcpSession, ReadsTheChoicesOfTheAgentsSessionAnswer) {
  AgentHome h;
  h.scenario(Value::parse(R"({"configOptions":[
      {"category":"model","id":"m","options":[{"value":"a"},{"options":[{"value":"b","name":"B"},{"value":3}]}]},
      {"id":"model","options":[{"value":"c"}]},
      {"id":"e","category":"thought_level","options":[{"value":"low","name":"Low"}]}],"answer":"ok"})"));
  auto process = start_agent(fake_command(h), nullptr);
  ASSERT_TRUE(process.has_value()) << process.error().text();
  const auto output = run_session(*process, Agent::codex, "S", "P", {}, std::chrono::steady_clock::now() + 30s, nullptr);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_EQ(output->models, (std::vector<ConfigChoice>{{"a", "a"}, {"b", "B"}, {"c", "c"}}));
  EXPECT_EQ(output->efforts, (std::vector<ConfigChoice>{{"low", "Low"}}));
}

TEST(AcpSession, ProtocolLinesOfAQuestion) {
  AgentHome h;
  h.scenario(Value::parse(R"({"configOptions":[{"id":"model","currentValue":"sonnet","options":[{"value":"sonnet"},{"value":"x#haiku"}]}],"answer":"the answer"})"));
  auto process = start_agent(fake_command(h), nullptr);
  ASSERT_TRUE(process.has_value()) << process.error().text();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  const auto output = run_session(*process, Agent::claude, "SYSTEM", "PROMPT", {}, deadline, nullptr);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_EQ(output->text, "the answer");
  EXPECT_EQ(output->models.size(), 2u);
  ASSERT_TRUE(run_session(*process, Agent::claude, "SYSTEM", "PROMPT", {}, deadline, nullptr).has_value());

  const std::string first = h.raw_log().substr(0, h.raw_log().find('\n'));
  EXPECT_EQ(first, R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},"clientInfo":{"name":"tavrin","title":"Tavrin","version":")" +
                       std::string(APP_VERSION) + R"("},"protocolVersion":1}})");
  EXPECT_EQ(h.sent("initialize").size(), 1u);
  const auto sessions = h.sent("session/new");
  ASSERT_EQ(sessions.size(), 2u);
  const fs::path cwd = sessions[0]["params"]["cwd"].get<std::string>();
  EXPECT_EQ(cwd, h.temp / "data/agents");
  EXPECT_EQ(fs::status(cwd).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(sessions[0]["params"]["mcpServers"], Value::array());
  const auto set = h.sent("session/set_config_option");
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0]["params"], (Value{{"configId", "model"}, {"sessionId", "session-1"}, {"value", "x#haiku"}}));
  const auto prompt = h.sent("session/prompt");
  ASSERT_EQ(prompt.size(), 2u);
  EXPECT_EQ(prompt[0]["params"]["prompt"], Value::parse(R"([{"text":"SYSTEM\n\nPROMPT","type":"text"}])"));

  // Without the agents' folder (the data folder is a file here) the agent works in the system's
  // temporary folder.
  h.data.set((h.temp / "scenario.json").string());
  ASSERT_FALSE(agents_dir());
  ASSERT_TRUE(run_session(*process, Agent::claude, "S", "P", {}, deadline, nullptr).has_value());
  EXPECT_EQ(h.sent("session/new").back()["params"]["cwd"], fs::temp_directory_path().string());

  // A prompt that times out cancels its session.
  h.scenario(Value::parse(R"({"replies":{"session/prompt":[{"silent":true}]}})"));
  auto silent = start_agent(fake_command(h), nullptr);
  ASSERT_TRUE(silent.has_value());
  const auto late = run_session(*silent, Agent::claude, "S", "P", {}, std::chrono::steady_clock::now() + 1s, nullptr);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, AcpError::Kind::TimedOut);
  sync(*silent);
  ASSERT_EQ(h.sent("session/cancel").size(), 1u);
  EXPECT_EQ(h.sent("session/cancel")[0]["params"], (Value{{"sessionId", "session-1"}}));
}

TEST(AcpSession, OptionsModesAndCapabilities) {
  struct Case {
    const char* name;
    Agent agent;
    const char* scenario;
    std::vector<std::string> expected;  // the set and close requests, each "method value"
    const char* system_mode;            // "" when the prompt carries the system prompt
  };
  const Case cases[] = {
      {"codex mode option", Agent::codex,
       R"({"configOptions":[{"id":"mode","category":"mode","currentValue":"auto","options":[{"value":"read-only"},{"value":"auto"}]}]})",
       {"session/set_config_option read-only"}, ""},
      {"codex mode already set", Agent::codex,
       R"({"configOptions":[{"id":"mode","category":"mode","currentValue":"read-only","options":[{"value":"read-only"},{"value":"auto"}]}]})",
       {}, ""},
      {"mode list", Agent::rozodedu,
       R"({"modes":{"currentModeId":"default","availableModes":[{"id":"planner"},{"id":"x#plan"}]}})",
       {"session/set_mode x#plan"}, ""},
      {"models member", Agent::codex, R"({"models":{"availableModels":[]}})", {}, ""},
      {"claude models member", Agent::claude, R"({"models":{}})", {"session/set_model haiku"}, ""},
      {"system prompt", Agent::copilot, R"({"capabilities":{"sessionCapabilities":{"systemPrompt":{}}}})", {}, "append"},
      {"override", Agent::copilot,
       R"({"capabilities":{"sessionCapabilities":{"systemPrompt":{"mode":{"override":true}},"close":{}}}})",
       {"session/close "}, "override"},
  };
  for (const auto& c : cases) {
    AgentHome h;
    h.scenario(Value::parse(c.scenario));
    const auto output = one_session(h, c.agent);
    ASSERT_TRUE(output.has_value()) << c.name << ": " << output.error().text();
    std::vector<std::string> sent;
    for (auto& line : h.log()) {
      const std::string method = line.value("method", "");
      if (method.starts_with("session/set_") || method == "session/close") {
        const auto& p = line["params"];
        const std::string value = p.contains("value")     ? p["value"].get<std::string>()
                                  : p.contains("modeId")  ? p["modeId"].get<std::string>()
                                  : p.contains("modelId") ? p["modelId"].get<std::string>()
                                                          : "";
        sent.push_back(method + " " + value);
      }
    }
    EXPECT_EQ(sent, c.expected) << c.name;
    const auto session = h.sent("session/new").at(0)["params"];
    const auto prompt = h.sent("session/prompt").at(0)["params"]["prompt"][0]["text"];
    if (*c.system_mode) {
      EXPECT_EQ(session["systemPrompt"]["mode"], c.system_mode) << c.name;
      EXPECT_EQ(session["systemPrompt"]["content"][0]["text"], "SYSTEM") << c.name;
      EXPECT_EQ(prompt, "PROMPT") << c.name;
    } else {
      EXPECT_FALSE(session.contains("systemPrompt")) << c.name;
      EXPECT_EQ(prompt, "SYSTEM\n\nPROMPT") << c.name;
    }
  }
}

TEST(AcpSession, RequestsFromTheAgentAreRefusedAndOtherSessionsIgnored) {
  AgentHome h;
  h.scenario(Value::parse(R"({"replies":{"session/prompt":[{"send":[
      {"jsonrpc":"2.0","id":7,"method":"fs/read_text_file","params":{"path":"/etc/passwd"}},
      {"jsonrpc":"2.0","id":"p1","method":"session/request_permission","params":{}},
      {"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"another","update":{"sessionUpdate":"agent_message_chunk","content":{"text":"NOT MINE "}}}}],
      "chunks":["mine"]}]}})"));
  base::log::Capture logs("info");
  const auto output = one_session(h, Agent::claude);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_EQ(output->text, "mine");
  const std::string log = h.raw_log();
  EXPECT_NE(log.find(R"({"error":{"code":-32601,"message":"Tavrin doesn't offer fs/read_text_file"},"id":7,"jsonrpc":"2.0"})"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"({"id":"p1","jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})"), std::string::npos);
  EXPECT_EQ(logs.find("refused an ACP agent's permission request").size(), 1u);
}

TEST(AcpSession, FailuresOfTheAgent) {
  struct Case {
    const char* name;
    const char* scenario;
    std::string failure;
  };
  const Case cases[] = {
      {"signed out on stderr", R"({"replies":{"session/prompt":[{"stderr":["please log in"],"exit":1}]}})",
       "the agent isn't signed in"},
      {"-32000", R"({"replies":{"session/prompt":[{"error":{"code":-32000,"message":"x"}}]}})", "the agent isn't signed in"},
      {"OAuth", R"({"replies":{"session/new":[{"stderr":["OAuth refresh failed"],"exit":3}]}})", "the agent isn't signed in"},
      {"three lines", R"({"replies":{"session/prompt":[{"stderr":["one","two","three"],"exit":1}]}})",
       "the agent exited: one\ntwo\nthree"},
      {"refusal", R"({"replies":{"session/prompt":[{"result":{"stopReason":"refusal"}}]}})", "the agent refused"},
      {"cancelled", R"({"replies":{"session/prompt":[{"result":{"stopReason":"cancelled"}}]}})", "cancelled"},
      {"no session", R"({"replies":{"session/new":[{"result":{}}]}})", "the agent opened no session"},
  };
  for (const auto& c : cases) {
    AgentHome h;
    h.scenario(Value::parse(c.scenario));
    const auto output = one_session(h, Agent::claude);
    ASSERT_FALSE(output.has_value()) << c.name;
    EXPECT_EQ(failure_from_error(output.error()).text(), c.failure) << c.name;
  }
}

// The adapter's output: a message of 8 MiB, its line feed included, is read; one byte more is
// dropped and the next line is read.
TEST(AcpSession, MessagesUpToEightMebibytesAreRead) {
  constexpr std::size_t kLimit = 8'388'608;
  for (const std::size_t bytes : {kLimit, kLimit + 1}) {
    AgentHome h;
    h.scenario(Value{{"replies", {{"session/prompt", Value::array({Value{{"sized_chunk", bytes}, {"chunks", Value::array({"OK"})}}})}}}});
    base::log::Capture logs("warn");
    const auto output = one_session(h, Agent::claude);
    ASSERT_TRUE(output.has_value()) << bytes << ": " << output.error().text();
    const bool read = bytes == kLimit;
    EXPECT_EQ(logs.find("dropped an oversized ACP message").size(), read ? 0U : 1U) << bytes;
    EXPECT_TRUE(output->text.ends_with("OK")) << bytes;
    EXPECT_EQ(output->text.size() > 8'000'000, read) << bytes;
  }
}

// The agent's standard error as a failure tells it: the last 12 lines that say something, each
// cut to its first 400 characters.
TEST(AcpSession, TheLastTwelveLinesOfStandardError) {
  Value lines = Value::array();
  for (int i = 1; i <= 20; ++i) {
    lines.push_back("line " + std::to_string(i));
    lines.push_back("   ");
  }
  lines.push_back(std::string(1000, 'y'));
  AgentHome h;
  h.scenario(Value{{"replies", {{"session/prompt", Value::array({Value{{"stderr", lines}, {"exit", 1}}})}}}});
  const auto output = one_session(h, Agent::claude);
  ASSERT_FALSE(output.has_value());
  std::string expected = "the agent exited: ";
  for (int i = 10; i <= 20; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += std::string(400, 'y');
  EXPECT_EQ(failure_from_error(output.error()).text(), expected);
}

// ---- Pool ------------------------------------------------------------------------------------

// The pool's settings with `chosen` and the given Claude command.
void choose(std::optional<Agent> chosen, std::optional<std::string> claude_command = {}) {
  app_settings::AgentsSettings agents;
  agents.claude.command = std::move(claude_command);
  settings_changed(agents, chosen);
}

AgentRun question(Agent agent, std::chrono::milliseconds limit = 30s) {
  AgentRun run;
  run.writer = static_cast<std::uint8_t>(agent);
  run.request = "SYSTEM";
  run.prompt = "PROMPT";
  run.timeout = limit;
  return run;
}

bool group_gone(int group) { return ::kill(-group, 0) != 0; }

TEST(AcpPool, QuestionsReuseOneWarmAdapter) {
  AgentHome h;
  h.link(".local/bin/claude-agent-acp");
  choose(Agent::claude);
  ASSERT_EQ(chosen_agent(question(Agent::claude)).value_or("failed"), "OK");
  const auto group = warm_process_group(Agent::claude);
  ASSERT_TRUE(group);
  ASSERT_EQ(chosen_agent(question(Agent::claude)).value_or("failed"), "OK");
  EXPECT_EQ(warm_process_group(Agent::claude), group);
  EXPECT_EQ(h.sent("initialize").size(), 1u);
  EXPECT_EQ(h.sent("session/new").size(), 2u);

  // Killed between two questions: restarted once, silently, and the question succeeds.
  ::kill(-*group, SIGKILL);
  wait_dead(*group);
  base::log::Capture logs("info");
  EXPECT_EQ(chosen_agent(question(Agent::claude)).value_or("failed"), "OK");
  EXPECT_EQ(logs.find("restarting an ACP adapter that stopped").size(), 1u);
  EXPECT_EQ(h.sent("initialize").size(), 2u);

  // The reaper keeps an adapter idle 599 s and ends one idle 600 s.
  const auto now = std::chrono::steady_clock::now();
  const auto warm = *warm_process_group(Agent::claude);
  reap_idle(now + 599s);
  EXPECT_EQ(warm_process_group(Agent::claude), warm);
  reap_idle(now + 601s);
  EXPECT_FALSE(warm_process_group(Agent::claude));
  EXPECT_TRUE(group_gone(warm));
}

TEST(AcpPool, PolicyChoiceAndSettingsChanges) {
  AgentHome h;
  h.link(".local/bin/claude-agent-acp");
  choose(Agent::claude);
  EXPECT_EQ(ask_chosen_agent(question(Agent::claude), true).error().alternate(),
            "AI agent processing is managed by your organization");
  EXPECT_EQ(chosen_agent(question(Agent::codex)).error().alternate(),
            "Codex isn't the agent chosen in Meetings › Settings › Summaries");
  EXPECT_FALSE(fs::exists(h.temp / "log.ndjson"));  // nothing was started
  // The user reads them in the interface language.
  i18n::set_language("et");
  EXPECT_EQ(chosen_agent(question(Agent::codex)).error().alternate(),
            "Codex pole agent, mis on valitud jaotises Koosolekud › Seaded › Kokkuvõtted");
  i18n::set_language("en");

  ASSERT_TRUE(chosen_agent(question(Agent::claude)).has_value());
  const auto group = *warm_process_group(Agent::claude);
  choose(Agent::claude);  // unchanged
  EXPECT_EQ(warm_process_group(Agent::claude), group);
  choose(Agent::claude, (h.home / ".local/bin/claude-agent-acp").string() + " --other");
  EXPECT_FALSE(warm_process_group(Agent::claude));
  EXPECT_TRUE(group_gone(group));

  // A failing question names the agent and leaves no adapter behind.
  choose(Agent::claude, "missing-tool");
  EXPECT_EQ(chosen_agent(question(Agent::claude)).error().alternate(), "Claude: missing-tool wasn't found");
  choose(Agent::claude);
  h.scenario(Value::parse(R"({"replies":{"session/prompt":[{"silent":true}]}})"));
  EXPECT_EQ(chosen_agent(question(Agent::claude, 1500ms)).error().alternate(), "Claude: the agent didn't answer in time");
  EXPECT_FALSE(warm_process_group(Agent::claude));
  choose(std::nullopt);
}

// An apply that found the slot busy leaves the adapter, with the agent's settings one generation
// on: the next question ends the stale adapter and starts afresh.
TEST(AcpPool, AnAdapterAnApplyLeftIsEndedOnTheSlotsNextTake) {
  AgentHome h;
  h.link(".local/bin/claude-agent-acp");
  choose(Agent::claude);
  ASSERT_TRUE(chosen_agent(question(Agent::claude)).has_value());
  const auto group = *warm_process_group(Agent::claude);
  // Claude deselected and chosen again, stored only, as an apply that could not take the slot.
  app_settings::agents::apply_snapshot({}, Agent::codex);
  app_settings::agents::apply_snapshot({}, Agent::claude);
  EXPECT_EQ(warm_process_group(Agent::claude), group);

  base::log::Capture logs("info");
  ASSERT_TRUE(chosen_agent(question(Agent::claude)).has_value());
  EXPECT_EQ(logs.find("ending an ACP adapter whose settings changed").size(), 1u);
  EXPECT_TRUE(group_gone(group));
  EXPECT_EQ(h.sent("initialize").size(), 2u);
  // The new adapter carries the current generation and is reused.
  const auto fresh = warm_process_group(Agent::claude);
  ASSERT_TRUE(chosen_agent(question(Agent::claude)).has_value());
  EXPECT_EQ(warm_process_group(Agent::claude), fresh);
  EXPECT_EQ(h.sent("initialize").size(), 2u);
  choose(std::nullopt);
}

TEST(AcpPool, TheAgentCheck) {
  AgentHome h;
  h.link(".local/bin/claude-agent-acp");
  h.scenario(Value::parse(R"({"configOptions":[{"id":"model","options":[{"value":"haiku","name":"Haiku"}]},
      {"id":"effort","category":"thought_level","options":[{"value":"low"},{"value":"high"}]}]})"));
  choose(Agent::claude);
  base::log::Capture logs("info");
  const auto check = check_agent(Agent::claude, std::nullopt);
  ASSERT_TRUE(check.has_value()) << check.error().text();
  EXPECT_EQ(check->models, (std::vector<ConfigChoice>{{"haiku", "Haiku"}}));
  EXPECT_EQ(check->efforts.size(), 2u);
  ASSERT_EQ(logs.find("ACP agent answered its check").size(), 1u);
  EXPECT_EQ(logs.find("ACP agent answered its check")[0].field("agent"), "Claude");
  ASSERT_TRUE(warm_process_group(Agent::claude));
  const auto prompt = h.sent("session/prompt").at(0)["params"]["prompt"][0]["text"];
  EXPECT_EQ(prompt, "Answer with exactly the word OK.\n\nOK?");

  // A second check finds the slot taken and ends its own adapter.
  const auto warm = *warm_process_group(Agent::claude);
  ASSERT_TRUE(check_agent(Agent::claude, std::nullopt).has_value());
  EXPECT_EQ(warm_process_group(Agent::claude), warm);

  // A check that ends while a question holds the slot ends its own adapter and leaves the
  // question's. The check's adapter reads another scenario, which answers at once.
  end_warm_agents();
  h.scenario(Value::parse(R"({"replies":{"session/prompt":[{"delay_ms":4000}]}})"));
  std::jthread asking([] { EXPECT_TRUE(chosen_agent(question(Agent::claude)).has_value()); });
  for (int i = 0; i < 300 && h.sent("session/prompt").size() < 3; ++i) std::this_thread::sleep_for(100ms);
  const auto quick = h.temp / "quick.json";
  support::write_file(quick, Value{{"pid_file", (h.temp / "quick.pid").string()}}.dump());
  h.scenario_env.set(quick.string());
  ASSERT_TRUE(check_agent(Agent::claude, std::nullopt).has_value());
  h.scenario_env.set((h.temp / "scenario.json").string());
  asking.join();
  std::ifstream quick_pid(h.temp / "quick.pid");
  int checked = 0;
  ASSERT_TRUE(quick_pid >> checked);
  EXPECT_TRUE(group_gone(checked));
  const auto kept = warm_process_group(Agent::claude);
  ASSERT_TRUE(kept);
  EXPECT_NE(*kept, checked);

  // Through its own thread, as the settings run it.
  h.scenario(Value::parse(R"({"answer":"   "})"));
  auto [sender, receiver] = base::channel<CheckOutcome>(1);
  ASSERT_TRUE(run_agent_check(Agent::claude, std::nullopt, std::move(sender)).has_value());
  auto outcome = receiver.recv_timeout(60s);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->error().text(), "the agent answered with no text");
  choose(std::nullopt);
}

}  // namespace
}  // namespace tavrin::desktop::acp
