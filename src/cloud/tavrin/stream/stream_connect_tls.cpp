// The live stream over TLS, with the service's certificate and name verified.

#include <openssl/ssl.h>

#include "desktop/i18n.hpp"
#include "tavrin/stream/stream_connect_steps.hpp"

namespace tavrin::tavrin::stream {

namespace {

// TLS over the connected socket, verifying the service's certificate and name.
base::Result<void> secure(beast::ssl_stream<beast::tcp_stream>& tls, asio::io_context& io, const Target& target) {
  beast::error_code ec;
  asio::ip::make_address(target.connect_host, ec);
  // A name goes out as the server name; an address is checked against the certificate only.
  if (ec && SSL_set_tlsext_host_name(tls.native_handle(), target.connect_host.c_str()) != 1) {
    return std::unexpected(base::Report(couldnt_reach(
        target.connect_host, std::string(desktop::i18n::translate("the secure connection could not be set up")))));
  }
  tls.set_verify_mode(asio::ssl::verify_peer);
  tls.set_verify_callback(asio::ssl::host_name_verification(target.connect_host));
  beast::get_lowest_layer(tls).expires_after(kConnectTimeout);
  ec = run_until_done(io, [&](auto done) { tls.async_handshake(asio::ssl::stream_base::client, done); });
  if (!ec) return {};
  const std::string detail = ec == beast::error::timeout ? "the handshake process was interrupted" : ec.message();
  return std::unexpected(base::Report(couldnt_reach(
      target.connect_host,
      desktop::i18n::translate_with("the certificate isn't trusted or the secure connection failed ({})", detail))));
}

}  // namespace

std::expected<LiveStream, ConnectError> connect_tls(const Target& target, std::string_view access_token,
                                                    std::shared_ptr<asio::ssl::context> tls) {
  auto connection = std::make_unique<WebSocketConnection>(std::move(tls));
  if (auto route = open_route(connection->ws().next_layer().tcp(), connection->io, target); !route) {
    return std::unexpected(std::move(route).error());
  }
  if (auto secured = secure(*connection->ws().next_layer().tls(), connection->io, target); !secured) {
    return connect_failed(std::move(secured).error());
  }
  return handshake(std::move(connection), target, access_token);
}

}  // namespace tavrin::tavrin::stream
