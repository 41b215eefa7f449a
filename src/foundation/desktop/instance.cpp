#include "desktop/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"

namespace tavrin::desktop::instance {

base::Result<RuntimeLock> open_runtime_lock(std::string_view name) {
  const auto folder = BASE_TRY(app_paths::app_data_dir());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(base::Report(error).context("could not create " + folder.string()));

  const auto path = folder / (std::string(name) + ".lock");
  // Close-on-exec: a child started later (an agent, the helper, a relaunch shell) must never
  // keep the lock alive after this process has gone.
  auto fd = base::file::open(path, O_RDWR | O_CREAT, 0666);
  if (!fd) return std::unexpected(fd.error().report("could not open runtime lock " + path.string()));
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    const int lock_error = errno;
    return std::unexpected(base::Report("another " + std::string(name) + " runtime is already running (" +
                                        path.string() + "): " + std::strerror(lock_error)));
  }
  return RuntimeLock(std::move(*fd), path);
}

}  // namespace tavrin::desktop::instance
