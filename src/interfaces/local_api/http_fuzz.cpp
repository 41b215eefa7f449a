// Fuzz entry: bytes from a local client through the request head and body readers, and the
// worker's answer back out.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/fd.hpp"
#include "local_api/http.hpp"

namespace {

// Everything the peer sends, then its half closed, so that no read ever waits for more. What
// does not fit the socket's buffer is dropped: the reader refuses heads long before that.
bool feed(int writer, const std::uint8_t* data, std::size_t size) {
  ::fcntl(writer, F_SETFL, ::fcntl(writer, F_GETFL) | O_NONBLOCK);
  while (size > 0) {
    const ssize_t n = ::send(writer, data, size, MSG_NOSIGNAL);
    if (n <= 0) break;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return ::shutdown(writer, SHUT_WR) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin::local_api::http;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const base::Fd client_end(fds[0]);
  const base::Fd server_end(fds[1]);
  const int client = client_end.get();
  const int server = server_end.get();
  std::atomic<bool> shutdown{false};
  if (feed(client, data, size)) {
    auto request = read_request(server, shutdown);
    if (request) {
      // What the reader accepts keeps its limits.
      if (!request->target.starts_with('/') || request->target.size() > MAX_TARGET_BYTES) __builtin_trap();
      if (request->content_length && request->body.size() > *request->content_length) __builtin_trap();
      if (request->content_length) {
        auto body = read_body(server, *request->content_length, request->body, shutdown, 65536,
                              std::chrono::milliseconds(200));
        if (body && request->body.size() != *request->content_length) __builtin_trap();
        if (!body) (void)write_response(server, body_error_response(body.error()));
      }
    } else if (auto answer = head_error_response(request.error())) {
      (void)write_response(server, std::move(*answer));
    }
  }
  return 0;
}
