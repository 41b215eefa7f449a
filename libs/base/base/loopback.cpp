#include "base/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace base::loopback {

namespace {

Error failed(ErrorKind kind, int error) { return Error(kind, {error, std::system_category()}); }

Error timed_out() { return failed(ErrorKind::timed_out, ETIMEDOUT); }

sockaddr_in address_of(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Waits until `events` are ready on the socket: true when they are (or the socket has an error
// that the next call reports), false once the deadline has passed; else the errno of the poll.
std::expected<bool, int> wait_for(int socket, short events, Clock::time_point deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline != NEVER) {
      // Rounded up, so that a wait never ends before its deadline and spins on a 0 timeout.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    pollfd ready{socket, events, 0};
    const int got = ::poll(&ready, 1, timeout);
    if (got > 0) return true;
    if (got < 0 && errno != EINTR) return std::unexpected(errno);
    if (deadline != NEVER && Clock::now() >= deadline) return false;
  }
}

}  // namespace

Result<Listener> listen(const ListenOptions& options) {
  // Non-blocking, so that an accept after poll reported a connection never waits when the
  // client gave up in between.
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return std::unexpected(failed(ErrorKind::unbound, errno));
  if (options.reuse_address) {
    const int reuse = 1;
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  }
  sockaddr_in address = address_of(options.port);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), options.backlog) != 0) {
    return std::unexpected(failed(ErrorKind::unbound, errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(failed(ErrorKind::no_port, errno));
  }
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

Result<Fd> accept(int listener, Clock::time_point deadline) {
  for (;;) {
    // Without SOCK_NONBLOCK: the connection blocks, whatever the listener does.
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) return Fd(connection);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(failed(ErrorKind::io, errno));
    const auto ready = wait_for(listener, POLLIN, deadline);
    if (!ready) return std::unexpected(failed(ErrorKind::io, ready.error()));
    if (!*ready) return std::unexpected(timed_out());
  }
}

Result<Fd> connect(std::uint16_t port, Clock::time_point deadline) {
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return std::unexpected(failed(ErrorKind::io, errno));
  const sockaddr_in address = address_of(port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // An interrupted connect goes on in the background, as one in progress does.
    if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(failed(ErrorKind::io, errno));
    const auto ready = wait_for(socket.get(), POLLOUT, deadline);
    if (!ready) return std::unexpected(failed(ErrorKind::io, ready.error()));
    if (!*ready) return std::unexpected(timed_out());
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      return std::unexpected(failed(ErrorKind::io, errno));
    }
    if (error != 0) return std::unexpected(failed(ErrorKind::io, error));
  }
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(failed(ErrorKind::io, errno));
  }
  return socket;
}

Result<std::size_t> read_some(int socket, std::span<char> buffer, Clock::time_point deadline) {
  for (;;) {
    const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(failed(ErrorKind::io, errno));
    const auto ready = wait_for(socket, POLLIN, deadline);
    if (!ready) return std::unexpected(failed(ErrorKind::io, ready.error()));
    if (!*ready) return std::unexpected(timed_out());
  }
}

Result<void> write_all(int socket, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(failed(ErrorKind::io, errno));
    const auto ready = wait_for(socket, POLLOUT, deadline);
    if (!ready) return std::unexpected(failed(ErrorKind::io, ready.error()));
    if (!*ready) return std::unexpected(timed_out());
  }
  return {};
}

}  // namespace base::loopback
