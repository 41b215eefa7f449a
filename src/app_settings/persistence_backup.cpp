// The copy of a stored settings file that the writer would otherwise overwrite with repaired
// settings. The name carries the digest of the bytes, so saving one damaged file again and again
// leaves exactly one copy.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include "app_settings/persistence.hpp"
#include "app_settings/stored_file.hpp"
#include "base/log.hpp"
#include "durable/durable.hpp"

namespace tavrin::app_settings::persistence {

namespace {

namespace fs = std::filesystem;

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return durable::base16_lower(digest);
}

base::Result<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::errno_report("could not write " + path.string()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

// Creates the copy; false when a file of that name exists already.
base::Result<bool> create_copy(const fs::path& copy, std::string_view bytes) {
  const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(base::errno_report("could not create " + copy.string()));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  BASE_TRY(write_all(fd, bytes, copy));
  if (::fsync(fd) != 0) return std::unexpected(base::errno_report("could not sync " + copy.string()));
  return true;
}

base::Result<void> check_existing_copy(const fs::path& copy, std::string_view bytes) {
  auto held = BASE_TRY(read_stored(copy));
  // Gone since the exclusive create failed: treat it as a copy that is not the one wanted.
  if (!held || *held != bytes) return std::unexpected(base::Report("settings backup is incomplete: " + copy.string()));
  // An earlier save may have stopped before the copy reached the disk.
  return base::with_context(durable::sync_path(copy), "could not keep the settings backup");
}

}  // namespace

base::Result<void> keep_unreadable_copy(const fs::path& path, std::string_view bytes) {
  const fs::path copy = path.parent_path() / (path.filename().string() + ".unreadable-" + sha256_hex(bytes));
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const bool created = BASE_TRY(create_copy(copy, bytes).context("could not keep the settings backup"));
  if (!created) BASE_TRY(check_existing_copy(copy, bytes));
  BASE_TRY(base::with_context(durable::sync_path(folder), "could not keep the settings backup"));
  BASE_WARN("tavrin::app_settings::persistence", "preserved original settings before saving repaired settings",
            {"path", copy});
  return {};
}

}  // namespace tavrin::app_settings::persistence
