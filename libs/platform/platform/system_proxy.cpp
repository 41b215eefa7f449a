#include "platform/system_proxy.hpp"

#include <arpa/inet.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/unicode_text.hpp"

namespace platform::system_proxy {

namespace {

constexpr const char* kSchema = "org.gnome.system.proxy";

bool installed(const char* schema_id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
  if (schema == nullptr) return false;
  g_settings_schema_unref(schema);
  return true;
}

std::string take_string(GSettings* settings, const char* key) {
  gchar* value = g_settings_get_string(settings, key);
  std::string out = value != nullptr ? value : "";
  g_free(value);
  return out;
}

Server server(const char* schema_id) {
  Server out;
  if (!installed(schema_id)) return out;
  GSettings* settings = g_settings_new(schema_id);
  out.host = take_string(settings, "host");
  out.port = g_settings_get_int(settings, "port");
  g_object_unref(settings);
  return out;
}

using base::unicode::ascii_lower;

bool in_network(const std::string& host, std::string_view pattern) {
  const auto slash = pattern.find('/');
  const std::string address(pattern.substr(0, slash));
  in_addr net{};
  in_addr ip{};
  if (::inet_pton(AF_INET, address.c_str(), &net) != 1 || ::inet_pton(AF_INET, host.c_str(), &ip) != 1) return false;
  int bits = 32;
  if (slash != std::string_view::npos) {
    const auto digits = pattern.substr(slash + 1);
    if (digits.empty() || digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), [](char c) {
          return c >= '0' && c <= '9';
        })) {
      return false;
    }
    bits = std::stoi(std::string(digits));
    if (bits > 32) return false;
  }
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (ntohl(net.s_addr) & mask) == (ntohl(ip.s_addr) & mask);
}

}  // namespace

bool ignored(const std::string& host, const std::vector<std::string>& patterns) {
  std::string name = ascii_lower(host);
  while (name.ends_with('.')) name.pop_back();
  for (const std::string& raw : patterns) {
    std::string_view pattern = raw;
    if (pattern.empty()) continue;
    in_addr unused{};
    if (pattern.find('/') != std::string_view::npos || ::inet_pton(AF_INET, raw.c_str(), &unused) == 1) {
      if (in_network(name, pattern)) return true;
      continue;
    }
    bool subdomains = false;
    if (pattern.starts_with("*.")) {
      pattern.remove_prefix(2);
      subdomains = true;
    } else if (pattern.starts_with('.')) {
      pattern.remove_prefix(1);
      subdomains = true;
    }
    const std::string domain = ascii_lower(pattern);
    if (name == domain) return true;
    if (subdomains && name.size() > domain.size() && name.ends_with(domain) &&
        name[name.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::optional<Settings> read() {
  // Outside a desktop session GIO's default backend would start a session bus of its own to
  // watch for changes; there are no desktop settings to read there anyway.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr && std::getenv("GSETTINGS_BACKEND") == nullptr) {
    return std::nullopt;
  }
  if (!installed(kSchema)) return std::nullopt;
  Settings out;
  GSettings* settings = g_settings_new(kSchema);
  out.mode = take_string(settings, "mode");
  gchar** hosts = g_settings_get_strv(settings, "ignore-hosts");
  for (gchar** at = hosts; at != nullptr && *at != nullptr; ++at) out.ignore_hosts.emplace_back(*at);
  g_strfreev(hosts);
  g_object_unref(settings);
  out.http = server("org.gnome.system.proxy.http");
  out.https = server("org.gnome.system.proxy.https");
  out.socks = server("org.gnome.system.proxy.socks");
  return out;
}

}  // namespace platform::system_proxy
