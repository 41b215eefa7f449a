#pragma once
// Inside the live stream: the Beast WebSocket over plain TCP or TLS, driven on an io_context of
// its own. Every network operation is asynchronous; the stream's operations run the context
// just long enough (`poll` drains what is ready without waiting), so a read never blocks and a
// write that runs out of time stays queued and goes out with later runs.
//
// Only the stream's own sources include this header: Boost stays out of the rest of the app.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavrin/stream/stream.hpp"

namespace tavrin::tavrin::stream {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// What the reading side has seen, in arrival order.
struct Incoming {
  enum class Kind : std::uint8_t { text, binary, ping, close, error };
  Kind kind = Kind::text;
  std::string data;
  std::optional<std::uint16_t> close_code;  // close: none for a close frame without payload
  beast::error_code error;                  // error: why reading ended
};

struct LiveStream::Connection {
  virtual ~Connection() = default;

  // Starts reading for good; called once, after the handshake.
  virtual void start_reading() = 0;
  // Hands the next queued message to the WebSocket when none is being written.
  virtual void pump_writes() = 0;

  // Queues a message and starts writing it when the line is free; its number for `written`.
  std::uint64_t queue(Message message) {
    const std::uint64_t id = ++last_queued;
    outbox.push_back({std::move(message), id});
    pump_writes();
    return id;
  }
  // Runs whatever handlers are ready, without waiting.
  void run_ready() {
    io.restart();
    io.poll();
  }
  // Whether all queued output has reached the socket.
  bool output_idle() const { return outbox.empty() && !writing; }

  struct Outgoing {
    Message message;
    std::uint64_t id = 0;
  };

  // Declared first: the context outlives the sockets and the operations that use it.
  asio::io_context io;
  std::shared_ptr<asio::ssl::context> tls;  // TLS settings, kept while the session lives
  std::deque<Incoming> inbox;
  std::deque<Outgoing> outbox;
  std::map<std::uint64_t, beast::error_code> written;  // finished writes by number
  std::uint64_t last_queued = 0;
  bool writing = false;   // a data message is on its way out
  bool closing = false;   // a close frame was queued or received
  bool reading = false;   // a read is outstanding
  bool terminated = false;  // reading ended; nothing more will arrive
};

// The bytes under the WebSocket: plain TCP, or TLS over it. One type for both kinds, whose reads,
// writes and teardown each pass through one call that is no template (stream_connection.cpp):
// Beast's WebSocket code, the heaviest thing the cloud client compiles, is then compiled once, for
// this type, instead of once for each kind of connection.
class ByteStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using IoDone = std::move_only_function<void(beast::error_code, std::size_t)>;
  using Done = std::move_only_function<void(beast::error_code)>;

  explicit ByteStream(asio::io_context& io);  // plain TCP
  ByteStream(asio::io_context& io, asio::ssl::context& tls);
  ByteStream(ByteStream&&) noexcept;
  ByteStream& operator=(ByteStream&&) noexcept;
  ~ByteStream();

  executor_type get_executor() noexcept;
  // The TCP connection under both kinds.
  beast::tcp_stream& tcp();
  // The TLS layer; none on plain TCP.
  beast::ssl_stream<beast::tcp_stream>* tls() { return tls_.get(); }

  // What the WebSocket calls. The buffers are copied (the sequence's parts, not the bytes), and
  // the handler runs on this stream's executor: the connection's context, one thread.
  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    read_some(std::vector<asio::mutable_buffer>(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers)),
              IoDone(std::forward<Handler>(handler)));
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    write_some(std::vector<asio::const_buffer>(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers)),
               IoDone(std::forward<Handler>(handler)));
  }

  void read_some(std::vector<asio::mutable_buffer> buffers, IoDone done);
  void write_some(std::vector<asio::const_buffer> buffers, IoDone done);
  // The end of the connection after a close: the TLS shutdown, then the socket's.
  void teardown(beast::role_type role, Done done);

  // Beast's customisation points, found by argument-dependent lookup.
  friend void beast_close_socket(ByteStream& stream) {
    beast::error_code ignored;
    stream.tcp().socket().close(ignored);
  }
  template <class Handler>
  friend void async_teardown(beast::role_type role, ByteStream& stream, Handler&& handler) {
    stream.teardown(role, Done(std::forward<Handler>(handler)));
  }

 private:
  std::unique_ptr<beast::tcp_stream> plain_;                // plain TCP: the stream itself
  std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls_;  // TLS: the stream over its TCP
};

using Socket = websocket::stream<ByteStream>;

// The connection over either kind of WebSocket. Its reading and writing are compiled once, in
// stream_connection.cpp.
class WebSocketConnection final : public LiveStream::Connection {
 public:
  WebSocketConnection();  // plain TCP
  explicit WebSocketConnection(std::shared_ptr<asio::ssl::context> tls);
  // Closes the socket without a close frame; the pending operations are dropped with the
  // context, never run.
  ~WebSocketConnection() override;

  Socket& ws() { return *ws_; }

  void start_reading() override;
  void pump_writes() override;

 private:
  void read_next();

  std::unique_ptr<Socket> ws_;
  beast::flat_buffer buffer_;
};

// Runs the context until the operation that `start` begins has finished; its error.
template <class Start>
beast::error_code run_until_done(asio::io_context& io, Start&& start) {
  std::optional<beast::error_code> result;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  io.restart();
  while (!result && io.run_one() > 0) {
  }
  return result.value_or(asio::error::operation_aborted);
}

// Resolves `host` and connects to its addresses in order, 15 s each; the user-facing failure
// "Couldn't reach {host}: {reason}".
base::Result<void> connect_tcp(beast::tcp_stream& stream, std::string_view host, std::uint16_t port);

}  // namespace tavrin::tavrin::stream
