#include "net/request_error.hpp"

#include <array>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "net/proxy.hpp"

namespace tavrin::net {

namespace {

std::string translate(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

std::string fill_one(std::string_view english, std::string_view value) {
  return desktop::i18n::translate_with(english, value);
}

bool mentions_tls(std::string_view text) {
  const std::string lower = base::unicode::ascii_lower(text);
  constexpr std::array<std::string_view, 7> kWords = {"certificate", "tls",   "ssl",     "handshake",
                                                      "trust",       "x509", "schannel"};
  for (auto word : kWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

constexpr std::string_view kTlsFailed = "the certificate isn't trusted or the secure connection failed ({})";

}  // namespace

std::string request_host(std::string_view url) {
  if (auto parts = parse_url(url)) return std::move(parts->host);
  return translate("the server");
}

std::string request_error_reason(const HttpError& error) {
  using Kind = HttpError::Kind;
  switch (error.kind) {
    case Kind::status:
      if (error.status == 407) return translate("the proxy needs a sign-in Tavrin can't give");
      return fill_one("the server answered HTTP {}", std::to_string(error.status));
    case Kind::io:
      if (mentions_tls(error.text)) return fill_one(kTlsFailed, error.text);
      return fill_one("the connection failed ({})", error.text);
    case Kind::timeout:
      return translate("the connection timed out");
    case Kind::resolve:
      return translate("the name couldn't be looked up (DNS)");
    case Kind::connect:
      return translate("the connection failed");
    case Kind::tls:
      return fill_one(kTlsFailed, error.text);
    case Kind::proxy_refused:
      return fill_one("the proxy refused ({})", error.text);
    case Kind::aborted:
    case Kind::other:
      break;
  }
  return error.message();
}

std::string describe_request_error(std::string_view url, const HttpError& error) {
  const std::string host = request_host(url);
  const std::string reason = request_error_reason(error);
  if (const auto proxy = proxy::client_proxy(url)) {
    const std::string shown = proxy->host_port();
    return desktop::i18n::translate_named("Couldn't reach {host} through the proxy {proxy}: {reason}",
                                          {{"host", host}, {"proxy", shown}, {"reason", reason}});
  }
  return desktop::i18n::translate_named("Couldn't reach {host}: {reason}", {{"host", host}, {"reason", reason}});
}

}  // namespace tavrin::net
