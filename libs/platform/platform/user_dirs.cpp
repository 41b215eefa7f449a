#include "platform/user_dirs.hpp"

#include <cstdlib>
#include <string>

#include "base/file.hpp"
#include "base/unicode_text.hpp"

namespace platform::user_dirs {

namespace fs = std::filesystem;

namespace {

// The file is shell syntax; only a double-quoted value is written by xdg-user-dirs-update, and
// inside it a backslash keeps the next character as it is.
std::optional<std::string> quoted_value(std::string_view value) {
  if (value.empty() || value.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      out.push_back(value[++i]);
    } else if (c == '"') {
      return out;
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;  // no closing quote
}

std::optional<fs::path> resolved(std::string_view value, const fs::path& home) {
  for (const std::string_view prefix : {std::string_view("$HOME"), std::string_view("${HOME}")}) {
    if (value == prefix) return home;
    if (value.starts_with(prefix) && value[prefix.size()] == '/') {
      return home / fs::path(std::string(value.substr(prefix.size() + 1)));
    }
  }
  if (value.starts_with('/')) return fs::path(std::string(value));
  return std::nullopt;
}

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() / "" == b.lexically_normal() / "";
}

}  // namespace

std::optional<fs::path> parse_user_dir(std::string_view text, std::string_view name, const fs::path& home) {
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::optional<fs::path> found;
  for (std::string_view line : base::unicode::split_lines(text)) {
    line = base::unicode::trim(line);
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    const auto value = quoted_value(line.substr(key.size() + 1));
    if (!value) continue;
    if (auto path = resolved(*value, home)) found = std::move(path);
  }
  return found;
}

std::optional<fs::path> user_dir(std::string_view name) {
  const auto home = home_folder();
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    config = xdg;
  } else if (home) {
    config = *home / ".config";
  }
  std::optional<fs::path> dir;
  if (!config.empty()) {
    if (auto text = base::file::read_file(config / "user-dirs.dirs", 1 << 16)) dir = parse_user_dir(*text, name, home.value_or("/"));
  }
  if (!dir) {
    const std::string variable = "XDG_" + std::string(name) + "_DIR";
    if (const char* value = std::getenv(variable.c_str()); value != nullptr && *value == '/') dir = fs::path(value);
  }
  if (dir && home && same_folder(*dir, *home)) return std::nullopt;
  return dir;
}

}  // namespace platform::user_dirs
