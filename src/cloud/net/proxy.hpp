#pragma once
// Which proxy a request goes through: the proxy environment variables with their exclusion list,
// else the platform's setting for the URL. The choice is cached per scheme and host for 60 s.
//
// On Linux the platform's setting is the desktop's (GSettings "org.gnome.system.proxy"): its
// manual HTTP or HTTPS proxy for the URL's scheme, with its own list of hosts to leave out.
//
// A proxy's user name and password never appear in a log line or a user text: whatever shows a
// proxy goes through `format_proxy_url` or `Proxy::host_port`.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <functional>
#include <variant>
#include <vector>

#include "net/http.hpp"

namespace tavrin::net::proxy {

// The proxy URL (always with a scheme) for a request to `url`, or none for a direct connection.
std::optional<std::string> proxy_for(std::string_view url);

// Forgets the cached choices, for tests that change the proxy variables between requests.
void forget_cached_choices();

// The choice of `proxy_for` as the HTTP client's setting; a text the client cannot use is
// logged and gives a direct connection.
std::optional<Proxy> client_proxy(std::string_view url);

// The proxy URL for display, without its user name and password.
std::string format_proxy_url(std::string_view proxy_url);

// The environment variable `name`, else its lower-case form when `name` is absent or not valid
// UTF-8. A present value that is empty or blank counts as unset (and hides the lower-case form).
std::optional<std::string> env_setting(std::string_view name);

// "http://" in front of a proxy text that has no scheme; trimmed.
std::string normalize_proxy_url(std::string_view text);

// One entry of the platform's proxy list for a URL.
struct UsableProxy {
  std::optional<std::string> host_port;  // none when the entry lacks a host or a port
};
struct UnsupportedProxy {
  std::string kind;  // the platform's name of the proxy type
};
using SystemProxyEntry = std::variant<UsableProxy, UnsupportedProxy>;

// The type text of an entry that says "no proxy" and ends the walk. The other type texts are the
// desktop's names: "socks" for a SOCKS proxy, "auto" for a configuration script.
inline constexpr std::string_view kNoProxyType = "none";

// The first usable "host:port" of the platform's list, in its order.
std::optional<std::string> first_usable_system_proxy(std::span<const SystemProxyEntry> entries);

// The platform's proxy "host:port" for `url`: the first usable entry of its list.
std::optional<std::string> system_proxy(std::string_view url);

// The platform's proxy list for a URL, in its order.
using SystemProxySource = std::function<std::vector<SystemProxyEntry>(std::string_view url)>;
// The desktop's list: mode "none" or an ignored host gives a "none" entry; "auto" an "auto" entry;
// "manual" the proxy of the URL's scheme (HTTPS for "https", HTTP otherwise), then "socks" when
// a SOCKS host is set.
std::vector<SystemProxyEntry> desktop_proxy_list(std::string_view url);
// Replaces the desktop's list (tests script one); an empty function puts the desktop's back.
void set_system_proxy_source(SystemProxySource source);

}  // namespace tavrin::net::proxy
