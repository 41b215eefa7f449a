#pragma once
// The steps of opening a live stream, shared by its two kinds: the plain kind opens in
// stream_connect_plain.cpp, the TLS kind in stream_connect_tls.cpp, the WebSocket handshake of
// both in stream_connection.cpp; what does not depend on the kind is in stream_connect.cpp.
//
// Only the stream's own sources include this header.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tavrin/stream/stream_connection.hpp"

namespace tavrin::tavrin::stream {

inline constexpr auto kConnectTimeout = std::chrono::seconds(15);

// Where the stream goes, from the service's base address.
struct Target {
  bool tls = false;
  std::string host;          // as the URL parser gives it ("[::1]" keeps its brackets)
  std::string connect_host;  // for the resolver
  std::uint16_t port = 0;
  std::string host_header;
  std::string path;      // "/api/asr?language=…"
  std::string http_url;  // the same address with the service's scheme
};

std::unexpected<ConnectError> connect_failed(base::Report report);
// "Couldn't reach {host}: {reason}", in the user's language.
std::string couldnt_reach(std::string_view host, std::string_view reason);

// The TCP connection to the target, direct or through the CONNECT tunnel of the proxy the
// environment names for it.
std::expected<void, ConnectError> open_route(beast::tcp_stream& stream, asio::io_context& io, const Target& target);

// What the handshake request carries besides the WebSocket's own headers.
struct HandshakeHeaders {
  std::string authorization;
  std::string agent;
};
// The headers for `access_token`; a failure when a value would break the request.
std::expected<HandshakeHeaders, ConnectError> handshake_headers(std::string_view access_token);
// The WebSocket's own clock: the handshake has 15 s, an open stream none.
websocket::stream_base::timeout handshake_timeouts();
// What the handshake's outcome means for the caller.
std::expected<void, ConnectError> handshake_outcome(beast::error_code ec, const websocket::response_type& response,
                                                    const Target& target);

// The stream over each kind of connection, from the TCP connection on. `tls` holds the TLS
// settings, which the connection keeps while it lives.
std::expected<LiveStream, ConnectError> connect_plain(const Target& target, std::string_view access_token);
std::expected<LiveStream, ConnectError> connect_tls(const Target& target, std::string_view access_token,
                                                    std::shared_ptr<asio::ssl::context> tls);

// The WebSocket handshake over the connected (and, for TLS, secured) `connection`, and the
// stream it opens (stream_connection.cpp).
std::expected<LiveStream, ConnectError> handshake(std::unique_ptr<WebSocketConnection> connection,
                                                  const Target& target, std::string_view access_token);

}  // namespace tavrin::tavrin::stream
