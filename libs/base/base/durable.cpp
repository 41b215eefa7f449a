#include "base/durable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/process_state.hpp"

namespace base::durable {

std::atomic<std::uint64_t> TEMP_COUNTER{0};

namespace fs = std::filesystem;

namespace {

constexpr int MAX_SYMLINKS = 40;

Error last_error(std::string text, Error::Step step = Error::Step::other) {
  return Error::platform_errno(std::move(text), errno, step);
}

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

Result<void> sync_at(const fs::path& path, Error::Step step) {
  auto fd = file::open(path, O_RDONLY | O_NOCTTY);
  if (!fd) return std::unexpected(Error::platform("could not open " + path.string(), fd.error().code(), step));
  if (full_sync(fd->get()) != 0) return std::unexpected(last_error("could not sync " + path.string(), step));
  return {};
}

// Fills, forces to storage and closes the temporary file; the caller removes it on failure.
template <class Fill>
Result<void> fill_temp(Fd fd, const fs::path& temp, const WriteOptions& options, const Fill& fill) {
  using Step = Error::Step;
  // Set before any byte is written, so a private file is never readable by others, not even
  // while it is still the temporary file.
  if (options.mode && ::fchmod(fd.get(), *options.mode) != 0) {
    return std::unexpected(last_error("could not set the permissions of " + temp.string(), Step::permissions));
  }
  BASE_TRY(fill(fd.get(), temp));
  if (options.sync && full_sync(fd.get()) != 0) {
    return std::unexpected(last_error("could not sync " + temp.string(), Step::sync));
  }
  if (const auto closed = fd.close()) {
    return std::unexpected(Error::platform("could not close " + temp.string(), closed, Step::close));
  }
  return {};
}

template <class Fill>
Result<void> replace(const fs::path& path, const WriteOptions& options, const Fill& fill) {
  using Step = Error::Step;
  const fs::path target = BASE_TRY(resolve_target(path));
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const fs::path temp =
      folder / (options.temp_name ? *options.temp_name
                                  : target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                        std::to_string(TEMP_COUNTER.fetch_add(1)) + ".tmp");

  auto fd = file::create_new(temp, options.mode ? *options.mode : 0666);
  if (!fd) return std::unexpected(Error::platform("could not create " + temp.string(), fd.error().code(), Step::create));

  if (auto filled = fill_temp(std::move(*fd), temp, options, fill); !filled) {
    ::unlink(temp.c_str());
    return filled;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    Error error = last_error("could not rename " + temp.string() + " to " + target.string(), Step::rename);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  }
  // The rename lives in the folder's own data; without this a power loss can bring the old
  // file back.
  if (!options.sync) return {};
  return sync_at(folder, Step::sync_folder);
}

}  // namespace

Error Error::platform(std::string text, std::error_code code, Step step) { return Error(code, std::move(text), true, step); }

Error Error::platform_errno(std::string text, int error, Step step) {
  return platform(std::move(text), std::error_code(error, std::system_category()), step);
}

Error Error::own(std::error_code code, std::string message) { return Error(code, std::move(message), false, Step::other); }

Error Error::writer(Report report) {
  Error error(std::make_error_code(std::errc::io_error), report.alternate(), false, Step::write);
  error.writer_ = std::move(report);
  return error;
}

std::string Error::message() const { return from_platform_ ? text_ + ": " + code_.message() : text_; }

Error::operator Report() const {
  if (writer_) return *writer_;
  Report report(text_);
  if (from_platform_) return std::move(report).caused_by(code_.message());
  return report;
}

Result<void> sync_path(const fs::path& path) { return sync_at(path, Error::Step::other); }

Result<void> write_atomic(const fs::path& path, std::span<const unsigned char> bytes, const WriteOptions& options) {
  return replace(path, options, [&](int fd, const fs::path& temp) -> Result<void> {
    if (auto written = file::write_all(fd, bytes); !written) {
      return std::unexpected(Error::platform("could not write " + temp.string(), written.error().code(), Error::Step::write));
    }
    return {};
  });
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  return write_atomic(path, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), options);
}

Result<void> write_atomic(const fs::path& path, const Writer& writer, const WriteOptions& options) {
  return replace(path, options, [&](int fd, const fs::path&) -> Result<void> {
    if (auto written = writer(fd); !written) return std::unexpected(Error::writer(std::move(written).error()));
    return {};
  });
}

}  // namespace base::durable
