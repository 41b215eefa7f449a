#include "capture_host/host.hpp"

#include <mutex>

namespace tavrin::capture_host {
namespace {

std::mutex& factory_mutex() {
  static std::mutex m;
  return m;
}
HostFactory& factory() {
  static HostFactory f;
  return f;
}

}  // namespace

std::expected<std::unique_ptr<Host>, Error> start(const StartOptions& options) {
  HostFactory chosen;
  {
    std::lock_guard lock(factory_mutex());
    chosen = factory();
  }
  if (!chosen) return std::unexpected(Error(ErrorKind::unavailable, "screen capture is not available on this system"));
  return chosen(options);
}

void set_host_factory(HostFactory f) {
  std::lock_guard lock(factory_mutex());
  factory() = std::move(f);
}

}  // namespace tavrin::capture_host
