#include "app_settings/follow.hpp"

#include <utility>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "app_settings/persistence/stored_file.hpp"
#include "base/json_tree.hpp"
#include "base/log.hpp"
#include "platform/file_watch.hpp"

namespace tavrin::app_settings {

namespace {
constexpr const char* kFollowTarget = "tavrin::app_settings::follow";
}

bool apply_if_changed(const std::filesystem::path& path, policy::PolicyFlags flags) {
  // At start-up a damaged or missing file means the defaults; here it means an edit gone wrong or
  // a file on its way, and the settings in use stay until a readable one arrives.
  auto stored = persistence::read_stored(path);
  if (!stored || !*stored) return false;
  if (auto document = base::json::parse_tree(**stored); !document || !document->is_object()) {
    BASE_WARN(kFollowTarget, "changed settings are not a JSON object; keeping the current ones");
    return false;
  }
  auto read = persistence::read_settings(path, flags);
  if (!read) {
    BASE_WARN(kFollowTarget, "could not read changed settings; keeping the current ones",
              {"error", read.error().alternate()});
    return false;
  }
  if (auto snapshot = settings_snapshot(); snapshot && snapshot->settings && *snapshot->settings == *read) {
    return false;
  }
  apply(*read, flags);
  BASE_INFO(kFollowTarget, "applied settings changed on disk");
  return true;
}

base::Result<SettingsFollower> SettingsFollower::start(const std::filesystem::path& path, policy::PolicyFlags flags) {
  auto watch = BASE_TRY(platform::file_watch::FileWatch::start(
      path.parent_path(), path.filename().string(), "settings-watch", [path, flags] { apply_if_changed(path, flags); }));
  return SettingsFollower(std::move(watch));
}

base::Result<SettingsFollower> SettingsFollower::start() {
  auto path = BASE_TRY(persistence::settings_path());
  return start(path, policy::managed());
}

SettingsFollower::SettingsFollower(std::unique_ptr<platform::file_watch::FileWatch> watch) : watch_(std::move(watch)) {}
SettingsFollower::SettingsFollower(SettingsFollower&&) noexcept = default;
SettingsFollower& SettingsFollower::operator=(SettingsFollower&&) noexcept = default;
SettingsFollower::~SettingsFollower() = default;

}  // namespace tavrin::app_settings
