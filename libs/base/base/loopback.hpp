#pragma once
// TCP on 127.0.0.1: a listener on a port of the caller's choice or the system's, accepting and
// connecting within a deadline, and reads and writes that never wait past theirs. Every socket
// is close-on-exec. The sockets handed out block; the calls here wait with poll and never block
// past their deadline, so a caller may also use a socket directly.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/fd.hpp"
#include "base/report.hpp"

namespace base::loopback {

using Clock = std::chrono::steady_clock;
// No deadline: wait for as long as it takes.
inline constexpr Clock::time_point NEVER = Clock::time_point::max();

enum class ErrorKind : std::uint8_t {
  timed_out,  // the deadline passed first
  unbound,    // no socket could listen on the port (making it, binding it or listening failed)
  no_port,    // the listener's port could not be read
  io,         // any other failure; the code says which
};

class Error {
 public:
  Error(ErrorKind kind, std::error_code code) : kind_(kind), code_(code) {}
  ErrorKind kind() const { return kind_; }
  // The platform's error; ETIMEDOUT for timed_out.
  const std::error_code& code() const { return code_; }
  // The platform's text: "Connection refused".
  std::string message() const { return code_.message(); }
  operator Report() const { return Report(code_); }

 private:
  ErrorKind kind_;
  std::error_code code_;
};

template <class T>
using Result = std::expected<T, Error>;

struct ListenOptions {
  std::uint16_t port = 0;  // 0: the system picks a free one
  int backlog = 16;
  // Binds even while connections of an earlier listener on the port linger in TIME_WAIT; a
  // second live listener is refused all the same.
  bool reuse_address = false;
};

struct Listener {
  Fd socket;
  std::uint16_t port;  // the port it listens on, the system's pick for port 0
};

Result<Listener> listen(const ListenOptions& options = {});

// The next connection; timed_out when none came before the deadline.
Result<Fd> accept(int listener, Clock::time_point deadline);

// Connects to 127.0.0.1:port; timed_out when the connection was not made by the deadline.
Result<Fd> connect(std::uint16_t port, Clock::time_point deadline);

// At most `buffer.size()` bytes as soon as some have arrived; 0 once the peer has closed its
// end. timed_out when nothing came before the deadline.
Result<std::size_t> read_some(int socket, std::span<char> buffer, Clock::time_point deadline);

// Sends every byte by the deadline; a peer that hung up is an error (EPIPE), never a SIGPIPE.
Result<void> write_all(int socket, std::string_view bytes, Clock::time_point deadline);

}  // namespace base::loopback
