#include "support/raw_http.hpp"

#include "base/loopback.hpp"

namespace support {

base::Fd connect_loopback(std::uint16_t port) {
  auto connected = base::loopback::connect(port, base::loopback::NEVER);
  return connected ? std::move(*connected) : base::Fd();
}

std::string raw_exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit) {
  const base::Fd fd = connect_loopback(port);
  if (!fd) return {};
  const auto deadline = base::loopback::Clock::now() + limit;
  (void)base::loopback::write_all(fd.get(), request, deadline);
  std::string reply;
  char buffer[4096];
  while (true) {
    const auto got = base::loopback::read_some(fd.get(), buffer, deadline);
    if (!got || *got == 0) break;
    reply.append(buffer, *got);
  }
  return reply;
}

std::string get_request(const std::string& path, const std::string& token, const std::string& extra) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  request += extra + "\r\n";
  return request;
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

std::string body_of(const std::string& reply) {
  const auto blank = reply.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : reply.substr(blank + 4);
}

}  // namespace support
