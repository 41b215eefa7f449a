#include "desktop/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app_paths/app_paths.hpp"

namespace tavrin::desktop::instance {

RuntimeLock::~RuntimeLock() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<RuntimeLock> open_runtime_lock(std::string_view name) {
  const auto folder = BASE_TRY(app_paths::app_data_dir());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(base::Report(error).context("could not create " + folder.string()));

  const auto path = folder / (std::string(name) + ".lock");
  // Close-on-exec: a child started later (an agent, the helper, a relaunch shell) must never
  // keep the lock alive after this process has gone.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(base::errno_report("could not open runtime lock " + path.string()));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lock_error = errno;
    ::close(fd);
    return std::unexpected(base::Report("another " + std::string(name) + " runtime is already running (" +
                                        path.string() + "): " + std::strerror(lock_error)));
  }
  return RuntimeLock(fd, path);
}

}  // namespace tavrin::desktop::instance
