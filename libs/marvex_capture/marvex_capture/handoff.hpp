#pragma once
// The capture library's configuration: the frame-memory budget, the captures folder and the
// experiment switches, and the per-thread slot through which the summary writer reads it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace marvex_capture::handoff {

struct EngineConfig {
  std::optional<std::uint64_t> frame_memory_budget;
  std::optional<std::string> captures_dir;  // as typed ("capturesDir")
  std::map<std::string, bool> experiments;
  // Whether the experiment `name` is switched on; off when it is not listed.
  bool experiment(std::string_view name) const;
  friend bool operator==(const EngineConfig&, const EngineConfig&) = default;
};

// The configuration current on this thread, if any; the default configuration serves when empty.
// Nothing in the library stores into it.
inline thread_local std::optional<EngineConfig> SCOPED_ENGINE_CONFIG;

// A copy of the slot's configuration, or the default one.
EngineConfig scoped_engine_config();

}  // namespace marvex_capture::handoff
