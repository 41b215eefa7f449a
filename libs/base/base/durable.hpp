#pragma once
// The durable-replace core: forcing a file or folder to stable storage, and replacing a file so
// that readers and a crash see either the old or the new content. `tavrin::durable` names it for
// the app.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/report.hpp"

namespace base::durable {

// A failed step: the platform's error with the step and the path it failed on, an error of our
// own (a cancel, a symbolic-link loop) with its whole text, or the failure of a caller's writer.
class Error {
 public:
  // Where a replacement failed, for a caller that words its own messages.
  enum class Step : std::uint8_t { other, create, permissions, write, sync, close, rename, sync_folder };

  // `text` says what failed and where: "could not open /a/b".
  static Error platform(std::string text, std::error_code code, Step step = Step::other);
  static Error platform_errno(std::string text, int error, Step step = Step::other);
  static Error own(std::error_code code, std::string message);
  // A streamed write's writer failed; its report is kept whole.
  static Error writer(Report report);

  // std::errc::interrupted for a cancel, std::errc::io_error for a writer's failure.
  const std::error_code& code() const { return code_; }
  bool canceled() const { return code_ == std::errc::interrupted; }
  Step step() const { return step_; }
  // "could not open /a/b: No such file or directory", or the text of an error of our own.
  std::string message() const;
  // The step as the message and the platform's text as its cause.
  operator Report() const;

 private:
  Error(std::error_code code, std::string text, bool from_platform, Step step)
      : code_(code), text_(std::move(text)), from_platform_(from_platform), step_(step) {}
  std::error_code code_;
  std::string text_;
  bool from_platform_;
  Step step_;
  std::optional<Report> writer_;
};

template <class T>
using Result = std::expected<T, Error>;

// Opens `path` (a file or a folder), forces its data and metadata to stable storage, closes it.
Result<void> sync_path(const std::filesystem::path& path);

struct WriteOptions {
  // Exact permission bits for the new file (0600 for a private file). Without it the file is
  // created with 0666 less the process's mask.
  std::optional<mode_t> mode{};
  // The temporary file's name in the target's folder, for a caller that clears leftovers of a
  // crash by their name. Without it "<name>.<pid>.<counter>.tmp", unique within the process.
  std::optional<std::string> temp_name{};
  // Forces the file and then its folder to stable storage. A cache whose entries check
  // themselves (an entry a crash cut short is found out and built again) turns it off and keeps
  // only the rename's all-or-nothing.
  bool sync = true;
};

// Replaces the file at `path` (followed through symbolic links) with `bytes`: a temporary sibling
// is written, forced to stable storage and renamed over the target, then the folder is forced to
// stable storage (both unless `options.sync` is off). A missing target is fine. On failure the
// target keeps its old content and the temporary file is removed.
Result<void> write_atomic(const std::filesystem::path& path, std::span<const unsigned char> bytes,
                          const WriteOptions& options = {});
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes, const WriteOptions& options = {});

// Writes the content of the temporary file, given as a descriptor open for writing at its start
// (with the mode already set); the descriptor stays the replacement's, to be left open.
using Writer = std::function<base::Result<void>(int fd)>;

// The same replacement with the content streamed by `writer` (a library that writes through a
// descriptor, say). A writer's failure fails the write with the writer's report.
Result<void> write_atomic(const std::filesystem::path& path, const Writer& writer, const WriteOptions& options = {});

}  // namespace base::durable
