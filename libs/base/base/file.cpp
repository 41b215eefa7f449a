#include "base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace base::file {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;

Error too_large(std::string step) { return Error(ErrorKind::too_large, std::move(step), {EFBIG, std::system_category()}); }

// Reads to the end, or to one byte past `limit`; errors carry `step`.
Result<std::string> read_to_end(int fd, std::size_t limit, const std::string& step) {
  std::string bytes;
  const std::size_t wanted = limit == NO_LIMIT ? NO_LIMIT : limit + 1;
  // A regular file's size saves the growing copies of a large read (a model file, say); /proc
  // files report 0 and grow as they are read.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), wanted - 1) + 1);
  }
  char chunk[READ_CHUNK];
  while (bytes.size() < wanted) {
    const std::size_t want = std::min(sizeof chunk, wanted - bytes.size());
    const ssize_t got = ::read(fd, chunk, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error(ErrorKind::io, step, {errno, std::system_category()}));
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  if (bytes.size() > limit) return std::unexpected(too_large(step));
  return bytes;
}

Result<void> write_loop(int fd, std::span<const unsigned char> bytes, const std::uint64_t* offset) {
  std::uint64_t at = offset != nullptr ? *offset : 0;
  while (!bytes.empty()) {
    const ssize_t written = offset != nullptr ? ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at))
                                              : ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::platform("could not write", errno));
    }
    // Nothing written for a non-empty request: the file can take no more (a full device
    // reports ENOSPC on the next call, but not every file does).
    if (written == 0) return std::unexpected(Error::platform("could not write", EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    at += static_cast<std::uint64_t>(written);
  }
  return {};
}

}  // namespace

Error Error::platform(std::string step, int error) {
  return Error(error == ENOENT ? ErrorKind::not_found : ErrorKind::io, std::move(step), {error, std::system_category()});
}

Result<Fd> open(const std::filesystem::path& path, int flags, mode_t mode) {
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(Error::platform("could not open " + path.string(), errno));
  return fd;
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  const Fd fd = BASE_TRY(open(path, O_RDONLY | O_NOCTTY));
  return read_to_end(fd.get(), limit, "could not read " + path.string());
}

Result<std::string> read_all(int fd, std::size_t limit) { return read_to_end(fd, limit, "could not read"); }

Result<std::size_t> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(Error::platform("could not read", errno));
  }
}

Result<void> write_all(int fd, std::span<const unsigned char> bytes) { return write_loop(fd, bytes, nullptr); }

Result<void> write_all(int fd, std::string_view bytes) {
  return write_loop(fd, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, nullptr);
}

Result<void> write_all_at(int fd, std::span<const unsigned char> bytes, std::uint64_t offset) {
  return write_loop(fd, bytes, &offset);
}

Result<Pipe> pipe(int flags) {
  int ends[2];
  if (::pipe2(ends, flags | O_CLOEXEC) != 0) return std::unexpected(Error::platform("could not create a pipe", errno));
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

}  // namespace base::file
