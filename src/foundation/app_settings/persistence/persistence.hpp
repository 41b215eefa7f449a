#pragma once
// "settings.json": reading it leniently, keeping a damaged file before it is overwritten, and
// the one writer of the file.
//
// Repairs made while reading live in memory only: loading never rewrites a file that needed
// repair; the next save first copies the stored file aside and then writes the repaired
// settings.

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "app_settings/settings.hpp"
#include "base/json.hpp"
#include "base/report.hpp"
#include "policy/policy.hpp"

namespace tavrin::app_settings::persistence {

// --- Reading ---------------------------------------------------------------------------------

struct LenientRead {
  AppSettings settings;
  bool repaired = false;  // something was replaced by its default in memory
};

// Reads settings from the bytes of "settings.json". A value that cannot be read is logged,
// removed and read again, so that it takes its default; a document that is not a JSON object
// gives the defaults. Never fails.
LenientRead read_lenient(std::string_view bytes);

// Removes the deepest existing entry that `path` names from `value` (the whole element or member
// where the path runs past a scalar); whether something was removed.
bool remove_at_path(base::json::Value& value, std::span<const base::json::Segment> path);

// "invalid setting; using its default in memory" with the key path and the reason.
void warn_invalid_setting(std::string_view key, std::string_view reason);

// Whether overwriting these stored bytes would lose something that the settings cannot hold:
// not JSON, not an object, not readable strictly, or holding a value the loader repairs.
bool stored_needs_backup(std::string_view bytes);

// Copies `bytes` once to "<name>.unreadable-<sha256 of the bytes>" beside `path` (0600, flushed
// with its folder). An existing copy of that name with the same bytes is kept; one with other
// bytes fails with "settings backup is incomplete: {}".
base::Result<void> keep_unreadable_copy(const std::filesystem::path& path, std::string_view bytes);

// --- Loading and saving ----------------------------------------------------------------------

// The path of "settings.json" in the app data folder.
base::Result<std::filesystem::path> settings_path();

// Loads the settings from the app data folder under the administrator policy, writes the
// normalised form back when loading changed it (a failure there is only logged) and applies
// them to the running process.
base::Result<AppSettings> load_settings();
// The same for the file at `path` under the given policy.
base::Result<AppSettings> load_settings(const std::filesystem::path& path, policy::PolicyFlags flags);

// Reads the settings like `load_settings` (migrations, repairs, the policy's fields forced off)
// but neither writes a normalised file back nor applies them.
base::Result<AppSettings> read_settings();
base::Result<AppSettings> read_settings(const std::filesystem::path& path, policy::PolicyFlags flags);

// The one writer of "settings.json": checks the settings, keeps a damaged stored file, puts back
// the stored values of fields that the administrator policy hides, marks onboarding pending for
// a first file, and replaces the file atomically. Saves are serialised by one process-wide lock.
base::Result<void> save_settings(const AppSettings& settings, const std::filesystem::path& path);
base::Result<void> save_settings(const AppSettings& settings, const std::filesystem::path& path,
                                 policy::PolicyFlags flags);

// What a save does when it finds no settings file yet, before it writes the first one:
// onboarding registers the writing of its pending marker into the folder, from its own source
// file, so that every process that saves has it. The first failure fails the save. Adding a
// listener twice keeps one.
using FirstSaveListener = base::Result<void> (*)(const std::filesystem::path& folder);
void add_first_save_listener(FirstSaveListener listener);

// Changes the settings stored at `path` and saves them, all under the settings write lock, so
// that two edits at once each keep the other's change. `change` gets the settings as loading
// gives them (normalised, under the administrator policy) and returns whether it changed
// anything; only then are they saved. Result: whether they were saved.
using SettingsChange = std::function<bool(AppSettings&)>;
base::Result<bool> update_settings(const std::filesystem::path& path, const SettingsChange& change);
base::Result<bool> update_settings(const std::filesystem::path& path, const SettingsChange& change,
                                   policy::PolicyFlags flags);

// Appends "tavrin-identity" to the migrations when it is missing and saves the settings.
base::Result<void> record_identity_migration(AppSettings& settings,
                                             const std::filesystem::path& path);

}  // namespace tavrin::app_settings::persistence
