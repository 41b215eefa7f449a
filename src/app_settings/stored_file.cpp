#include "app_settings/stored_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tavrin::app_settings::persistence {

base::Result<std::optional<std::string>> read_stored(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(base::errno_report("could not open " + path.string()));
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      base::Report report = base::errno_report("could not read " + path.string());
      ::close(fd);
      return std::unexpected(std::move(report));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace tavrin::app_settings::persistence
