#include "platform/mouse_settings.hpp"

#include <gio/gio.h>

namespace platform::mouse_settings {

namespace {

constexpr const char* kSchema = "org.gnome.desktop.peripherals.mouse";
constexpr const char* kWmSchema = "org.gnome.desktop.wm.preferences";

bool installed(const char* name, const char* key) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, name, TRUE);
  if (schema == nullptr) return false;
  // An older schema without the key would make GIO abort on the read.
  const bool has_key = g_settings_schema_has_key(schema, key) != FALSE;
  g_settings_schema_unref(schema);
  return has_key;
}

}  // namespace

std::optional<double> double_click_seconds() {
  if (!installed(kSchema, "double-click")) return std::nullopt;
  GSettings* settings = g_settings_new(kSchema);
  const gint milliseconds = g_settings_get_int(settings, "double-click");
  g_object_unref(settings);
  if (milliseconds <= 0) return std::nullopt;
  return static_cast<double>(milliseconds) / 1000.0;
}

std::optional<std::string> titlebar_double_click() {
  if (!installed(kWmSchema, "action-double-click-titlebar")) return std::nullopt;
  GSettings* settings = g_settings_new(kWmSchema);
  gchar* action = g_settings_get_string(settings, "action-double-click-titlebar");
  std::string out = action != nullptr ? action : "";
  g_free(action);
  g_object_unref(settings);
  return out;
}

}  // namespace platform::mouse_settings
