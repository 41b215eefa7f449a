// Opening a live stream: the WebSocket address from the service's, the TCP connection (direct
// or through an HTTP CONNECT tunnel), TLS with the certificate and host name verified, and the
// handshake with the account's token. Each step fails with the sentence the user sees. (The steps
// that depend on the kind of WebSocket are in stream_connect_plain.cpp and stream_connect_tls.cpp.)

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "net/http.hpp"
#include "net/proxy.hpp"
#include "net/request_error.hpp"
#include "tavrin/client.hpp"
#include "tavrin/stream/stream_connect_steps.hpp"

namespace tavrin::tavrin::stream {

namespace {

using tcp = asio::ip::tcp;

std::string translated(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

std::expected<Target, ConnectError> target_for(std::string_view base_url, std::string_view language) {
  const auto parsed = net::resolve_url(base_url, base_url);
  if (!parsed) return connect_failed(base::Report("invalid Tavrin base URL").caused_by("the address does not parse"));
  Target target;
  if (parsed->scheme == "https") {
    target.tls = true;
  } else if (parsed->scheme != "http") {
    return connect_failed(base::Report("unsupported Tavrin URL scheme: " + parsed->scheme));
  }
  if (parsed->host.empty()) return connect_failed(base::Report("Tavrin WebSocket URL has no host"));
  target.host = parsed->host;
  target.connect_host = parsed->host;
  if (target.connect_host.starts_with('[') && target.connect_host.ends_with(']')) {
    target.connect_host = target.connect_host.substr(1, target.connect_host.size() - 2);
  }
  const std::uint16_t default_port = target.tls ? 443 : 80;
  target.port = parsed->port.empty() ? default_port : static_cast<std::uint16_t>(std::stoul(parsed->port));
  const std::string authority =
      target.host + (target.port == default_port ? std::string() : ":" + std::to_string(target.port));
  target.host_header = authority;

  std::string code(base::unicode::trim(language));
  if (code.empty()) code = "auto";
  target.path = "/api/asr?language=" + client::form_encode(code);
  target.http_url = parsed->scheme + "://" + authority + target.path;
  return target;
}

// A header value the handshake may carry: no control byte but the tab.
bool valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 32 && c != '\t') || c == 127;
  });
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  if (const auto rest = bytes.size() - i; rest > 0) {
    auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i]) << 16);
    if (rest == 2) n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], rest == 2 ? kAlphabet[(n >> 6) & 63] : '=', '='};
  }
  return out;
}

// The status code of a status line: its second word as a number, 0 when there is none.
std::uint16_t status_of(std::string_view line) {
  const auto words = base::unicode::split_white_space(line);
  if (words.size() < 2 || words[1].empty() || words[1].size() > 5) return 0;
  unsigned value = 0;
  for (const char c : words[1]) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value > 65535 ? 0 : static_cast<std::uint16_t>(value);
}

// The CONNECT tunnel through the proxy `stream` is connected to, to the target.
base::Result<void> open_tunnel(beast::tcp_stream& stream, asio::io_context& io, const net::Proxy& proxy,
                               const Target& target) {
  const std::string where = target.connect_host.find(':') != std::string::npos
                                ? "[" + target.connect_host + "]:" + std::to_string(target.port)
                                : target.connect_host + ":" + std::to_string(target.port);
  std::string request = "CONNECT " + where + " HTTP/1.1\r\nHost: " + where + "\r\nProxy-Connection: Keep-Alive\r\n";
  // The proxy URL holds its sign-in percent-encoded; the proxy wants the words themselves.
  const std::string user = proxy.user.value_or("");
  if (!user.empty() || proxy.password) {
    request += "Proxy-Authorization: Basic " + base64(user + ":" + proxy.password.value_or("")) + "\r\n";
  }
  request += "\r\n";

  stream.expires_after(kConnectTimeout);
  if (const auto ec = run_until_done(io, [&](auto done) { asio::async_write(stream, asio::buffer(request), done); })) {
    return std::unexpected(base::Report(ec.message()));
  }
  std::string answer;
  stream.expires_after(kConnectTimeout);
  const auto ec = run_until_done(io, [&](auto done) {
    asio::async_read_until(stream, asio::dynamic_buffer(answer, 8192), "\r\n\r\n", done);
  });
  if (ec && !(ec == asio::error::eof && !answer.empty())) return std::unexpected(base::Report(ec.message()));
  const std::string_view status_line = std::string_view(answer).substr(0, answer.find('\n'));
  if (!base::unicode::is_valid_utf8(status_line)) return std::unexpected(base::Report("stream did not contain valid UTF-8"));
  const std::uint16_t status = status_of(status_line);
  if (status == 407) return std::unexpected(base::Report(translated("the proxy needs a sign-in Tavrin can't give")));
  if (status < 200 || status > 299) {
    return std::unexpected(
        base::Report(desktop::i18n::translate_with("the proxy refused ({})", base::unicode::trim(status_line))));
  }
  return {};
}

}  // namespace

std::unexpected<ConnectError> connect_failed(base::Report report) {
  return std::unexpected(ConnectError::failed(std::move(report)));
}

std::string couldnt_reach(std::string_view host, std::string_view reason) {
  return desktop::i18n::translate_named("Couldn't reach {host}: {reason}", {{"host", host}, {"reason", reason}});
}

std::expected<void, ConnectError> open_route(beast::tcp_stream& stream, asio::io_context& io, const Target& target) {
  if (const auto proxy_url = net::proxy::proxy_for(target.http_url)) {
    auto proxy = net::Proxy::parse(*proxy_url);
    if (!proxy) {
      if (proxy.error().is(net::ProxyErrorKind::no_host)) return connect_failed(base::Report("proxy URL has no host"));
      return connect_failed(base::Report("invalid proxy URL").caused_by(proxy.error().message()));
    }
    if (auto connected = connect_tcp(stream, proxy->host, proxy->port); !connected) {
      return connect_failed(std::move(connected).error());
    }
    if (auto tunnel = open_tunnel(stream, io, *proxy, target); !tunnel) return connect_failed(std::move(tunnel).error());
  } else if (auto connected = connect_tcp(stream, target.connect_host, target.port); !connected) {
    return connect_failed(std::move(connected).error());
  }
  beast::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  return {};
}

std::expected<HandshakeHeaders, ConnectError> handshake_headers(std::string_view access_token) {
  HandshakeHeaders headers{"Bearer " + std::string(access_token), {}};
  if (!valid_header_value(headers.authorization)) return connect_failed(base::Report("invalid authorization header"));
  headers.agent = client::user_agent();
  if (!valid_header_value(headers.agent)) return connect_failed(base::Report("invalid user-agent header"));
  return headers;
}

websocket::stream_base::timeout handshake_timeouts() {
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kConnectTimeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  return timeouts;
}

std::expected<void, ConnectError> handshake_outcome(beast::error_code ec, const websocket::response_type& response,
                                                    const Target& target) {
  // Only an answer the service gave is a refusal; a time-out or a dropped connection leaves the
  // response untouched, whose default status (200) would read as one.
  if (ec == beast::error::timeout) return connect_failed(base::Report("Tavrin streaming handshake was interrupted"));
  const bool answered = ec.category() == beast::error_code(websocket::error::upgrade_declined).category();
  if (ec == websocket::error::upgrade_declined ||
      (answered && response.result_int() >= 200 && response.result_int() != 101)) {
    const auto status = static_cast<std::uint16_t>(response.result_int());
    if (status == 401) return std::unexpected(ConnectError::unauthorized());
    return connect_failed(client::status_error(status, base::unicode::utf8_lossy(response.body())).report);
  }
  if (ec) return connect_failed(base::Report(couldnt_reach(net::request_host(target.http_url), ec.message())));
  return {};
}

base::Result<void> connect_tcp(beast::tcp_stream& stream, std::string_view host, std::uint16_t port) {
  auto& io = static_cast<asio::io_context&>(stream.get_executor().context());
  tcp::resolver resolver(io);
  tcp::resolver::results_type addresses;
  const auto resolved = run_until_done(io, [&](auto done) {
    resolver.async_resolve(std::string(host), std::to_string(port),
                           [&addresses, done](beast::error_code ec, tcp::resolver::results_type results) mutable {
                             addresses = std::move(results);
                             done(ec);
                           });
  });
  if (resolved) {
    return std::unexpected(
        base::Report(couldnt_reach(host, translated("the name couldn't be looked up (DNS)"))).caused_by(resolved.message()));
  }
  std::string last = "no address resolved";
  for (const auto& address : addresses) {
    stream.expires_after(kConnectTimeout);
    const auto ec = run_until_done(io, [&](auto done) { stream.async_connect(address.endpoint(), done); });
    if (!ec) return {};
    last = ec.message();
  }
  return std::unexpected(base::Report(couldnt_reach(host, desktop::i18n::translate_with("the connection failed ({})", last))));
}

std::expected<LiveStream, ConnectError> connect(std::string_view base_url, std::string_view access_token,
                                                std::string_view language) {
  const auto target = target_for(base_url, language);
  if (!target) return std::unexpected(target.error());
  try {
    if (!target->tls) return connect_plain(*target, access_token);
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    beast::error_code ec;
    context->set_default_verify_paths(ec);
    if (ec) return connect_failed(base::Report("could not initialize platform TLS").caused_by(ec.message()));
    return connect_tls(*target, access_token, std::move(context));
  } catch (const std::exception& e) {
    // Boost reports a socket or TLS set-up it cannot make by throwing.
    return connect_failed(base::Report("could not configure Tavrin streaming socket").caused_by(e.what()));
  }
}

}  // namespace tavrin::tavrin::stream
