#include "support/http_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

#include "base/loopback.hpp"
#include "base/thread.hpp"

namespace support {

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  auto listening = base::loopback::listen({.port = 0, .backlog = 8});
  if (!listening) throw std::runtime_error("the loopback server could not listen: " + listening.error().message());
  listener_ = std::move(listening->socket);
  port_ = listening->port;
  thread_ = base::spawn("loopback-http", [this](std::stop_token stop) { serve(stop); });
}

LoopbackServer::~LoopbackServer() {
  thread_.request_stop();
  thread_.join();
}

void LoopbackServer::serve(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    auto client = base::loopback::accept(listener_.get(), base::loopback::Clock::now() + std::chrono::milliseconds(20));
    if (!client) continue;
    answer(client->get());
  }
}

void LoopbackServer::answer(int client) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  Seen request;
  const auto first_space = head.find(' ');
  request.path = head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
  auto header = [&](std::string_view name) {
    const auto at = head.find("\r\n" + std::string(name) + ": ");
    if (at == std::string::npos) return std::string();
    const auto from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
  };
  request.range = header("Range");
  request.user_agent = header("User-Agent");
  request.method = head.substr(0, first_space);
  request.authorization = header("Authorization");
  const std::size_t body_at = head.find("\r\n\r\n") + 4;
  request.head = head.substr(0, body_at - 2);
  request.body = head.substr(body_at);
  const std::string length = header("Content-Length");
  const std::size_t wanted = length.empty() ? 0 : std::stoul(length);
  while (request.body.size() < wanted) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    index = seen_.size();
    seen_.push_back(request);
  }
  const Reply reply = handler_(request, index);
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
  out += reply.body.substr(0, reply.cut_after.value_or(reply.body.size()));
  std::string_view rest = out;
  while (!rest.empty()) {
    const ssize_t n = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

Reply ranged(const std::string& file, const std::string& range) {
  const auto dash = range.find('-');
  const auto first = std::stoull(range.substr(6, dash - 6));
  if (first >= file.size()) return Reply{416, {}, "", {}};
  std::uint64_t last = dash + 1 < range.size() ? std::stoull(range.substr(dash + 1)) : file.size() - 1;
  last = std::min<std::uint64_t>(last, file.size() - 1);
  return Reply{206,
               {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                      std::to_string(file.size())}},
               file.substr(first, last - first + 1),
               {}};
}

}  // namespace support
