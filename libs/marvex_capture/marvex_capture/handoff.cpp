#include "marvex_capture/handoff.hpp"

namespace marvex_capture::handoff {

bool EngineConfig::experiment(std::string_view name) const {
  const auto it = experiments.find(std::string(name));
  return it != experiments.end() && it->second;
}

EngineConfig scoped_engine_config() { return SCOPED_ENGINE_CONFIG.value_or(EngineConfig{}); }

}  // namespace marvex_capture::handoff
