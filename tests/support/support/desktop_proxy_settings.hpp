#pragma once
// The desktop's proxy settings (GSettings "org.gnome.system.proxy") and its other settings,
// written through GIO for tests that run on GSettings' memory backend (GSETTINGS_BACKEND=memory,
// set before the first use).
// Here rather than in the tests, which sit above the platform library and include no GIO header.

#include <initializer_list>

namespace support::desktop_proxy {

// Whether the schema is installed (gsettings-desktop-schemas); without it nothing can be written.
bool schema_installed();

// The "mode" ("none", "manual", "auto") and the "ignore-hosts" patterns.
void set_mode(const char* mode, std::initializer_list<const char*> ignore_hosts);

// "host" and "port" of one server schema, such as "org.gnome.system.proxy.https".
void set_server(const char* schema, const char* host, int port);

}  // namespace support::desktop_proxy

namespace support::desktop_settings {

// Whether the schema is installed; without it nothing can be written.
bool schema_installed(const char* schema);

// One integer key of an installed schema, such as the mouse's "double-click".
void set_int(const char* schema, const char* key, int value);
// One string or enumerated key, such as the window manager's "action-double-click-titlebar".
void set_string(const char* schema, const char* key, const char* value);

}  // namespace support::desktop_settings
