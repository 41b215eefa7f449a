#include "support/otlp_collector.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

namespace support {

OtlpCollector::OtlpCollector() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    return;
  }
  port_ = ntohs(at.sin_port);
  thread_ = std::thread([this] { serve(); });
}

OtlpCollector::~OtlpCollector() {
  if (listener_ >= 0) {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
  }
  if (thread_.joinable()) thread_.join();
}

std::vector<std::pair<std::string, std::string>> OtlpCollector::requests() {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void OtlpCollector::serve() {
  const std::regex length_of("Content-Length: ([0-9]+)");
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string text;
    char buffer[4096];
    std::size_t want = std::string::npos;
    while (want == std::string::npos || text.size() < want) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      const auto end = text.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        std::smatch length;
        const std::string head = text.substr(0, end);
        want = std::regex_search(head, length, length_of) ? end + 4 + std::stoul(length[1]) : end + 4;
      }
    }
    const auto end = text.find("\r\n\r\n");
    {
      const std::lock_guard lock(mutex_);
      requests_.emplace_back(end == std::string::npos ? text : text.substr(0, end + 4),
                             end == std::string::npos ? std::string() : text.substr(end + 4));
    }
    static constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(client, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
    ::close(client);
  }
}

}  // namespace support
