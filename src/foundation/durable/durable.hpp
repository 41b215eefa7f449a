#pragma once
// Durable file writes and digests: forcing a file or folder to stable storage, replacing a file so
// that readers and a crash see either the old or the new content, and the SHA-256 of a file.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/durable.hpp"
#include "base/report.hpp"

namespace tavrin::durable {

// The replace core lives in base; the app names it here.
using base::durable::Error;
using base::durable::Result;
using base::durable::sync_path;
using base::durable::write_atomic;
using base::durable::WriteOptions;
using base::durable::Writer;

// The durable replacement of a whole file (followed through symbolic links), as the tuning and
// the settings files are written.
inline Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_atomic(path, bytes);
}

// The SHA-256 of the file's whole content as 64 lower-case hexadecimal digits. When `cancel` is
// given it is checked before every 1 MiB read; once set the digest stops with the "canceled"
// error.
Result<std::string> sha256_file(const std::filesystem::path& path, const std::atomic<bool>* cancel = nullptr);

// The SHA-256 of `text`'s bytes as 64 lower-case hexadecimal digits.
std::string sha256_text(std::string_view text);

// The whole content of the regular file at `path`: base::file::read_regular_file with the
// errors of this module.
Result<std::string> read_file(const std::filesystem::path& path);

// Every byte as two lower-case hexadecimal digits, in order.
std::string base16_lower(std::span<const unsigned char> bytes);

// "<file name of path><infix><SHA-256 of bytes>" beside `path`: a kept copy of a damaged file is
// named by its content, so each damaged version keeps a copy of its own and the same one never
// keeps two.
std::filesystem::path digest_copy_path(const std::filesystem::path& path, std::string_view infix,
                                       std::string_view bytes);

// What keep_copy found at the copy's path.
enum class Kept : std::uint8_t { created, held_already, other_bytes };

// Writes `bytes` to a new file `copy` (0600) and flushes it and its folder to stable storage. An
// existing file there holding the same bytes is flushed and kept; one holding other bytes (or gone
// since) is left alone and answered with Kept::other_bytes.
base::Result<Kept> keep_copy(const std::filesystem::path& copy, std::string_view bytes);

}  // namespace tavrin::durable
