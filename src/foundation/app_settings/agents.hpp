#pragma once
// The `agents` section of "settings.json": for each coding agent, the command line that starts
// its Agent Client Protocol adapter; and the "meetings-own-agent" step that carries older
// settings over into the meeting notes' agent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_settings/agent.hpp"
#include "app_settings/dictation_processing.hpp"
#include "app_settings/meeting_settings.hpp"
#include "base/json.hpp"

namespace tavrin::app_settings {

struct AgentSettings {
  // Older files marked the agents the user had added; read for the migration, never written.
  bool added = false;
  // Kept exactly as given; none lets the launcher find the adapter itself.
  std::optional<std::string> command;
  // The npm version the npx start runs in place of the one the app pins; none keeps the pin.
  std::optional<std::string> npx_version;
  // Cursor's: the address of the install script its install command fetches; none is the
  // built-in one.
  std::optional<std::string> install_address;

  friend bool operator==(const AgentSettings&, const AgentSettings&) = default;
};
const base::json::Record<AgentSettings>& json_record(base::json::For<AgentSettings>);

struct AgentsSettings {
  AgentSettings claude;
  AgentSettings codex;
  AgentSettings rozodedu;
  AgentSettings copilot;
  AgentSettings cursor;

  friend bool operator==(const AgentsSettings&, const AgentsSettings&) = default;
};
const base::json::Record<AgentsSettings>& json_record(base::json::For<AgentsSettings>);

// The entry of one agent.
AgentSettings& settings_of(AgentsSettings& agents, Agent agent);
const AgentSettings& settings_of(const AgentsSettings& agents, Agent agent);

namespace agents {

inline constexpr std::string_view kMigration = "meetings-own-agent";

// The agents' settings as this process last applied them, and the agent selected for meetings.
struct Snapshot {
  AgentsSettings agents;
  std::optional<Agent> selected;
};

// Which agents' cached state the new settings make stale: none without an earlier snapshot; else
// each agent whose entry differs, and the agent selected before when another is selected now.
std::array<bool, kAgents.size()> stale_agents(const std::optional<Snapshot>& before, const AgentsSettings& agents,
                                               std::optional<Agent> selected);
// Called by the settings' apply. The first call only stores. Later calls give a new generation to
// each agent whose entry changed, and to the agent selected before when another is selected now:
// whatever the pool keeps for that agent is stale, and the pool drops it when it next takes the
// agent's slot. Never waits for an agent in use.
void apply_snapshot(const AgentsSettings& agents, std::optional<Agent> selected);
// The last stored snapshot; none before the first apply.
std::optional<Snapshot> snapshot();
// The agent's current generation. A pool slot remembers the generation its cached agent was made
// under; an older one means the agent's settings changed since.
std::uint64_t generation(Agent agent);

// The "meetings-own-agent" step, on every load, right before the replace-words step. The
// `added` flags are cleared and every retired rewrite is taken out of `retired`; unless the
// name is already listed, the meeting agent, model and effort are chosen from what rewrote
// dictations (or the first added agent) and the name is appended to `migrations`. Cannot fail.
void migrate_meetings_own_agent(AgentsSettings& agents, RetiredProcessing& retired,
                                std::vector<std::string>& migrations, MeetingSettings& meetings);

}  // namespace agents
}  // namespace tavrin::app_settings
