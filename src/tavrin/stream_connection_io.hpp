#pragma once
// The connection's reading and writing, for the explicit instantiations of each kind of
// WebSocket (stream_connection_plain.cpp, stream_connection_tls.cpp).

#include "tavrin/stream_connection.hpp"

namespace tavrin::tavrin::stream {

template <class Ws>
void ConnectionOver<Ws>::start_reading() {
  ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::ping) inbox.push_back({Incoming::Kind::ping, std::string(payload), {}, {}});
  });
  read_next();
}

template <class Ws>
void ConnectionOver<Ws>::pump_writes() {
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

template <class Ws>
void ConnectionOver<Ws>::read_next() {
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

}  // namespace tavrin::tavrin::stream
