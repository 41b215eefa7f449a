#pragma once
// A plain-HTTP server on 127.0.0.1 for tests: one request per connection, answered from a
// handler, with a record of what it was asked.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.hpp"

namespace support {

struct Seen {
  std::string path;
  std::string range;  // the Range header's value, empty when absent
  std::string user_agent;
  std::string method;
  std::string authorization;
  std::string body;  // as long as its Content-Length says
  std::string head;  // the request line and every header line, each ended by CR LF
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::size_t> cut_after;  // close the connection after this many body bytes
};

// The part of `file` that a "bytes=a-b" (or open-ended "bytes=a-") range asks for, as a 206
// answer (416 past its end).
Reply ranged(const std::string& file, const std::string& range);

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const Seen&, std::size_t index)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve(const std::stop_token& stop);
  void answer(int client);

  Handler handler_;
  base::Fd listener_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::jthread thread_;
};

}  // namespace support
