#include "app_settings/agents.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <shared_mutex>
#include <utility>

#include "base/json_record.hpp"
#include "base/log.hpp"

namespace tavrin::app_settings {

AgentSettings& settings_of(AgentsSettings& agents, Agent agent) {
  switch (agent) {
    case Agent::claude: return agents.claude;
    case Agent::codex: return agents.codex;
    case Agent::rozodedu: return agents.rozodedu;
    case Agent::copilot: return agents.copilot;
    case Agent::cursor: return agents.cursor;
  }
  return agents.claude;
}

const AgentSettings& settings_of(const AgentsSettings& agents, Agent agent) {
  return settings_of(const_cast<AgentsSettings&>(agents), agent);
}

namespace agents {
namespace {

constexpr std::string_view kAgentsTarget = "tavrin::app_settings::agents";

struct Choice {
  std::optional<Agent> agent;
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

// The snapshot under its lock, and the generations, bumped under the same lock and read without it.
struct Applied {
  std::shared_mutex lock;
  std::optional<Snapshot> snapshot;
  std::array<std::atomic<std::uint64_t>, kAgents.size()> generations{};
};

Applied& applied() {
  static Applied state;
  return state;
}

}  // namespace

std::array<bool, kAgents.size()> stale_agents(const std::optional<Snapshot>& before, const AgentsSettings& agents,
                                               std::optional<Agent> selected) {
  std::array<bool, kAgents.size()> stale{};
  if (!before) return stale;
  for (Agent agent : kAgents) {
    const bool changed = !(settings_of(before->agents, agent) == settings_of(agents, agent));
    const bool deselected = before->selected == agent && selected != agent;
    stale[static_cast<std::size_t>(agent)] = changed || deselected;
  }
  return stale;
}

void apply_snapshot(const AgentsSettings& agents, std::optional<Agent> selected) {
  auto& state = applied();
  std::unique_lock lock(state.lock);
  const auto stale = stale_agents(state.snapshot, agents, selected);
  for (std::size_t i = 0; i < stale.size(); ++i) {
    if (stale[i]) state.generations[i].fetch_add(1);
  }
  state.snapshot = Snapshot{agents, selected};
}

std::optional<Snapshot> snapshot() {
  auto& state = applied();
  std::shared_lock lock(state.lock);
  return state.snapshot;
}

std::uint64_t generation(Agent agent) { return applied().generations[static_cast<std::size_t>(agent)].load(); }

void migrate_meetings_own_agent(AgentsSettings& agents, RetiredProcessing& retired,
                                std::vector<std::string>& migrations, MeetingSettings& meetings) {
  std::vector<Agent> added;
  for (Agent agent : kAgents) {
    AgentSettings& entry = settings_of(agents, agent);
    if (entry.added) added.push_back(agent);
    entry.added = false;
  }

  std::optional<RetiredRewrite> rewrite = std::exchange(retired.default_mode.post_processing, {});
  bool rewriting_was_on = rewrite && rewrite->enabled;
  for (RetiredMode& mode : retired.modes) {
    if (mode.post_processing && mode.post_processing->enabled) rewriting_was_on = true;
    mode.post_processing.reset();
  }

  if (std::find(migrations.begin(), migrations.end(), kMigration) != migrations.end()) return;
  migrations.emplace_back(kMigration);

  Choice choice;
  if (!added.empty()) choice.agent = added.front();
  if (rewrite && rewrite->enabled) {
    if (auto engine = engine_agent(rewrite->engine)) {
      if (std::find(added.begin(), added.end(), *engine) != added.end()) {
        choice = {*engine, std::move(rewrite->agent_model), std::move(rewrite->agent_effort)};
      }
    } else {
      choice = {Agent::rozodedu, std::nullopt, std::nullopt};
      BASE_INFO(kAgentsTarget,
                "the RozoDedu server rewrote every dictation; Your AI is RozoDedu over ACP now, "
                "with its own default model");
    }
  }
  if (rewriting_was_on) {
    BASE_INFO(kAgentsTarget, "dictation rewriting is gone: dictations that were rewritten now paste "
                       "without it");
  }

  meetings.agent = choice.agent;
  meetings.agent_model = std::move(choice.model);
  meetings.agent_effort = std::move(choice.effort);
}

}  // namespace agents

const base::json::Record<AgentSettings>& json_record(base::json::For<AgentSettings>) {
  using base::json::field;
  static const auto record = base::json::record<AgentSettings>(
      "AgentSettings", field("added", &AgentSettings::added).read_only(),
      field("command", &AgentSettings::command), field("npx_version", &AgentSettings::npx_version).skip_if_none(),
      field("install_address", &AgentSettings::install_address).skip_if_none());
  return record;
}

const base::json::Record<AgentsSettings>& json_record(base::json::For<AgentsSettings>) {
  using base::json::field;
  static const auto record = base::json::record<AgentsSettings>(
      "AgentsSettings", field("claude", &AgentsSettings::claude),
      field("codex", &AgentsSettings::codex), field("rozodedu", &AgentsSettings::rozodedu),
      field("copilot", &AgentsSettings::copilot), field("cursor", &AgentsSettings::cursor));
  return record;
}

}  // namespace tavrin::app_settings
