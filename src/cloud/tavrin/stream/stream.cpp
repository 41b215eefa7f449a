// An open live stream: writing with a bounded wait, draining what has arrived without waiting,
// finishing so that the last results are not lost, and opening with one token renewal.

#include "tavrin/stream/stream.hpp"

#include <thread>

#include "tavrin/account/account.hpp"
#include "tavrin/stream/stream_connection.hpp"

namespace tavrin::tavrin::stream {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStep = std::chrono::milliseconds(5);

Closed closed_by_error(const beast::error_code& ec) {
  // A close code RFC 6455 forbids: the client has answered it as a protocol violation.
  if (ec == websocket::error::bad_close_code) return {CloseKind::Fatal, "Protocol violation"};
  if (ec == websocket::error::closed || ec == asio::error::operation_aborted) return {CloseKind::Normal, {}};
  return {CloseKind::Retry, ec.message()};
}

}  // namespace

LiveStream::LiveStream(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
LiveStream::LiveStream(LiveStream&&) noexcept = default;
LiveStream& LiveStream::operator=(LiveStream&&) noexcept = default;
LiveStream::~LiveStream() = default;

base::Result<void> send_message(LiveStream& stream, Message message) {
  auto& c = *stream.connection_;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  if (c.terminated) return std::unexpected(base::Report("Trying to work with closed connection"));
  if (c.closing) return std::unexpected(base::Report("Sending after closing is not allowed"));
  if (message.kind == Message::Kind::close) c.closing = true;
  const std::uint64_t id = c.queue(std::move(message));
  while (true) {
    c.run_ready();
    if (const auto found = c.written.find(id); found != c.written.end()) {
      const auto ec = found->second;
      c.written.erase(found);
      if (ec) return std::unexpected(base::Report(ec.message()));
      return {};
    }
    // The message stays queued: later writes and reads take it out.
    if (Clock::now() >= deadline) return std::unexpected(base::Report("timed out writing to Tavrin streaming socket"));
    std::this_thread::sleep_for(kStep);
  }
}

base::Result<void> flush_pending(LiveStream& stream) {
  auto& c = *stream.connection_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(250);
  while (true) {
    if (Clock::now() >= deadline) return {};
    c.run_ready();
    for (auto it = c.written.begin(); it != c.written.end();) {
      // A failed write nobody waits for any more ends the flush with its error.
      if (it->second) {
        const auto ec = it->second;
        c.written.erase(it);
        return std::unexpected(base::Report(ec.message()));
      }
      it = c.written.erase(it);
    }
    if (c.output_idle()) return {};
    std::this_thread::sleep_for(kStep);
  }
}

std::vector<StreamEvent> read_events(LiveStream& stream) {
  auto& c = *stream.connection_;
  if (c.terminated && c.inbox.empty()) return {Closed{CloseKind::Normal, {}}};
  // Queued output goes out first (a pong, a close reply), then whatever frames have arrived
  // are parsed; nothing here waits.
  c.run_ready();
  std::vector<StreamEvent> events;
  while (!c.inbox.empty()) {
    Incoming in = std::move(c.inbox.front());
    c.inbox.pop_front();
    switch (in.kind) {
      case Incoming::Kind::text:
        if (auto event = event_for_text(in.data)) events.push_back(std::move(*event));
        break;
      case Incoming::Kind::binary:
        break;
      case Incoming::Kind::ping:
        (void)flush_pending(stream);
        break;
      case Incoming::Kind::close:
        events.emplace_back(event_for_close(in.close_code, in.data));
        return events;
      case Incoming::Kind::error:
        events.emplace_back(closed_by_error(in.error));
        return events;
    }
  }
  return events;
}

base::Result<void> LiveStream::send_audio(std::span<const std::uint8_t> block) {
  if (block.empty()) return {};
  BASE_TRY(send_message(*this, Message::binary(std::string(block.begin(), block.end()))));
  audio_bytes_sent_ += block.size();
  return {};
}

std::vector<StreamEvent> LiveStream::finish() && {
  (void)send_message(*this, Message::binary({}));
  std::vector<StreamEvent> events;
  const auto deadline = Clock::now() + std::chrono::milliseconds(500);
  while (true) {
    for (auto& event : read_events(*this)) {
      const bool closed = std::holds_alternative<Closed>(event);
      events.push_back(std::move(event));
      if (closed) return events;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  (void)send_message(*this, Message::close());
  (void)flush_pending(*this);
  return events;
}

Result<LiveStream> open(std::string_view language) {
  const std::string base = client::base_url();
  std::string token = BASE_TRY(account::access_token());
  auto first = connect(base, token, language);
  if (first) return std::move(*first);
  if (first.error().kind == ConnectError::Kind::Failed) return std::unexpected(Failure(std::move(first.error().report)));
  token = BASE_TRY(account::token_rejected(token));
  auto second = connect(base, token, language);
  if (second) return std::move(*second);
  if (second.error().kind == ConnectError::Kind::Failed) return std::unexpected(Failure(std::move(second.error().report)));
  account::sign_out();
  return std::unexpected(account::expired_error());
}

}  // namespace tavrin::tavrin::stream
