#pragma once
// One request on a fresh loopback connection, as every client of the local API makes them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// Sends `request` to 127.0.0.1:`port` and hands every chunk of the answer to `sink` until the
// server closes. False when the connection or the send failed (the sink then saw nothing).
template <class Sink>
bool loopback_exchange(std::uint16_t port, const std::string& request, Sink&& sink) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool sent = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    sent = true;
    char buffer[8192];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) sink(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return sent;
}

}  // namespace bench
