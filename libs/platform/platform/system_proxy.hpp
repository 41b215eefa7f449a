#pragma once
// The desktop's proxy settings: GSettings "org.gnome.system.proxy" through GIO. A system without
// that schema has no settings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::system_proxy {

struct Server {
  std::string host;  // empty when not set
  std::int32_t port = 0;
};

struct Settings {
  std::string mode;  // "none", "manual" or "auto"
  Server http;
  Server https;
  Server socks;
  std::vector<std::string> ignore_hosts;
};

// The current settings; none when the schema is not installed.
std::optional<Settings> read();

// Whether `host` matches one of the "ignore-hosts" patterns: a name ("localhost"), a domain
// with a leading "*." or "." that covers the names under it, or an IPv4 address with an
// optional "/bits" prefix length.
bool ignored(const std::string& host, const std::vector<std::string>& patterns);

}  // namespace platform::system_proxy
