#include "base/fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace base {

void Fd::reset(int fd) noexcept {
  const int old = std::exchange(fd_, fd);
  if (old >= 0 && old != fd) ::close(old);
}

std::error_code Fd::close() noexcept {
  const int old = std::exchange(fd_, -1);
  if (old < 0 || ::close(old) == 0) return {};
  return {errno, std::system_category()};
}

}  // namespace base
