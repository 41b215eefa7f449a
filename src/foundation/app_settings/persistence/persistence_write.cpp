// The one writer of "settings.json".

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include "app_settings/migrations.hpp"
#include "app_settings/normalize.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "app_settings/policy_fields.hpp"
#include "app_settings/persistence/stored_file.hpp"
#include "durable/durable.hpp"

namespace tavrin::app_settings::persistence {

namespace {

namespace fs = std::filesystem;

// Serialises every save of the process, its read of the stored file included, so that the
// backup decision, the policy merge and the replacement see one consistent file. Readers do not
// take it: the atomic replacement shows them either the old or the new file.
std::mutex& settings_write_lock() {
  static std::mutex lock;
  return lock;
}

struct FirstSaveListeners {
  std::mutex lock;
  std::vector<FirstSaveListener> listeners;
};

FirstSaveListeners& first_save_listeners() {
  static FirstSaveListeners state;
  return state;
}

base::Result<void> before_first_save(const fs::path& folder) {
  std::vector<FirstSaveListener> listeners;
  {
    auto& state = first_save_listeners();
    std::lock_guard lock(state.lock);
    listeners = state.listeners;
  }
  for (FirstSaveListener listener : listeners) BASE_TRY(listener(folder));
  return {};
}

base::Result<void> check_writable(const AppSettings& settings) {
  if (!duck_volume_valid(settings.recording_duck_volume)) {
    return std::unexpected(base::Report("recording_duck_volume must be between 0 and 1"));
  }
  return {};
}

// The stored record that the policy merge takes hidden values from.
AppSettings stored_record(const std::optional<std::string>& stored) {
  if (!stored) return AppSettings::default_();
  return read_lenient(*stored).settings;
}

// A save with the write lock held.
base::Result<void> save_locked(const AppSettings& settings, const fs::path& path,
                               policy::PolicyFlags flags) {
  const fs::path folder = path.parent_path();
  if (folder.empty()) return std::unexpected(base::Report("settings path has no parent"));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return std::unexpected(base::Report(error).context("could not create " + folder.string()));
  }

  const auto stored = BASE_TRY(read_stored(path));
  if (!stored) {
    BASE_TRY(before_first_save(folder));
  } else if (stored_needs_backup(*stored)) {
    BASE_TRY(keep_unreadable_copy(path, *stored));
  }

  const AppSettings* to_write = &settings;
  AppSettings merged;
  if (flags.any()) {
    AppSettings previous = stored_record(stored);
    migrate_meeting_summaries_choice(previous);
    merged = settings;
    restore_policy_fields(merged, previous, flags);
    to_write = &merged;
  }

  auto value = to_write->to_json_value();
  if (!value) return std::unexpected(base::Report(value.error()).context("could not write settings"));
  const std::string text = base::json::to_text(*value, base::json::Style::pretty);
  return base::with_context(durable::write_atomic(path, text), "could not save settings");
}

}  // namespace

base::Result<void> save_settings(const AppSettings& settings, const fs::path& path,
                                 policy::PolicyFlags flags) {
  BASE_TRY(check_writable(settings));
  std::lock_guard guard(settings_write_lock());
  return save_locked(settings, path, flags);
}

base::Result<void> save_settings(const AppSettings& settings, const fs::path& path) {
  return save_settings(settings, path, policy::managed());
}

base::Result<bool> update_settings(const fs::path& path, const SettingsChange& change,
                                   policy::PolicyFlags flags) {
  // Load, change and save under one hold of the lock: otherwise two edits that load the same
  // file each save their own change over the other's.
  std::lock_guard guard(settings_write_lock());
  auto loaded = BASE_TRY(load_and_normalize(path).context("could not load settings"));
  impose_policy(loaded.settings, flags);
  if (!change(loaded.settings)) return false;
  BASE_TRY(check_writable(loaded.settings));
  BASE_TRY(save_locked(loaded.settings, path, flags));
  return true;
}

base::Result<bool> update_settings(const fs::path& path, const SettingsChange& change) {
  return update_settings(path, change, policy::managed());
}

void add_first_save_listener(FirstSaveListener listener) {
  auto& state = first_save_listeners();
  std::lock_guard lock(state.lock);
  if (std::find(state.listeners.begin(), state.listeners.end(), listener) == state.listeners.end()) {
    state.listeners.push_back(listener);
  }
}

}  // namespace tavrin::app_settings::persistence
