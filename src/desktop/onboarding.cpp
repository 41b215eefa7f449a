#include "desktop/onboarding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "base/process.hpp"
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

base::Result<void> schedule_relaunch(const std::vector<std::string>& command, pid_t pid) {
  static constexpr const char* kScript =
      "pid=$1; shift; while kill -0 \"$pid\" 2>/dev/null; do sleep 0.1; done; exec \"$@\"";
  std::vector<std::string> argv{"/bin/sh", "-c", kScript, "tavrin-relaunch", std::to_string(pid)};
  argv.insert(argv.end(), command.begin(), command.end());
  auto shell = base::process::start(argv);
  if (!shell) return std::unexpected(std::move(shell).error().context("could not schedule relaunch"));
  // The shell outlives this process; nobody waits for it.
  return {};
}

}  // namespace tavrin::desktop::onboarding
