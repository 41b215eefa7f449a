#include "marvex_capture/util.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace marvex_capture::util {

base::file::Result<void> write_private(const std::filesystem::path& path, std::string_view bytes) {
  auto fd = BASE_TRY(base::file::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0600));
  if (::fchmod(fd.get(), 0600) != 0) {
    return std::unexpected(base::file::Error::platform("could not restrict " + path.string(), errno));
  }
  BASE_TRY(base::file::write_all(fd.get(), bytes));
  if (const auto closed = fd.close()) {
    return std::unexpected(base::file::Error(base::file::ErrorKind::io, "could not close " + path.string(), closed));
  }
  return {};
}

}  // namespace marvex_capture::util
