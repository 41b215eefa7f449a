#include "base/file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace base::file {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::size_t LINE_CHUNK = 16 * 1024;

Error too_large(std::string step) { return Error(ErrorKind::too_large, std::move(step), {EFBIG, std::system_category()}); }

// Reads to the end, or to one byte past `limit`; errors carry `step`. `known` is the file's
// status when the caller has just taken it.
Result<std::string> read_to_end(int fd, std::size_t limit, const std::string& step,
                                const struct stat* known = nullptr) {
  std::string bytes;
  const std::size_t wanted = limit == NO_LIMIT ? NO_LIMIT : limit + 1;
  // A regular file's size saves the growing copies of a large read (a model file, say); /proc
  // files report 0 and grow as they are read.
  struct stat info {};
  if (known != nullptr) info = *known;
  if ((known != nullptr || ::fstat(fd, &info) == 0) && S_ISREG(info.st_mode) && info.st_size > 0) {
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

Result<Fd> create_new(const std::filesystem::path& path, mode_t mode) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  Fd fd(::open(path.c_str(), kFlags, mode));
  int error = errno;
  if (!fd && error == EEXIST && ::unlink(path.c_str()) == 0) {
    fd = Fd(::open(path.c_str(), kFlags, mode));
    error = errno;
  }
  if (!fd) return std::unexpected(Error::platform("could not create " + path.string(), error));
  return fd;
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  const Fd fd = BASE_TRY(open(path, O_RDONLY | O_NOCTTY));
  return read_to_end(fd.get(), limit, "could not read " + path.string());
}

Result<void> create_folders(const std::filesystem::path& folder, mode_t mode) {
  std::filesystem::path at;
  for (const auto& part : folder) {
    at /= part;
    if (part.empty() || part == at.root_path()) continue;
    if (::mkdir(at.c_str(), mode) == 0 || errno == EEXIST) continue;
    return std::unexpected(Error::platform("could not create " + at.string(), errno));
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::unexpected(Error::platform("could not create " + folder.string(), errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(Error::platform("could not create " + folder.string(), ENOTDIR));
  return {};
}

Result<std::filesystem::path> user_private_folder(std::string_view name) {
  std::filesystem::path folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    folder = std::filesystem::path(runtime) / name;
  } else {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(Error(ErrorKind::io, "could not find the temporary folder", error));
    folder = temp / (std::string(name) + "-" + std::to_string(::getuid()));
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(Error::platform("could not create " + folder.string(), errno));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(Error::platform("could not open " + folder.string(), errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(Error(ErrorKind::io, folder.string() + " is not a private folder of ours",
                                 std::make_error_code(std::errc::permission_denied)));
  }
  return folder;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  const Fd fd = BASE_TRY(open(path, O_RDONLY | O_NOCTTY));
  const std::string step = "could not read " + path.string();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(Error::platform(step, errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(Error::platform(step, EISDIR));
  return read_to_end(fd.get(), limit, step, &info);
}

Result<std::string> read_all(int fd, std::size_t limit) { return read_to_end(fd, limit, "could not read"); }

int poll_restarting(std::span<pollfd> fds, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  int left = timeout_ms;
  for (;;) {
    const int got = ::poll(fds.data(), fds.size(), left);
    if (got >= 0 || errno != EINTR) return got;
    if (timeout_ms < 0) continue;
    // Rounded up, so that the wait never ends before its timeout.
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (rest.count() <= 0) return 0;
    left = static_cast<int>(rest.count());
  }
}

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

Result<void> copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto source = BASE_TRY(open(from, O_RDONLY));
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return std::unexpected(Error::platform("could not read " + from.string(), errno));
  const int created = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
  if (created < 0) return std::unexpected(Error::platform("could not create " + to.string(), errno));
  Fd target(created);
  // The kernel copies without passing the bytes through this process; a file system that cannot
  // (EINVAL, ENOSYS) is copied through a buffer instead.
  for (std::uint64_t left = static_cast<std::uint64_t>(info.st_size); left > 0;) {
    const ssize_t sent = ::sendfile(target.get(), source.get(), nullptr, std::min<std::uint64_t>(left, 1 << 30));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) break;
    if (sent < 0) return std::unexpected(Error::platform("could not copy " + from.string() + " to " + to.string(), errno));
    if (sent == 0) return {};  // the file shrank while it was copied
    left -= static_cast<std::uint64_t>(sent);
  }
  char chunk[READ_CHUNK];
  while (true) {
    const auto got = read_some(source.get(), chunk);
    if (!got) return std::unexpected(Error::platform("could not read " + from.string(), got.error().code().value()));
    if (*got == 0) return {};
    if (auto written = write_all(target.get(), std::string_view(chunk, *got)); !written) {
      return std::unexpected(
          Error::platform("could not copy " + from.string() + " to " + to.string(), written.error().code().value()));
    }
  }
}

std::optional<LineReader::Line> LineReader::split() {
  const std::string_view rest = std::string_view(buffer_).substr(at_);
  const std::size_t end = rest.find('\n');
  const std::string_view piece = rest.substr(0, end);
  if (!skipping_) {
    if (partial_.size() + piece.size() > limit_) {
      partial_.clear();
      skipping_ = true;
    } else {
      partial_.append(piece);
    }
  }
  if (end == std::string_view::npos) {
    at_ = buffer_.size();
    return std::nullopt;
  }
  at_ += end + 1;
  Line line{std::exchange(partial_, {}), std::exchange(skipping_, false)};
  return line;
}

Result<std::optional<LineReader::Line>> LineReader::next_line(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    while (at_ < buffer_.size()) {
      if (auto line = split()) return line;
    }
    if (ended_ || budget_ == 0) return std::nullopt;
    if (deadline) {
      // Waits in steps of at most a second of the deadline's clock, so that a deadline far off
      // cannot overflow poll's milliseconds.
      for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(Error::platform("could not read", ETIMEDOUT));
        pollfd ready{fd_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        if (polled > 0) break;
        if (polled < 0 && errno != EINTR) return std::unexpected(Error::platform("could not read", errno));
      }
    }
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(LINE_CHUNK, budget_)));
    at_ = 0;
    const auto got = read_some(fd_, buffer_);
    if (!got) {
      buffer_.clear();
      return std::unexpected(got.error());
    }
    buffer_.resize(*got);
    if (*got == 0) ended_ = true;
    consumed_ += *got;
    if (budget_ != std::numeric_limits<std::uint64_t>::max()) budget_ -= *got;
  }
}

std::optional<LineReader::Line> LineReader::take_rest() {
  if (partial_.empty() && !skipping_) return std::nullopt;
  return Line{std::exchange(partial_, {}), std::exchange(skipping_, false)};
}

void LineReader::read_on(int fd, std::uint64_t at_most) {
  fd_ = fd;
  budget_ = at_most;
  ended_ = false;
}

Result<Pipe> pipe(int flags) {
  int ends[2];
  if (::pipe2(ends, flags | O_CLOEXEC) != 0) return std::unexpected(Error::platform("could not create a pipe", errno));
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

}  // namespace base::file
