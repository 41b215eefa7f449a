#include "local_api/meeting_events.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "base/log.hpp"
#include "local_api/server.hpp"
#include "meeting/finished_events.hpp"

namespace tavrin::local_api::meeting_events {

namespace {

constexpr const char* EVENTS_TARGET = "tavrin::local_api";
constexpr auto RECEIVE_WAIT = std::chrono::milliseconds(250);

// Whether the client still has its side open: a peek that would block, or finds a byte (left
// unread), says yes; end of stream or an error says no.
bool client_present(int connection) {
  const int flags = ::fcntl(connection, F_GETFL);
  if (flags < 0 || ::fcntl(connection, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  char byte;
  const ssize_t peeked = ::recv(connection, &byte, 1, MSG_PEEK);
  const int error = errno;
  if (::fcntl(connection, F_SETFL, flags) < 0) return false;
  if (peeked > 0) return true;
  if (peeked == 0) return false;
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

std::variant<http::Response, Subscription> subscribe(const http::Request& request, Shared& shared) {
  if (request.method != "GET") return http::error_response(404, "not_found");
  if (!shared.meeting_events_gate || !shared.meeting_events_gate()) return http::error_response(404, "labs-off");
  auto& slot = meeting::finished_events::subscriber();
  std::lock_guard lock(slot.mutex);
  if (slot.sender) return http::error_response(409, "subscriber-busy");
  auto [sender, receiver] = base::channel<std::string>(meeting::finished_events::SUBSCRIBER_CAPACITY);
  slot.sender.emplace(std::move(sender));
  return Subscription{std::move(receiver)};
}

void unsubscribe() {
  auto& slot = meeting::finished_events::subscriber();
  std::lock_guard lock(slot.mutex);
  slot.sender.reset();
}

void stream(int connection, Subscription subscription, Shared& shared) {
  if (auto head = http::write_stream_head(connection, "text/event-stream"); !head) {
    BASE_DEBUG(EVENTS_TARGET, "meeting events client disconnected before streaming", {"error", head.error().message()});
    unsubscribe();
    return;
  }
  const base::Clock& clock = *shared.clock;
  auto last_write = clock.now();
  while (!shared.shutdown->load(std::memory_order_acquire)) {
    if (!shared.meeting_events_gate()) break;
    if (!client_present(connection)) break;
    auto meeting = subscription.meetings.recv_timeout(RECEIVE_WAIT, clock);
    std::expected<void, std::error_code> written;
    if (meeting) {
      base::json::Value event = base::json::Value::object();
      event["id"] = *meeting;
      event["type"] = "meeting.finished";
      written = http::write_sse_data(connection, event);
    } else if (meeting.error() == base::RecvTimeoutError::disconnected) {
      break;
    } else if (clock.now() - last_write >= shared.meeting_events_keep_alive) {
      written = http::write_sse_comment(connection, "keep-alive");
    } else {
      continue;
    }
    if (!written) {
      BASE_DEBUG(EVENTS_TARGET, "meeting events client disconnected", {"error", written.error().message()});
      break;
    }
    last_write = clock.now();
  }
  unsubscribe();
}

}  // namespace tavrin::local_api::meeting_events
