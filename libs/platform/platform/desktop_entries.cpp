#include "platform/desktop_entries.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "base/file.hpp"
#include "base/unicode_text.hpp"

namespace platform::desktop_entries {
namespace {

namespace fs = std::filesystem;

// The folders holding entries, most important first.
std::vector<fs::path> application_folders() {
  std::vector<fs::path> folders;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home != nullptr && *data_home == '/') {
    folders.emplace_back(fs::path(data_home) / "applications");
  } else if (home != nullptr && *home == '/') {
    folders.emplace_back(fs::path(home) / ".local" / "share" / "applications");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') folders.emplace_back(fs::path(dir) / "applications");
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return folders;
}

std::optional<std::string> look_up(std::string_view window_class) {
  std::optional<std::string> by_file;
  for (const fs::path& folder : application_folders()) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const fs::path& path = it->path();
      if (path.extension() != ".desktop") continue;
      // Entries are small; a larger file is no entry.
      auto text = base::file::read_file(path, 64 * 1024);
      if (!text) continue;
      auto entry = parse_entry(*text);
      if (!entry) continue;
      if (entry->window_class && base::unicode::equals_ignoring_ascii_case(*entry->window_class, window_class)) return entry->name;
      if (!by_file && base::unicode::equals_ignoring_ascii_case(path.stem().string(), window_class)) by_file = entry->name;
    }
  }
  return by_file;
}

}  // namespace

std::optional<Entry> parse_entry(std::string_view text) {
  bool in_group = false;
  bool application = false;
  bool hidden = false;
  Entry entry;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = base::unicode::trim_ascii(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = base::unicode::trim_ascii(line.substr(0, equals));
    const std::string_view value = base::unicode::trim_ascii(line.substr(equals + 1));
    if (key == "Name") entry.name = std::string(value);
    if (key == "Type") application = value == "Application";
    if (key == "StartupWMClass") entry.window_class = std::string(value);
    // A hidden entry stands for one deleted; NoDisplay only keeps it out of menus.
    if (key == "Hidden" && value == "true") hidden = true;
  }
  if (!application || hidden || entry.name.empty()) return std::nullopt;
  return entry;
}

std::optional<std::string> application_name(std::string_view window_class) {
  if (window_class.empty()) return std::nullopt;
  // The foreground watch asks at every change of the active window: the folders are read once a
  // class.
  static std::mutex mutex;
  static std::map<std::string, std::optional<std::string>, std::less<>> known;
  {
    std::lock_guard lock(mutex);
    if (const auto found = known.find(window_class); found != known.end()) return found->second;
  }
  auto name = look_up(window_class);
  std::lock_guard lock(mutex);
  known.emplace(std::string(window_class), name);
  return name;
}

}  // namespace platform::desktop_entries
