#include "app_settings/persistence/persistence.hpp"

#include <algorithm>

#include "app_paths/app_paths.hpp"
#include "app_settings/apply.hpp"
#include "app_settings/normalize.hpp"
#include "app_settings/policy_fields.hpp"
#include "base/log.hpp"

namespace tavrin::app_settings::persistence {

base::Result<std::filesystem::path> settings_path() {
  auto folder = BASE_TRY(app_paths::app_data_dir());
  return folder / "settings.json";
}

base::Result<AppSettings> load_settings(const std::filesystem::path& path, policy::PolicyFlags flags) {
  auto [settings, changed] = BASE_TRY(load_and_normalize(path));
  impose_policy(settings, flags);
  // The writer puts back the stored values of what the policy forced off here, so writing back
  // never stores them.
  if (changed) {
    if (auto saved = save_settings(settings, path, flags); !saved) {
      BASE_WARN("tavrin::app_settings::persistence", "could not persist normalized settings",
                {"error", saved.error().alternate()});
    }
  }
  apply(settings, flags);
  return settings;
}

base::Result<AppSettings> load_settings() {
  auto path = BASE_TRY(settings_path());
  return load_settings(path, policy::managed());
}

base::Result<AppSettings> read_settings(const std::filesystem::path& path, policy::PolicyFlags flags) {
  auto read = BASE_TRY(load_and_normalize(path));
  impose_policy(read.settings, flags);
  return std::move(read.settings);
}

base::Result<AppSettings> read_settings() {
  auto path = BASE_TRY(settings_path());
  return read_settings(path, policy::managed());
}

base::Result<void> record_identity_migration(AppSettings& settings, const std::filesystem::path& path) {
  constexpr std::string_view kName = "tavrin-identity";
  if (std::ranges::find(settings.migrations, kName) == settings.migrations.end()) {
    settings.migrations.emplace_back(kName);
  }
  return save_settings(settings, path);
}

}  // namespace tavrin::app_settings::persistence
