// The copy of a stored settings file that the writer would otherwise overwrite with repaired
// settings. The name carries the digest of the bytes, so saving one damaged file again and again
// leaves exactly one copy.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_settings/persistence/persistence.hpp"
#include "app_settings/persistence/stored_file.hpp"
#include "base/file.hpp"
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

// Creates the copy; false when a file of that name exists already.
base::Result<bool> create_copy(const fs::path& copy, std::string_view bytes) {
  auto fd = base::file::open(copy, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0600);
  if (!fd) {
    if (fd.error().code() == std::errc::file_exists) return false;
    return std::unexpected(fd.error().report("could not create " + copy.string()));
  }
  if (auto written = base::file::write_all(fd->get(), bytes); !written) {
    return std::unexpected(written.error().report("could not write " + copy.string()));
  }
  if (::fsync(fd->get()) != 0) return std::unexpected(base::errno_report("could not sync " + copy.string()));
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
