#include "durable/durable.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::durable {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t READ_CHUNK = 1024 * 1024;
constexpr int MAX_SYMLINKS = 40;

// Names the temporary files of this process apart; grows by one per write.
std::atomic<std::uint64_t> TEMP_COUNTER{0};

Error last_error(std::string step) { return Error::platform_errno(std::move(step), errno); }

// Linux has no F_FULLFSYNC; fsync is the call that reaches the drive (and flushes its cache on
// file systems mounted with barriers, the default).
int full_sync(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The path the bytes end up at: symbolic links are followed so that the link itself stays.
Result<fs::path> resolve_target(const fs::path& path) {
  fs::path current = path;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    // A missing target, or one that cannot be looked at, is where the write goes; the open or
    // the rename then reports what is wrong with it.
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    if (hops == MAX_SYMLINKS) {
      return std::unexpected(Error::own(std::make_error_code(std::errc::too_many_symbolic_link_levels),
                                        "more than " + std::to_string(MAX_SYMLINKS) + " symlinks lead to " +
                                            path.string()));
    }
    std::error_code error;
    fs::path link = fs::read_symlink(current, error);
    if (error) return std::unexpected(Error::platform("could not read the link " + current.string(), error));
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
}

bool write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes, forces to storage and closes the temporary file. On failure the descriptor is closed
// and the error of the first failed step returned; the caller removes the file.
Result<void> fill_temp(int fd, const fs::path& temp, std::span<const unsigned char> bytes, const WriteOptions& options) {
  auto fail = [&](std::string step) {
    Error error = last_error(std::move(step));
    ::close(fd);
    return std::unexpected(std::move(error));
  };
  // Set before any byte is written, so a private file is never readable by others, not even
  // while it is still the temporary file.
  if (options.mode && ::fchmod(fd, *options.mode) != 0) return fail("could not set the permissions of " + temp.string());
  if (!write_all(fd, bytes)) return fail("could not write " + temp.string());
  if (full_sync(fd) != 0) return fail("could not sync " + temp.string());
  if (::close(fd) != 0) return std::unexpected(last_error("could not close " + temp.string()));
  return {};
}

}  // namespace

Error Error::platform(std::string step, std::error_code code) { return Error(code, std::move(step), true); }

Error Error::platform_errno(std::string step, int error) {
  return platform(std::move(step), std::error_code(error, std::system_category()));
}

Error Error::own(std::error_code code, std::string message) { return Error(code, std::move(message), false); }

std::string Error::message() const { return from_platform_ ? text_ + ": " + code_.message() : text_; }

Error::operator base::Report() const {
  base::Report report(text_);
  if (from_platform_) return std::move(report).caused_by(code_.message());
  return report;
}

Result<void> sync_path(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_error("could not open " + path.string()));
  if (full_sync(fd) != 0) {
    Error error = last_error("could not sync " + path.string());
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  ::close(fd);
  return {};
}

namespace {

// Reads the whole file in chunks of `chunk` bytes, handing each to `take`. `cancel` is checked
// before every read; `regular_only` refuses anything but a regular file.
template <class Take>
Result<void> read_chunks(const fs::path& path, std::size_t chunk, bool regular_only, const std::atomic<bool>* cancel,
                         Take take) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_error("could not open " + path.string()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (regular_only) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(last_error("could not read " + path.string()));
    if (!S_ISREG(info.st_mode)) return std::unexpected(Error::platform_errno("could not read " + path.string(), EISDIR));
  }
  std::vector<unsigned char> buffer(chunk, 0);
  for (;;) {
    if (cancel != nullptr && cancel->load()) {
      return std::unexpected(Error::own(std::make_error_code(std::errc::interrupted), "canceled"));
    }
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error("could not read " + path.string()));
    }
    if (got == 0) return {};
    take(std::span<const unsigned char>(buffer.data(), static_cast<std::size_t>(got)));
  }
}

}  // namespace

Result<std::string> sha256_file(const fs::path& path, const std::atomic<bool>* cancel) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  if (auto read = read_chunks(path, READ_CHUNK, false, cancel, [&](std::span<const unsigned char> bytes) {
        crypto_hash_sha256_update(&state, bytes.data(), static_cast<unsigned long long>(bytes.size()));
      });
      !read) {
    return std::unexpected(std::move(read).error());
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return base16_lower(digest);
}

Result<std::string> read_file(const fs::path& path) {
  std::string text;
  if (auto read = read_chunks(path, 64 * 1024, true, nullptr, [&](std::span<const unsigned char> bytes) {
        text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      });
      !read) {
    return std::unexpected(std::move(read).error());
  }
  return text;
}

std::string base16_lower(std::span<const unsigned char> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 0x0F];
  }
  return text;
}

Result<void> write_atomic(const fs::path& path, std::span<const unsigned char> bytes, const WriteOptions& options) {
  const fs::path target = BASE_TRY(resolve_target(path));
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const fs::path temp = folder / (target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                  std::to_string(TEMP_COUNTER.fetch_add(1)) + ".tmp");

  const int fd = ::open(temp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOCTTY,
                        options.mode ? *options.mode : 0666);
  if (fd < 0) return std::unexpected(last_error("could not create " + temp.string()));

  if (auto filled = fill_temp(fd, temp, bytes, options); !filled) {
    ::unlink(temp.c_str());
    return filled;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    Error error = last_error("could not rename " + temp.string() + " to " + target.string());
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  }
  // The rename lives in the folder's own data; without this a power loss can bring the old
  // file back.
  return sync_path(folder);
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  return write_atomic(path, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), options);
}

}  // namespace tavrin::durable
