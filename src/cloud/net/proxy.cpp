#include "net/proxy.hpp"

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "platform/system_proxy.hpp"

namespace tavrin::net::proxy {

namespace {

constexpr std::string_view kTarget = "tavrin::net::proxy";
constexpr auto kCacheLife = std::chrono::seconds(60);

struct CacheEntry {
  std::chrono::steady_clock::time_point stored;
  std::optional<std::string> result;
};

struct Cache {
  std::mutex mutex;
  std::map<std::string, CacheEntry, std::less<>> entries;
};

struct Source {
  std::mutex mutex;
  SystemProxySource scripted;
};

// Both live as long as the process: a download thread may still ask for its proxy while the
// process exits, after static objects are destroyed.
Source& source() {
  static Source& instance = *new Source;
  return instance;
}

UsableProxy usable(const platform::system_proxy::Server& server) {
  if (server.host.empty() || server.port <= 0 || server.port > 65535) return UsableProxy{std::nullopt};
  const bool bare_ipv6 = server.host.find(':') != std::string::npos && !server.host.starts_with('[');
  const std::string host = bare_ipv6 ? "[" + server.host + "]" : server.host;
  return UsableProxy{host + ":" + std::to_string(server.port)};
}

Cache& cache() {
  static Cache& instance = *new Cache;  // created on first use, once
  return instance;
}

using base::unicode::ascii_lower;

bool is_u16_number(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

std::string no_proxy_token(std::string_view token) {
  // "host:port" loses its port; anything else with colons (an IPv6 address) stays whole.
  if (const auto colon = token.rfind(':'); colon != std::string_view::npos) {
    const auto head = token.substr(0, colon);
    if (head.find(':') == std::string_view::npos && is_u16_number(token.substr(colon + 1))) token = head;
  }
  while (token.starts_with("*.")) token.remove_prefix(2);
  while (token.starts_with('.')) token.remove_prefix(1);
  return ascii_lower(token);
}

// Whether NO_PROXY's list excludes `host`.
bool excluded(std::string_view host, std::string_view no_proxy) {
  while (host.ends_with('.')) host.remove_suffix(1);
  const std::string normal = ascii_lower(host);
  std::size_t begin = 0;
  while (begin <= no_proxy.size()) {
    auto end = no_proxy.find_first_of(", ", begin);
    if (end == std::string_view::npos) end = no_proxy.size();
    const auto token = base::unicode::trim(no_proxy.substr(begin, end - begin));
    begin = end + 1;
    if (token.empty()) continue;
    if (token == "*") return true;
    const std::string entry = no_proxy_token(token);
    if (normal == entry || (normal.size() > entry.size() && normal.ends_with(entry) &&
                            normal[normal.size() - entry.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> from_environment(const UrlParts& url) {
  auto value = env_setting(url.scheme == "https" ? "HTTPS_PROXY" : "HTTP_PROXY");
  if (!value) value = env_setting("ALL_PROXY");
  if (!value) return std::nullopt;
  if (const auto no_proxy = env_setting("NO_PROXY"); no_proxy && excluded(url.host, *no_proxy)) {
    return std::string();  // set, but this host goes direct
  }
  return normalize_proxy_url(*value);
}

}  // namespace

std::optional<std::string> env_setting(std::string_view name) {
  auto read = [](const std::string& key) -> std::optional<std::optional<std::string>> {
    const char* raw = std::getenv(key.c_str());
    if (raw == nullptr) return std::nullopt;
    const std::string value(raw);
    if (!base::unicode::is_valid_utf8(value)) return std::nullopt;
    if (base::unicode::trim(value).empty()) return std::optional<std::string>();
    return std::optional<std::string>(value);
  };
  if (auto upper = read(std::string(name))) return *upper;
  if (auto lower = read(ascii_lower(name))) return *lower;
  return std::nullopt;
}

std::string normalize_proxy_url(std::string_view text) {
  const auto trimmed = base::unicode::trim(text);
  if (trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
  return "http://" + std::string(trimmed);
}

std::string format_proxy_url(std::string_view proxy_url) {
  // The last "@" ends the sign-in part: a password may hold "@" itself.
  const auto at = proxy_url.rfind('@');
  if (at == std::string_view::npos) return std::string(proxy_url);
  const auto before = proxy_url.substr(0, at);
  std::string out;
  if (const auto scheme = before.find("://"); scheme != std::string_view::npos && scheme != 0) {
    out = std::string(before.substr(0, scheme)) + "://";
  }
  out += proxy_url.substr(at + 1);
  return out;
}

std::optional<std::string> first_usable_system_proxy(std::span<const SystemProxyEntry> entries) {
  for (const auto& entry : entries) {
    if (const auto* usable = std::get_if<UsableProxy>(&entry)) {
      if (usable->host_port) return usable->host_port;
      continue;
    }
    const auto& unsupported = std::get<UnsupportedProxy>(entry);
    if (unsupported.kind == kNoProxyType) return std::nullopt;
    BASE_INFO(kTarget, "passing over a system proxy entry Tavrin can't use", {"kind", unsupported.kind});
  }
  return std::nullopt;
}

std::vector<SystemProxyEntry> desktop_proxy_list(std::string_view url) {
  const auto parts = parse_url(url);
  const auto settings = platform::system_proxy::read();
  if (!parts || !settings || settings->mode.empty() || settings->mode == "none") {
    return {UnsupportedProxy{std::string(kNoProxyType)}};
  }
  if (settings->mode != "manual") return {UnsupportedProxy{settings->mode}};
  if (platform::system_proxy::ignored(parts->host, settings->ignore_hosts)) {
    return {UnsupportedProxy{std::string(kNoProxyType)}};
  }
  std::vector<SystemProxyEntry> entries;
  entries.emplace_back(usable(parts->scheme == "https" ? settings->https : settings->http));
  if (!settings->socks.host.empty()) entries.emplace_back(UnsupportedProxy{"socks"});
  return entries;
}

void set_system_proxy_source(SystemProxySource replacement) {
  auto& shared = source();
  std::lock_guard lock(shared.mutex);
  shared.scripted = std::move(replacement);
}

std::optional<std::string> system_proxy(std::string_view url) {
  SystemProxySource scripted;
  {
    auto& shared = source();
    std::lock_guard lock(shared.mutex);
    scripted = shared.scripted;
  }
  const auto entries = scripted ? scripted(url) : desktop_proxy_list(url);
  return first_usable_system_proxy(entries);
}

std::optional<std::string> proxy_for(std::string_view url) {
  const auto parts = parse_url(url);
  if (!parts) return std::nullopt;
  const std::string key = parts->scheme + "://" + parts->host;
  auto& shared = cache();
  {
    std::lock_guard lock(shared.mutex);
    if (const auto found = shared.entries.find(key); found != shared.entries.end()) {
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                        found->second.stored);
      if (age < kCacheLife) return found->second.result;
    }
  }

  std::optional<std::string> result;
  if (auto from_env = from_environment(*parts)) {
    if (!from_env->empty()) result = std::move(*from_env);
  } else if (auto system = system_proxy(url)) {
    result = normalize_proxy_url(*system);
  }
  if (result) {
    BASE_INFO(kTarget, "using a proxy", {"host", parts->host}, {"proxy", format_proxy_url(*result)});
  }

  std::lock_guard lock(shared.mutex);
  shared.entries[key] = CacheEntry{std::chrono::steady_clock::now(), result};
  return result;
}

void forget_cached_choices() {
  auto& shared = cache();
  std::lock_guard lock(shared.mutex);
  shared.entries.clear();
}

std::optional<Proxy> client_proxy(std::string_view url) {
  const auto text = proxy_for(url);
  if (!text) return std::nullopt;
  auto proxy = Proxy::parse(*text);
  if (!proxy) {
    BASE_WARN(kTarget, "ignoring a proxy Tavrin can't use", {"error", proxy.error().message()},
              {"proxy", format_proxy_url(*text)});
    return std::nullopt;
  }
  return std::move(*proxy);
}

}  // namespace tavrin::net::proxy
