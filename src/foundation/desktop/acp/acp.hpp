#pragma once
// The agent side of meeting notes: one Agent Client Protocol session that hands the agent a
// request and a transcript and gathers its answer, and the reply collector that gathers the
// answer's text chunks from the "session/update" notifications.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_tree.hpp"
#include "base/report.hpp"
#include "desktop/acp/acp_connection.hpp"

namespace tavrin::desktop::acp {

// Appends the text of an "agent_message_chunk" update of `session_id` to `reply`; every other
// notification passes without effect. Never fails.
void collect_message_chunk(std::string_view session_id, std::string& reply, std::string_view method,
                           const base::json::Value& params);

// One question to the chosen agent.
struct AgentRun {
  std::uint8_t writer = 0;  // 0-4: Claude, Codex, RozoDedu, GitHub Copilot, Cursor
  std::string request;      // the instructions with the answer's shape
  std::string prompt;       // the transcript excerpts
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::chrono::steady_clock::duration timeout{};
};

// Starts `command`, runs one session with `run` and returns the agent's answer text. The agent
// is offered no file system and no terminal, and its permission requests are refused.
base::Result<std::string> run_agent(const AgentCommand& command, const AgentRun& run);

// The chosen agent's answer. Finding each agent's adapter on this system is not built yet, so
// this fails with the reason until it is.
base::Result<std::string> chosen_agent(const AgentRun& run);

}  // namespace tavrin::desktop::acp
