#include "meeting/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/log.hpp"

namespace tavrin::meeting {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<base::Fd, std::error_code> open_lock(const fs::path& folder, bool create) {
  const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  const int fd = ::open((folder / "active.lock").c_str(), flags, 0600);
  if (fd < 0) return std::unexpected(last_error());
  return base::Fd(fd);
}

int flock_retrying(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

bool is_lock_contended(const std::error_code& error) {
  return error == std::errc::resource_unavailable_try_again || error == std::errc::operation_would_block;
}

std::expected<base::Fd, std::error_code> lock_meeting(const fs::path& folder) {
  auto fd = open_lock(folder, true);
  if (!fd) return fd;
  if (flock_retrying(fd->get(), LOCK_EX) != 0) return std::unexpected(last_error());
  return fd;
}

std::expected<std::optional<base::Fd>, std::error_code> try_lock_meeting(const fs::path& folder) {
  auto fd = open_lock(folder, true);
  if (!fd) return std::unexpected(fd.error());
  if (flock_retrying(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    const auto error = last_error();
    if (is_lock_contended(error)) return std::optional<base::Fd>();
    return std::unexpected(error);
  }
  return std::optional<base::Fd>(std::move(*fd));
}

LockState is_recording_locked(const fs::path& folder) {
  auto fd = open_lock(folder, false);
  if (!fd) {
    if (fd.error() == std::errc::no_such_file_or_directory) return LockState::Unlocked;
    BASE_WARN("tavrin::meeting", "could not open meeting lock", {"error", fd.error().message()},
              {"directory", folder.string()});
    return LockState::Unknown;
  }
  if (flock_retrying(fd->get(), LOCK_EX | LOCK_NB) == 0) {
    (void)flock_retrying(fd->get(), LOCK_UN);
    return LockState::Unlocked;
  }
  const auto error = last_error();
  if (is_lock_contended(error)) return LockState::Locked;
  BASE_WARN("tavrin::meeting", "could not inspect meeting lock", {"error", error.message()},
            {"directory", folder.string()});
  return LockState::Unknown;
}

}  // namespace tavrin::meeting
