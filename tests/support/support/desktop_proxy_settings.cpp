#include "support/desktop_proxy_settings.hpp"

#include <gio/gio.h>

#include <vector>

namespace support::desktop_proxy {

bool schema_installed() { return desktop_settings::schema_installed("org.gnome.system.proxy"); }

void set_mode(const char* mode, std::initializer_list<const char*> ignore_hosts) {
  std::vector<const gchar*> hosts(ignore_hosts);
  hosts.push_back(nullptr);
  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  g_settings_set_string(settings, "mode", mode);
  g_settings_set_strv(settings, "ignore-hosts", hosts.data());
  g_object_unref(settings);
}

void set_server(const char* schema, const char* host, int port) {
  GSettings* settings = g_settings_new(schema);
  g_settings_set_string(settings, "host", host);
  g_settings_set_int(settings, "port", port);
  g_object_unref(settings);
}

}  // namespace support::desktop_proxy

namespace support::desktop_settings {

bool schema_installed(const char* schema_id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source == nullptr ? nullptr : g_settings_schema_source_lookup(source, schema_id, TRUE);
  if (schema != nullptr) g_settings_schema_unref(schema);
  return schema != nullptr;
}

void set_int(const char* schema, const char* key, int value) {
  GSettings* settings = g_settings_new(schema);
  g_settings_set_int(settings, key, value);
  g_object_unref(settings);
}

void set_string(const char* schema, const char* key, const char* value) {
  GSettings* settings = g_settings_new(schema);
  g_settings_set_string(settings, key, value);
  g_object_unref(settings);
}

}  // namespace support::desktop_settings
