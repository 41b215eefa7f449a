#pragma once
// The coding agents the app drives over the Agent Client Protocol. Their order is fixed: it is
// the order of the `agents` section and the order of preference when one has to be chosen.

#include <array>
#include <cstdint>

#include "base/json.hpp"

namespace tavrin::app_settings {

enum class Agent : std::uint8_t { claude, codex, rozodedu, copilot, cursor };
constexpr auto json_words(base::json::For<Agent>) {
  return base::json::words<Agent>("Agent", "claude", "codex", "rozodedu", "copilot", "cursor");
}

inline constexpr std::array<Agent, 5> kAgents = {Agent::claude, Agent::codex, Agent::rozodedu,
                                                 Agent::copilot, Agent::cursor};

}  // namespace tavrin::app_settings
