#include "desktop/onboarding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "durable/durable.hpp"

namespace tavrin::desktop::onboarding {

namespace fs = std::filesystem;

base::Result<void> mark_pending(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return std::unexpected(base::Report(error).context("could not create " + folder.string()));
  }
  const fs::path marker = folder / "onboarding-pending";
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return std::unexpected(base::errno_report("could not create " + marker.string()));
  if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) {
    base::Report report = base::errno_report("could not write " + marker.string());
    ::close(fd);
    return std::unexpected(std::move(report));
  }
  ::close(fd);
  return base::with_context(durable::sync_path(folder), "could not record pending onboarding");
}

}  // namespace tavrin::desktop::onboarding
