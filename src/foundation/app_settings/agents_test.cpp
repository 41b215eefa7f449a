#include "app_settings/agents.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"

namespace tavrin::app_settings {
namespace {

using agents::migrate_meetings_own_agent;
using base::json::parse;
using base::json::read_text;
using base::json::read_value;
using base::json::Style;
using base::json::write_text;

constexpr const char* kServerRewrote =
    "the RozoDedu server rewrote every dictation; Your AI is RozoDedu over ACP now, with its own "
    "default model";
constexpr const char* kRewritingGone =
    "dictation rewriting is gone: dictations that were rewritten now paste without it";

TEST(AgentsSettings, DefaultsWriteEveryAgentWithoutACommand) {
  EXPECT_EQ(write_text(AgentsSettings{}).value(),
            "{\n"
            "  \"claude\": {\n"
            "    \"command\": null\n"
            "  },\n"
            "  \"codex\": {\n"
            "    \"command\": null\n"
            "  },\n"
            "  \"rozodedu\": {\n"
            "    \"command\": null\n"
            "  },\n"
            "  \"copilot\": {\n"
            "    \"command\": null\n"
            "  },\n"
            "  \"cursor\": {\n"
            "    \"command\": null\n"
            "  }\n"
            "}");
  EXPECT_EQ(read_text<AgentsSettings>("{}").value(), AgentsSettings{});
}

TEST(AgentsSettings, ReadsAndWritesBack) {
  const struct {
    const char* json;
    const char* written;
  } cases[] = {
      {R"({"claude": {"command": "  npx acp --flag  "}, "gemini": {"command": "x"}})",
       R"({"claude":{"command":"  npx acp --flag  "},"codex":{"command":null},"rozodedu":{"command":null},"copilot":{"command":null},"cursor":{"command":null}})"},
      {R"({"cursor": {"command": "", "added": true}})",
       R"({"claude":{"command":null},"codex":{"command":null},"rozodedu":{"command":null},"copilot":{"command":null},"cursor":{"command":""}})"},
      {R"([[true, "a"], {}, [], [false], [false, null]])",
       R"({"claude":{"command":"a"},"codex":{"command":null},"rozodedu":{"command":null},"copilot":{"command":null},"cursor":{"command":null}})"},
  };
  for (const auto& c : cases) {
    for (bool from_text : {true, false}) {
      auto got = from_text ? read_text<AgentsSettings>(c.json)
                           : read_value<AgentsSettings>(parse(c.json).value());
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().text();
      EXPECT_EQ(write_text(*got, Style::compact).value(), c.written) << c.json;
    }
  }
  auto added = read_text<AgentsSettings>(R"({"codex": {"added": true}, "cursor": [true]})").value();
  EXPECT_TRUE(added.codex.added);
  EXPECT_TRUE(settings_of(added, Agent::cursor).added);
  EXPECT_FALSE(added.claude.added);
}

TEST(AgentsSettings, UnreadableValues) {
  const struct {
    const char* json;
    const char* error;
    const char* path;
  } cases[] = {
      {"null", "invalid type: null, expected struct AgentsSettings at line 1 column 4", "."},
      {R"({"codex": null})", "invalid type: null, expected struct AgentSettings at line 1 column 14", "codex"},
      {R"({"claude": {"added": "yes"}})", "invalid type: string \"yes\", expected a boolean at line 1 column 26",
       "claude.added"},
      {R"({"codex": {"added": null}})", "invalid type: null, expected a boolean at line 1 column 24", "codex.added"},
      {R"({"claude": {"command": 1}})", "invalid type: integer `1`, expected a string at line 1 column 24",
       "claude.command"},
      {R"({"claude": {}, "claude": {}})", "duplicate field `claude` at line 1 column 23", "."},
      {R"({"claude": [true, null, null, null, 1]})", "trailing characters at line 1 column 37", "claude"},
  };
  for (const auto& c : cases) {
    auto got = read_text<AgentsSettings>(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().text(), c.error) << c.json;
    EXPECT_EQ(got.error().path_text(), c.path) << c.json;
  }
  EXPECT_EQ(read_value<AgentsSettings>(parse("[{}, {}, {}, {}, {}, {}]").value()).error().text(),
            "invalid length 6, expected fewer elements in array");
}

struct Before {
  std::vector<Agent> added = {};
  std::optional<RetiredRewrite> rewrite = std::nullopt;  // of the default mode
  bool app_rule_rewrite = false;          // an app rule with a rewrite switched on
};

struct Outcome {
  std::optional<Agent> agent = std::nullopt;
  std::optional<std::string> model = std::nullopt;
  std::optional<std::string> effort = std::nullopt;
  bool server_logged = false;
  bool gone_logged = false;
};

RetiredRewrite rewrite(bool enabled, std::optional<std::string> engine,
                       std::optional<std::string> model = std::nullopt,
                       std::optional<std::string> effort = std::nullopt) {
  return {enabled, std::move(engine), std::move(model), std::move(effort)};
}

TEST(MeetingsOwnAgentMigration, ChoosesTheMeetingAgent) {
  const struct {
    const char* name;
    Before setup;
    Outcome outcome;
  } cases[] = {
      {"nothing to carry over leaves no agent", {}, {}},
      {"first added agent in the fixed order", {{Agent::cursor, Agent::codex}}, {Agent::codex}},
      {"enabled rewrite by an added agent takes its model and effort",
       {{Agent::codex, Agent::cursor}, rewrite(true, "cursor", "gpt-5", "")},
       {Agent::cursor, "gpt-5", "", false, true}},
      {"rozodedu_agent names the rozodedu agent", {{Agent::rozodedu}, rewrite(true, "rozodedu_agent", "m")},
       {Agent::rozodedu, "m", std::nullopt, false, true}},
      {"rewrite by an agent that was not added falls back to the added list",
       {{Agent::codex}, rewrite(true, "claude", "m", "e")}, {Agent::codex, {}, {}, false, true}},
      {"rewrite by an agent that was not added, none added", {{}, rewrite(true, "claude", "m")},
       {std::nullopt, {}, {}, false, true}},
      {"no engine is the server", {{}, rewrite(true, std::nullopt, "m")},
       {Agent::rozodedu, {}, {}, true, true}},
      {"an unknown engine is the server, even with agents added",
       {{Agent::claude}, rewrite(true, "rozodedu", "m", "e")}, {Agent::rozodedu, {}, {}, true, true}},
      {"a switched-off rewrite counts for nothing", {{}, rewrite(false, "cursor", "m")}, {}},
      {"a switched-off rewrite, agents added", {{Agent::copilot}, rewrite(false, "cursor", "m")},
       {Agent::copilot}},
      {"an app rule's rewrite only logs", {{Agent::claude}, std::nullopt, true},
       {Agent::claude, {}, {}, false, true}},
  };
  for (const auto& c : cases) {
    base::log::Capture capture;
    AgentsSettings agents;
    for (Agent a : c.setup.added) settings_of(agents, a).added = true;
    agents.claude.command = "kept";
    RetiredProcessing retired;
    retired.default_mode.post_processing = c.setup.rewrite;
    retired.modes.resize(2);
    if (c.setup.app_rule_rewrite) retired.modes[1].post_processing = rewrite(true, "codex");
    MeetingSettings meetings;
    meetings.agent = Agent::copilot;  // what the file held is replaced, none included
    meetings.agent_model = "old";
    meetings.summaries = MeetingSummaries::off;
    std::vector<std::string> migrations{"history-keep-forever"};

    migrate_meetings_own_agent(agents, retired, migrations, meetings);

    EXPECT_EQ(meetings.agent, c.outcome.agent) << c.name;
    EXPECT_EQ(meetings.agent_model, c.outcome.model) << c.name;
    EXPECT_EQ(meetings.agent_effort, c.outcome.effort) << c.name;
    EXPECT_EQ(meetings.summaries, MeetingSummaries::off) << c.name;
    EXPECT_EQ(migrations, (std::vector<std::string>{"history-keep-forever", "meetings-own-agent"}))
        << c.name;
    for (Agent a : kAgents) EXPECT_FALSE(settings_of(agents, a).added) << c.name;
    EXPECT_EQ(agents.claude.command, "kept") << c.name;
    EXPECT_FALSE(retired.default_mode.post_processing.has_value()) << c.name;
    EXPECT_FALSE(retired.modes[1].post_processing.has_value()) << c.name;

    std::vector<std::string> messages;
    for (const auto& e : capture.events()) {
      EXPECT_EQ(e.target, "tavrin::app_settings::agents") << c.name;
      EXPECT_EQ(e.level, base::log::Level::info) << c.name;
      messages.push_back(e.message);
    }
    std::vector<std::string> expected;
    if (c.outcome.server_logged) expected.emplace_back(kServerRewrote);
    if (c.outcome.gone_logged) expected.emplace_back(kRewritingGone);
    EXPECT_EQ(messages, expected) << c.name;
  }
}

TEST(MeetingsOwnAgentMigration, DoneBeforeOnlyClears) {
  base::log::Capture capture;
  AgentsSettings agents;
  agents.codex.added = true;
  RetiredProcessing retired;
  retired.default_mode.post_processing = rewrite(true, "codex", "m");
  retired.modes.resize(1);
  retired.modes[0].post_processing = rewrite(true, std::nullopt);
  MeetingSettings meetings;
  meetings.agent = Agent::claude;
  meetings.agent_model = "opus";
  meetings.agent_effort = "high";
  const MeetingSettings before = meetings;
  std::vector<std::string> migrations{"meetings-own-agent"};

  migrate_meetings_own_agent(agents, retired, migrations, meetings);

  EXPECT_EQ(meetings, before);
  EXPECT_FALSE(agents.codex.added);
  const RetiredProcessing cleared{RetiredMode{}, {RetiredMode{}}};
  EXPECT_EQ(retired, cleared);
  EXPECT_EQ(migrations.size(), 1u);
  EXPECT_TRUE(capture.events().empty());
}

// Which agents a new apply makes stale: nothing on the first; an entry's command or version, or a
// selection that moves away from the agent.
TEST(AgentsSnapshot, AChangedEntryOrADeselectedAgentIsStale) {
  using Stale = std::array<bool, 5>;
  AgentsSettings agents;
  EXPECT_EQ(agents::stale_agents(std::nullopt, agents, Agent::codex), Stale{}) << "the first apply only stores";
  const agents::Snapshot before{agents, Agent::claude};
  EXPECT_EQ(agents::stale_agents(before, agents, Agent::claude), Stale{});
  EXPECT_EQ(agents::stale_agents(before, agents, Agent::codex), (Stale{true, false, false, false, false}))
      << "only the agent selected before";
  EXPECT_EQ(agents::stale_agents(before, agents, std::nullopt), (Stale{true, false, false, false, false}));
  AgentsSettings changed = agents;
  changed.cursor.command = "cursor-agent acp";
  changed.codex.npx_version = "1.2.3";
  EXPECT_EQ(agents::stale_agents(before, changed, Agent::claude), (Stale{false, true, false, false, true}));
  AgentsSettings emptied = changed;
  emptied.cursor.command = "";
  EXPECT_EQ(agents::stale_agents(agents::Snapshot{changed, Agent::claude}, emptied, Agent::claude),
            (Stale{false, false, false, false, true}))
      << "an empty command is another text than none";
}

// The applies bump the stale agents' generations and store the snapshot the pool reads.
TEST(AgentsSnapshot, AnApplyGivesTheStaleAgentsANewGeneration) {
  AgentsSettings agents;
  agents::apply_snapshot(agents, Agent::claude);
  std::array<std::uint64_t, 5> before{};
  for (Agent agent : kAgents) before[static_cast<std::size_t>(agent)] = agents::generation(agent);
  agents::apply_snapshot(agents, Agent::codex);
  agents.rozodedu.command = "rozodedu acp";
  agents::apply_snapshot(agents, Agent::codex);
  EXPECT_EQ(agents::generation(Agent::claude), before[0] + 1);
  EXPECT_EQ(agents::generation(Agent::codex), before[1]);
  EXPECT_EQ(agents::generation(Agent::rozodedu), before[2] + 1);
  EXPECT_EQ(agents::generation(Agent::copilot), before[3]);
  EXPECT_EQ(agents::generation(Agent::cursor), before[4]);
  const auto stored = agents::snapshot();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->selected, Agent::codex);
  EXPECT_EQ(stored->agents.rozodedu.command, "rozodedu acp");
}

}  // namespace
}  // namespace tavrin::app_settings
