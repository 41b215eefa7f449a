#include "platform/gnome_keybinding.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <vector>

namespace platform::gnome_keybinding {

namespace {

constexpr const char* kList = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kEntry = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";

// Looked up first: GIO aborts on a schema that is not installed.
bool installed(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
  if (schema == nullptr) return false;
  g_settings_schema_unref(schema);
  return true;
}

std::vector<std::string> listed(GSettings* list) {
  std::vector<std::string> out;
  gchar** paths = g_settings_get_strv(list, "custom-keybindings");
  for (gchar** it = paths; it != nullptr && *it != nullptr; ++it) out.emplace_back(*it);
  g_strfreev(paths);
  return out;
}

void set_listed(GSettings* list, const std::vector<std::string>& paths) {
  std::vector<const gchar*> raw;
  for (const auto& p : paths) raw.push_back(p.c_str());
  raw.push_back(nullptr);
  g_settings_set_strv(list, "custom-keybindings", raw.data());
}

std::string read_string(GSettings* settings, const char* key) {
  gchar* value = g_settings_get_string(settings, key);
  std::string out = value != nullptr ? value : "";
  g_free(value);
  return out;
}

}  // namespace

bool available() { return installed(kList) && installed(kEntry); }

std::optional<Keybinding> current() {
  if (!available()) return std::nullopt;
  GSettings* list = g_settings_new(kList);
  const auto paths = listed(list);
  g_object_unref(list);
  if (std::find(paths.begin(), paths.end(), kPath) == paths.end()) return std::nullopt;
  GSettings* entry = g_settings_new_with_path(kEntry, kPath);
  Keybinding out{read_string(entry, "name"), read_string(entry, "command"), read_string(entry, "binding")};
  g_object_unref(entry);
  return out;
}

bool add(const Keybinding& keybinding) {
  if (!available()) return false;
  GSettings* entry = g_settings_new_with_path(kEntry, kPath);
  g_settings_set_string(entry, "name", keybinding.name.c_str());
  g_settings_set_string(entry, "command", keybinding.command.c_str());
  g_settings_set_string(entry, "binding", keybinding.binding.c_str());
  g_object_unref(entry);
  GSettings* list = g_settings_new(kList);
  auto paths = listed(list);
  if (std::find(paths.begin(), paths.end(), kPath) == paths.end()) {
    paths.emplace_back(kPath);
    set_listed(list, paths);
  }
  g_object_unref(list);
  // The write reaches the backend (dconf or a key file) before the caller reads it back.
  g_settings_sync();
  return true;
}

bool remove() {
  if (!available()) return false;
  GSettings* list = g_settings_new(kList);
  auto paths = listed(list);
  std::erase(paths, std::string(kPath));
  set_listed(list, paths);
  g_object_unref(list);
  GSettings* entry = g_settings_new_with_path(kEntry, kPath);
  for (const char* key : {"name", "command", "binding"}) g_settings_reset(entry, key);
  g_object_unref(entry);
  g_settings_sync();
  return true;
}

}  // namespace platform::gnome_keybinding
