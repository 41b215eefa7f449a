#include "meeting/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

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

std::expected<std::optional<base::Fd>, std::error_code> try_lock_meeting(const fs::path& folder,
                                                                         std::chrono::milliseconds readers_wait) {
  auto fd = open_lock(folder, true);
  if (!fd) return std::unexpected(fd.error());
  const auto until = std::chrono::steady_clock::now() + readers_wait;
  while (flock_retrying(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    const auto error = last_error();
    if (!is_lock_contended(error)) return std::unexpected(error);
    // flock does not say who holds it. A shared lock is granted beside readers alone: then only
    // readers are in the way, for a moment each. Refused, a recording or a writer holds it.
    auto probe = open_lock(folder, false);
    if (!probe) return std::unexpected(probe.error());
    if (flock_retrying(probe->get(), LOCK_SH | LOCK_NB) != 0) {
      const auto held = last_error();
      if (!is_lock_contended(held)) return std::unexpected(held);
      BASE_INFO("tavrin::meeting", "left a meeting alone: it is recording or being written elsewhere",
                {"directory", folder.string()});
      return std::optional<base::Fd>();
    }
    probe->reset();
    if (std::chrono::steady_clock::now() >= until) {
      BASE_WARN("tavrin::meeting", "readers held a meeting's lock too long", {"directory", folder.string()});
      return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
  // Shared: readers at the same moment do not see each other, and a writer that tries the lock
  // meanwhile knows a reader from a recording.
  if (flock_retrying(fd->get(), LOCK_SH | LOCK_NB) == 0) {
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
