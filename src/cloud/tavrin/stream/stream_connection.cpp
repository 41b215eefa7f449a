// The WebSocket connection under the live stream: the byte stream of either kind beneath it, the
// connection's reading and writing, and the handshake. The one source that compiles Beast's
// WebSocket code.

#include "tavrin/stream/stream_connection.hpp"

#include "tavrin/stream/stream_connect_steps.hpp"

namespace tavrin::tavrin::stream {

ByteStream::ByteStream(asio::io_context& io) : plain_(std::make_unique<beast::tcp_stream>(io)) {}
ByteStream::ByteStream(asio::io_context& io, asio::ssl::context& tls)
    : tls_(std::make_unique<beast::ssl_stream<beast::tcp_stream>>(io, tls)) {}
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

ByteStream::executor_type ByteStream::get_executor() noexcept { return tcp().get_executor(); }

beast::tcp_stream& ByteStream::tcp() { return tls_ ? beast::get_lowest_layer(*tls_) : *plain_; }

void ByteStream::read_some(std::vector<asio::mutable_buffer> buffers, IoDone done) {
  if (tls_) tls_->async_read_some(std::move(buffers), std::move(done));
  else plain_->async_read_some(std::move(buffers), std::move(done));
}

void ByteStream::write_some(std::vector<asio::const_buffer> buffers, IoDone done) {
  if (tls_) tls_->async_write_some(std::move(buffers), std::move(done));
  else plain_->async_write_some(std::move(buffers), std::move(done));
}

void ByteStream::teardown(beast::role_type role, Done done) {
  using beast::websocket::async_teardown;
  if (tls_) async_teardown(role, *tls_, std::move(done));
  else async_teardown(role, *plain_, std::move(done));
}

WebSocketConnection::WebSocketConnection() : ws_(std::make_unique<Socket>(io)) {}

WebSocketConnection::WebSocketConnection(std::shared_ptr<asio::ssl::context> settings)
    : ws_(std::make_unique<Socket>(io, *settings)) {
  tls = std::move(settings);
}

WebSocketConnection::~WebSocketConnection() {
  beast::error_code ignored;
  ws_->next_layer().tcp().socket().close(ignored);
}

void WebSocketConnection::start_reading() {
  ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::ping) inbox.push_back({Incoming::Kind::ping, std::string(payload), {}, {}});
  });
  read_next();
}

void WebSocketConnection::pump_writes() {
  if (writing || outbox.empty()) return;
  Outgoing& next = outbox.front();
  const std::uint64_t id = next.id;
  auto done = [this, id](beast::error_code ec, std::size_t = 0) {
    writing = false;
    written[id] = ec;
    if (!outbox.empty() && outbox.front().id == id) outbox.pop_front();
    pump_writes();
  };
  Message& m = next.message;
  switch (m.kind) {
    case Message::Kind::text:
    case Message::Kind::binary:
      writing = true;
      ws_->binary(m.kind == Message::Kind::binary);
      ws_->async_write(asio::buffer(m.payload), done);
      return;
    case Message::Kind::ping:
      writing = true;
      ws_->async_ping(websocket::ping_data(m.payload), [done](beast::error_code ec) { done(ec); });
      return;
    case Message::Kind::pong:
      writing = true;
      ws_->async_pong(websocket::ping_data(m.payload), [done](beast::error_code ec) { done(ec); });
      return;
    case Message::Kind::close: {
      // The close operation only completes once the service has answered it; the frame itself
      // is out as soon as the context has run, so the close counts as written at once and a
      // silent service never holds the caller.
      websocket::close_reason reason;
      if (m.close_code) reason = websocket::close_reason(static_cast<websocket::close_code>(*m.close_code), m.payload);
      written[id] = {};
      outbox.pop_front();
      ws_->async_close(reason, [](beast::error_code) {});
      return;
    }
  }
}

void WebSocketConnection::read_next() {
  reading = true;
  ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
    reading = false;
    if (ec == websocket::error::closed) {
      const auto& reason = ws_->reason();
      Incoming close{Incoming::Kind::close, std::string(reason.reason.c_str(), reason.reason.size()), std::nullopt, {}};
      if (reason.code != websocket::close_code::none) close.close_code = static_cast<std::uint16_t>(reason.code);
      inbox.push_back(std::move(close));
      closing = true;
      terminated = true;
      return;
    }
    if (ec) {
      inbox.push_back({Incoming::Kind::error, {}, std::nullopt, ec});
      terminated = true;
      return;
    }
    inbox.push_back({ws_->got_text() ? Incoming::Kind::text : Incoming::Kind::binary,
                     beast::buffers_to_string(buffer_.data()), std::nullopt, {}});
    buffer_.consume(buffer_.size());
    read_next();
  });
}

std::expected<LiveStream, ConnectError> handshake(std::unique_ptr<WebSocketConnection> connection,
                                                  const Target& target, std::string_view access_token) {
  auto& ws = connection->ws();
  const auto headers = handshake_headers(access_token);
  if (!headers) return std::unexpected(headers.error());
  ws.set_option(websocket::stream_base::decorator(
      [authorization = headers->authorization, agent = headers->agent](websocket::request_type& request) {
        request.set(beast::http::field::authorization, authorization);
        request.set(beast::http::field::user_agent, agent);
      }));
  ws.next_layer().tcp().expires_never();
  ws.set_option(handshake_timeouts());

  websocket::response_type response;
  const auto ec = run_until_done(
      connection->io, [&](auto done) { ws.async_handshake(response, target.host_header, target.path, done); });
  if (auto outcome = handshake_outcome(ec, response, target); !outcome) return std::unexpected(std::move(outcome).error());

  connection->start_reading();
  return LiveStream(std::move(connection));
}

}  // namespace tavrin::tavrin::stream
