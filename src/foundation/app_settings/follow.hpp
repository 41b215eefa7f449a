#pragma once
// A run mode without the desktop app's control loop (the terminal listener) still takes settings
// that another process writes, for example `tavrin settings set` applying them locally: when
// "settings.json" changes on disk, the new values are read and applied to this process, so the
// next take records with them.

#include <filesystem>
#include <memory>

#include "base/report.hpp"
#include "policy/policy.hpp"

namespace platform::file_watch {
class FileWatch;
}

namespace tavrin::app_settings {

class SettingsFollower {
 public:
  // Follows the file at `path` under `flags` until destroyed.
  static base::Result<SettingsFollower> start(const std::filesystem::path& path, policy::PolicyFlags flags);
  // Follows "settings.json" in the app data folder under the administrator policy.
  static base::Result<SettingsFollower> start();

  SettingsFollower(SettingsFollower&&) noexcept;
  SettingsFollower& operator=(SettingsFollower&&) noexcept;
  ~SettingsFollower();

 private:
  explicit SettingsFollower(std::unique_ptr<platform::file_watch::FileWatch> watch);
  std::unique_ptr<platform::file_watch::FileWatch> watch_;
};

// Reads the file and applies it when it differs from what this process has applied; true when it
// applied. A file that cannot be read changes nothing (the warning says why).
bool apply_if_changed(const std::filesystem::path& path, policy::PolicyFlags flags);

}  // namespace tavrin::app_settings
