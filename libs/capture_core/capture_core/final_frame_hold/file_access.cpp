#include "capture_core/final_frame_hold/file_access.hpp"

#include <unistd.h>

#include <cerrno>

namespace capture_core::final_frame_hold {

HoldResult<void> read_exact_at(int fd, std::span<std::uint8_t> into, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return io_error("could not read", errno);
    if (got == 0) {
      return std::unexpected(FinalFrameHoldError(HoldErrorKind::Io, "could not access the recording: unexpected end of file"));
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace capture_core::final_frame_hold
