#include "app_paths/app_paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/log.hpp"

namespace tavrin::app_paths {

namespace {

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return std::filesystem::path(entry->pw_dir);
  return std::nullopt;
}

// The per-user data folder of the XDG base-directory rules.
std::optional<std::filesystem::path> user_data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  if (auto home = home_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace

base::Result<std::filesystem::path> app_data_dir() {
  if (const char* dir = std::getenv("TAVRIN_APPLICATION_SUPPORT_DIR")) return std::filesystem::path(dir);
  if (auto data = user_data_folder()) return *data / "tavrin";
  return std::unexpected(base::Report("application data directory is unavailable"));
}

std::optional<std::filesystem::path> install_folder_of(const std::filesystem::path& executable) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(executable, error);
  if (error) return std::nullopt;
  const auto folder = canonical.parent_path().parent_path();
  if (folder.empty() || !std::filesystem::is_regular_file(folder / INSTALL_MARKER, error)) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> installed_copy() { return install_folder_of("/proc/self/exe"); }

base::Result<std::filesystem::path> data_subdir(SubdirCell& cell, const char* name) {
  if (cell.filled_.load(std::memory_order_acquire)) return cell.path_;
  auto root = BASE_TRY(app_data_dir());
  std::lock_guard lock(cell.mutex_);
  if (!cell.filled_.load(std::memory_order_relaxed)) {
    cell.path_ = root / name;
    cell.filled_.store(true, std::memory_order_release);
  }
  return cell.path_;
}

void make_private(const std::filesystem::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) {
    const int error = errno;
    BASE_WARN("tavrin::app_paths", "could not make this private", {"path", path}, {"error", std::strerror(error)});
  }
}

}  // namespace tavrin::app_paths
