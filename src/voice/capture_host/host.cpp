#include "capture_host/host.hpp"

namespace tavrin::capture_host {

std::expected<std::unique_ptr<Host>, Error> start(const StartOptions& options, const HostFactory& factory) {
  if (!factory) return std::unexpected(Error(ErrorKind::unavailable, "screen capture is not available on this system"));
  return factory(options);
}

}  // namespace tavrin::capture_host
