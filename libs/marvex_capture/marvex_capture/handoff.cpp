#include "marvex_capture/handoff.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <set>

#include "base/unicode_text.hpp"
#include "marvex_capture/log.hpp"

namespace marvex_capture::handoff {

namespace {

void warn_once(std::string text) {
  static std::mutex lock;
  static std::set<std::string> warned;
  std::lock_guard guard(lock);
  if (!warned.insert(text).second) return;
  log::emit(std::move(text));
}

std::optional<std::filesystem::path> home() {
  const char* value = std::getenv("HOME");
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

bool EngineConfig::experiment(std::string_view name) const {
  const auto it = experiments.find(std::string(name));
  return it != experiments.end() && it->second;
}

EngineConfig scoped_engine_config() { return SCOPED_ENGINE_CONFIG.value_or(EngineConfig{}); }

std::optional<std::filesystem::path> configured_captures_dir(std::string_view text) {
  const std::string trimmed(base::unicode::trim(text));
  if (trimmed.empty()) return std::nullopt;
  std::filesystem::path path;
  if (trimmed == "~" || trimmed.starts_with("~/") || trimmed.starts_with("~\\")) {
    const auto folder = home();
    if (!folder) return std::nullopt;
    std::string_view rest = std::string_view(trimmed).substr(1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    path = rest.empty() ? *folder : *folder / rest;
  } else {
    path = trimmed;
  }
  if (path.is_absolute()) return path;
  warn_once(fmt::format("config.json: ignoring \"capturesDir\": {} is not an absolute path", trimmed));
  return std::nullopt;
}

std::filesystem::path builtin_captures_dir() {
  // The Linux place of the app's own data, where the Mac keeps "Library/Application Support".
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    return std::filesystem::path(data) / "marvex" / "captures";
  }
  return home().value_or(".") / ".local" / "share" / "marvex" / "captures";
}

std::filesystem::path EngineConfig::resolved_captures_dir() const {
  if (const char* forced = std::getenv("MARVEX_CAPTURES_DIR")) return std::filesystem::path(forced);
  if (captures_dir) {
    if (auto path = configured_captures_dir(*captures_dir)) {
      std::error_code error;
      std::filesystem::create_directories(*path, error);
      const auto status = std::filesystem::status(*path, error);
      if (!error && std::filesystem::is_directory(status) &&
          (status.permissions() & std::filesystem::perms::all & static_cast<std::filesystem::perms>(0222)) !=
              std::filesystem::perms::none) {
        return *path;
      }
      warn_once(fmt::format("config.json: \"capturesDir\" {} can't be used (missing or not writable); captures go to {}",
                            path->string(), builtin_captures_dir().string()));
    }
  }
  return builtin_captures_dir();
}

std::filesystem::path default_captures_dir() { return scoped_engine_config().resolved_captures_dir(); }

}  // namespace marvex_capture::handoff
