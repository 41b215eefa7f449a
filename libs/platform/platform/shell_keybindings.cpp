#include "platform/shell_keybindings.hpp"

#include <gio/gio.h>

namespace platform::shell_keybindings {

std::optional<std::vector<Binding>> screenshot_bindings() {
  constexpr const char* kSchema = "org.gnome.shell.keybindings";
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  // Looked up first: GIO aborts on a schema or key that is not installed.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (schema == nullptr) return std::nullopt;
  std::vector<Binding> out;
  GSettings* settings = g_settings_new(kSchema);
  for (const char* key : {"show-screenshot-ui", "screenshot", "screenshot-window", "show-screen-recording-ui"}) {
    if (g_settings_schema_has_key(schema, key) == FALSE) continue;
    Binding binding{key, {}};
    gchar** accelerators = g_settings_get_strv(settings, key);
    for (gchar** it = accelerators; it != nullptr && *it != nullptr; ++it) binding.accelerators.emplace_back(*it);
    g_strfreev(accelerators);
    out.push_back(std::move(binding));
  }
  g_object_unref(settings);
  g_settings_schema_unref(schema);
  return out;
}

}  // namespace platform::shell_keybindings
