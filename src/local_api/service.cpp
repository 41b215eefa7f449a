#include "local_api/service.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "base/log.hpp"

namespace tavrin::local_api {

namespace {
// True once the host has closed our standard input (its end of the lease).
bool host_gone() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (::poll(&in, 1, 0) <= 0) return false;
  if (in.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  char byte;
  return ::read(STDIN_FILENO, &byte, 1) == 0;
}
}  // namespace

base::Result<void> run_service(const std::filesystem::path&, const std::filesystem::path&, bool embedded,
                               std::atomic<bool>& stop) {
  // The HTTP server is not part of this build yet; run until told to stop, and say so.
  BASE_WARN("tavrin::local_api", "the local API is not available in this build; waiting until interrupted",
            {"embedded", embedded});
  std::fputs("tavrin: the local API is not available in this build of Tavrin yet; press Ctrl-C to stop\n", stderr);
  while (!stop.load()) {
    if (embedded && host_gone()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

}  // namespace tavrin::local_api
