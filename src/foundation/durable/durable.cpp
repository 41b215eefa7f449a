#include "durable/durable.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/file.hpp"

namespace tavrin::durable {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t READ_CHUNK = 1024 * 1024;

Result<base::Fd> open_file(const fs::path& path) {
  auto fd = base::file::open(path, O_RDONLY | O_NOCTTY);
  if (!fd) return std::unexpected(Error::platform(fd.error().step(), fd.error().code()));
  return std::move(*fd);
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

}  // namespace

fs::path digest_copy_path(const fs::path& path, std::string_view infix, std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return path.parent_path() / (path.filename().string() + std::string(infix) + base16_lower(digest));
}

base::Result<Kept> keep_copy(const fs::path& copy, std::string_view bytes) {
  const fs::path folder = copy.parent_path().empty() ? fs::path(".") : copy.parent_path();
  Kept kept = Kept::created;
  if (!BASE_TRY(create_copy(copy, bytes))) {
    auto held = base::file::read_regular_file(copy);
    if (!held) {
      if (held.error().code() != std::errc::no_such_file_or_directory) {
        return std::unexpected(held.error().report("could not read " + copy.string()));
      }
      return Kept::other_bytes;
    }
    if (*held != bytes) return Kept::other_bytes;
    // An earlier keep may have stopped before the copy reached the disk.
    BASE_TRY(sync_path(copy));
    kept = Kept::held_already;
  }
  BASE_TRY(sync_path(folder));
  return kept;
}

Result<std::string> sha256_file(const fs::path& path, const std::atomic<bool>* cancel) {
  const base::Fd fd = BASE_TRY(open_file(path));
  const std::string step = "could not read " + path.string();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> buffer(READ_CHUNK, 0);
  for (;;) {
    if (cancel != nullptr && cancel->load()) {
      return std::unexpected(Error::own(std::make_error_code(std::errc::interrupted), "canceled"));
    }
    const auto got = base::file::read_some(fd.get(), buffer);
    if (!got) return std::unexpected(Error::platform(step, got.error().code()));
    if (*got == 0) break;
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(*got));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return base16_lower(digest);
}

std::string sha256_text(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()),
                     static_cast<unsigned long long>(text.size()));
  return base16_lower(digest);
}

Result<std::string> read_file(const fs::path& path) {
  auto text = base::file::read_regular_file(path);
  if (!text) return std::unexpected(Error::platform(text.error().step(), text.error().code()));
  return std::move(*text);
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

}  // namespace tavrin::durable
