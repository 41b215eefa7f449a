#pragma once
// Durable file writes and digests: forcing a file or folder to stable storage, replacing a file so
// that readers and a crash see either the old or the new content, and the SHA-256 of a file.

#include <sys/types.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/report.hpp"

namespace tavrin::durable {

// A failed step: the platform's error with the step and the path it failed on, or an error of
// our own (a cancel, a symbolic-link loop) with its whole text.
class Error {
 public:
  // `step` says what failed and where: "could not open /a/b".
  static Error platform(std::string step, std::error_code code);
  static Error platform_errno(std::string step, int error);
  static Error own(std::error_code code, std::string message);

  // std::errc::interrupted for a cancel.
  const std::error_code& code() const { return code_; }
  bool canceled() const { return code_ == std::errc::interrupted; }
  // "could not open /a/b: No such file or directory", or the text of an error of our own.
  std::string message() const;
  // The step as the message and the platform's text as its cause.
  operator base::Report() const;

 private:
  Error(std::error_code code, std::string text, bool from_platform)
      : code_(code), text_(std::move(text)), from_platform_(from_platform) {}
  std::error_code code_;
  std::string text_;
  bool from_platform_;
};

template <class T>
using Result = std::expected<T, Error>;

// Opens `path` (a file or a folder), forces its data and metadata to stable storage, closes it.
Result<void> sync_path(const std::filesystem::path& path);

// The SHA-256 of the file's whole content as 64 lower-case hexadecimal digits. When `cancel` is
// given it is checked before every 1 MiB read; once set the digest stops with the "canceled"
// error.
Result<std::string> sha256_file(const std::filesystem::path& path, const std::atomic<bool>* cancel = nullptr);

// The whole content of the regular file at `path` (opened close-on-exec, like every file the app
// opens, so that no child inherits it).
Result<std::string> read_file(const std::filesystem::path& path);

// Every byte as two lower-case hexadecimal digits, in order.
std::string base16_lower(std::span<const unsigned char> bytes);

struct WriteOptions {
  // Exact permission bits for the new file (0600 for a private file). Without it the file is
  // created with 0666 less the process's mask.
  std::optional<mode_t> mode;
};

// Replaces the file at `path` (followed through symbolic links) with `bytes`: a temporary sibling
// "<name>.<pid>.<counter>.tmp" is written, forced to stable storage and renamed over the target,
// then the folder is forced to stable storage. A missing target is fine. On failure the target
// keeps its old content and the temporary file is removed.
Result<void> write_atomic(const std::filesystem::path& path, std::span<const unsigned char> bytes,
                          const WriteOptions& options = {});
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                          const WriteOptions& options = {});

}  // namespace tavrin::durable
