#include "updater/platform.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app_paths/app_paths.hpp"
#include "base/log.hpp"

namespace tavrin::updater::platform {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "tavrin::updater::platform";
}

std::optional<fs::path> install_folder_of(const fs::path& executable) { return app_paths::install_folder_of(executable); }

std::optional<fs::path> app_bundle() { return app_paths::installed_copy(); }

namespace {

// Whether every entry of `folder` is one of `allowed`.
bool holds_only(const fs::path& folder, std::initializer_list<std::string_view> allowed) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return false;
  for (const auto& entry : entries) {
    const auto name = entry.path().filename().string();
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return false;
  }
  return true;
}

}  // namespace

bool replaceable(const fs::path& installed) {
  if (::access(installed.c_str(), W_OK) != 0 || ::access(installed.parent_path().c_str(), W_OK) != 0) return false;
  return holds_only(installed, {"bin", "share", kInstallMarker}) &&
         holds_only(installed / "bin", {"tavrin", "libtavrin_modes.so"}) && holds_only(installed / "share", {"tavrin"});
}

void remove_earlier_updates(const fs::path& installed) {
  std::error_code error;
  fs::directory_iterator entries(installed.parent_path(), error);
  if (error) return;
  for (const auto& entry : entries) {
    const auto name = entry.path().filename().string();
    if (name.size() <= kStagingPrefix.size() || !name.starts_with(kStagingPrefix)) continue;
    std::error_code removal;
    fs::remove_all(entry.path(), removal);
    if (removal) {
      BASE_WARN(kTarget, "could not remove an earlier Tavrin update", {"error", removal.message()},
                {"path", entry.path()});
    }
  }
}

void remove_earlier_updates() {
  if (const auto installed = app_bundle()) remove_earlier_updates(*installed);
}

base::Result<void> swap_in(const fs::path& staged, const fs::path& installed) {
  const auto& a = staged.native();
  const auto& b = installed.native();
  if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) {
    return std::unexpected(base::Report("could not swap in the updated Tavrin").caused_by("the path holds a NUL byte"));
  }
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return std::unexpected(base::Report("could not swap in the updated Tavrin").caused_by(std::strerror(errno)));
  }
  return {};
}

}  // namespace tavrin::updater::platform
