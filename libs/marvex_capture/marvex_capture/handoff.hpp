#pragma once
// The capture library's configuration: the frame-memory budget, the captures folder and the
// experiment switches, and the per-thread slot through which the summary writer reads it.

#include <cstdint>
#include <filesystem>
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
  // MARVEX_CAPTURES_DIR as given, else the configured folder (created) when it can be written,
  // else the built-in folder. Never fails; a folder that cannot be used is warned about once.
  std::filesystem::path resolved_captures_dir() const;
  friend bool operator==(const EngineConfig&, const EngineConfig&) = default;
};

// The configuration current on this thread, if any; the default configuration serves when empty.
// Nothing in the library stores into it.
inline thread_local std::optional<EngineConfig> SCOPED_ENGINE_CONFIG;

// A copy of the slot's configuration, or the default one.
EngineConfig scoped_engine_config();

// The configured text as an absolute path: trimmed, "~" and "~/…" under the home folder; none
// for an empty text, and none with a warning (once) for a relative one.
std::optional<std::filesystem::path> configured_captures_dir(std::string_view text);
// $XDG_DATA_HOME/marvex/captures, else ~/.local/share/marvex/captures, else "./marvex/captures"
// without a home folder. Not created.
std::filesystem::path builtin_captures_dir();
std::filesystem::path default_captures_dir();

}  // namespace marvex_capture::handoff
