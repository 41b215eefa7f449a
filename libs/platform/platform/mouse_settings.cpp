#include "platform/mouse_settings.hpp"

#include <gio/gio.h>

namespace platform::mouse_settings {

namespace {

constexpr const char* kSchema = "org.gnome.desktop.peripherals.mouse";

bool installed() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (schema == nullptr) return false;
  // An older schema without the key would make GIO abort on the read.
  const bool has_key = g_settings_schema_has_key(schema, "double-click") != FALSE;
  g_settings_schema_unref(schema);
  return has_key;
}

}  // namespace

std::optional<double> double_click_seconds() {
  if (!installed()) return std::nullopt;
  GSettings* settings = g_settings_new(kSchema);
  const gint milliseconds = g_settings_get_int(settings, "double-click");
  g_object_unref(settings);
  if (milliseconds <= 0) return std::nullopt;
  return static_cast<double>(milliseconds) / 1000.0;
}

}  // namespace platform::mouse_settings
