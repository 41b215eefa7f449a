#pragma once
// Files through descriptors: opening close-on-exec, reading a whole file under a size limit,
// reading line by line, and the read and write loops that every caller would otherwise repeat (a signal interrupting
// a call, a write taking fewer bytes than offered). Failures are values of `file::Error`, whose
// kind tells the cases callers treat apart.

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/fd.hpp"
#include "base/report.hpp"

namespace base::file {

enum class ErrorKind : std::uint8_t {
  not_found,  // the path names nothing (ENOENT)
  too_large,  // the file holds more bytes than the caller's limit
  io,         // any other failure; the code says which
};

class Error {
 public:
  // `step` says what failed and where: "could not open /a/b".
  Error(ErrorKind kind, std::string step, std::error_code code)
      : kind_(kind), step_(std::move(step)), code_(code) {}
  // The kind follows from the error: ENOENT is not_found, anything else io.
  static Error platform(std::string step, int error);

  ErrorKind kind() const { return kind_; }
  const std::string& step() const { return step_; }
  // The platform's error; EFBIG for too_large.
  const std::error_code& code() const { return code_; }
  // "could not open /a/b: No such file or directory".
  std::string message() const { return step_ + ": " + code_.message(); }
  // The step as the message and the platform's text as its cause.
  operator Report() const { return report(step_); }
  // The same with the caller's own words for the step: "could not create /a/b".
  Report report(std::string step) const { return Report(std::move(step)).caused_by(code_.message()); }

 private:
  ErrorKind kind_;
  std::string step_;
  std::error_code code_;
};

template <class T>
using Result = std::expected<T, Error>;

inline constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();

// Opens `path` with `flags` and O_CLOEXEC. Fails with "could not open {path}".
Result<Fd> open(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Creates a new file at `path` for writing, with `mode` (less the process's mask): never a file
// reached through a symbolic link or one that was there before (O_EXCL | O_NOFOLLOW), so that a
// link planted at a temporary file's name in a shared folder cannot turn the write onto its
// target. Whatever holds the name already (a crash's leftover, a planted link) is unlinked, the
// name alone, and the creation tried once more. Fails with "could not create {path}".
Result<Fd> create_new(const std::filesystem::path& path, mode_t mode);

// The whole file at `path` (whatever it is: /proc files, pipes and devices are read to their
// end). More than `limit` bytes fail as too_large after reading one byte past the limit, never
// the whole file. Fails with "could not open {path}" or "could not read {path}".
Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit = NO_LIMIT);

// The same for a regular file only: anything else (a folder, a pipe, a device) fails unread as
// "could not read {path}" with EISDIR, so that a pipe put in a file's place cannot block the
// reader.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit = NO_LIMIT);

// Makes `folder` and every missing ancestor with `mode` (less the process's mask), as mkdir -p -m
// would for each; a folder already there is kept as it is.
Result<void> create_folders(const std::filesystem::path& folder, mode_t mode);

// A folder for this user's files alone: "$XDG_RUNTIME_DIR/{name}" when that is an absolute path,
// else "{name}-{uid}" in the temporary folder; made 0700 when missing. It is refused ("… is not a
// private folder of ours") unless it is a real folder, not a link, owned by us and closed to
// everyone else: on a shared temporary folder another user may have made the name first.
Result<std::filesystem::path> user_private_folder(std::string_view name);

// The rest of the descriptor's bytes, under the same limit. Fails with "could not read".
Result<std::string> read_all(int fd, std::size_t limit = NO_LIMIT);

// At most `buffer.size()` bytes, as one read; 0 at the end of the file. A read that a signal
// interrupted is repeated. Fails with "could not read".
Result<std::size_t> read_some(int fd, std::span<char> buffer);

// poll(2) that a signal never cuts short: an interrupted wait is taken up again for what is
// left of `timeout_ms` (-1 waits without a limit, 0 only looks). poll is never restarted by
// SA_RESTART, and the UI thread's watchdog samples it with a real-time signal. The result and
// errno are poll's; 0 once the whole timeout has passed.
int poll_restarting(std::span<pollfd> fds, int timeout_ms);

// Writes every byte, at the file's position (or, with O_APPEND, its end). Fails with
// "could not write"; how much reached the file then is unknown.
Result<void> write_all(int fd, std::span<const unsigned char> bytes);
Result<void> write_all(int fd, std::string_view bytes);
// Writes every byte at `offset`, leaving the file's position where it was.
Result<void> write_all_at(int fd, std::span<const unsigned char> bytes, std::uint64_t offset);

// Copies the regular file `from` to a new file `to` (which must not exist yet) with the same
// permission bits, both descriptors close-on-exec. Nothing is synced. Fails with "could not
// open {from}", "could not create {to}", "could not read {from}" or "could not copy {from} to
// {to}"; a copy that failed part way leaves `to` behind for the caller to remove.
Result<void> copy(const std::filesystem::path& from, const std::filesystem::path& to);

// Lines from a descriptor: it is read in chunks, and each line is handed out whole, without its
// line feed. A line longer than `limit` bytes (its line feed not counted) is skipped as it comes,
// never held, and handed out as too long once its line feed arrives.
//
//   LineReader lines(fd, 64 << 20);
//   while (auto line = BASE_TRY(lines.next())) ...
class LineReader {
 public:
  struct Line {
    std::string text;       // empty when too_long
    bool too_long = false;  // more than the limit; its bytes were skipped
  };

  LineReader(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}

  // The next line that a line feed ends; none at the end of the input. Fails with "could not read".
  Result<std::optional<Line>> next() { return next_line(std::nullopt); }
  // The same, waiting for input no later than `deadline`; fails with ETIMEDOUT once it passed.
  Result<std::optional<Line>> next(std::chrono::steady_clock::time_point deadline) { return next_line(deadline); }

  // Once `next` gave none: what followed the last line feed, a last line its writer did not
  // end, taken. None when nothing followed it.
  std::optional<Line> take_rest();

  // Reads on from `fd` (the same stream opened again), at most `at_most` more bytes of it; a
  // line begun before carries over. For following a file that grows, up to the size seen.
  void read_on(int fd, std::uint64_t at_most);
  // The bytes read from descriptors so far.
  std::uint64_t consumed() const { return consumed_; }

 private:
  Result<std::optional<Line>> next_line(std::optional<std::chrono::steady_clock::time_point> deadline);
  // Takes what the buffer holds up to a line feed; a whole line when there was one.
  std::optional<Line> split();

  int fd_;
  std::size_t limit_;
  std::uint64_t budget_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t consumed_ = 0;
  bool ended_ = false;
  std::string buffer_;
  std::size_t at_ = 0;  // the first byte of `buffer_` not yet split
  std::string partial_;
  bool skipping_ = false;
};

struct Pipe {
  Fd read;
  Fd write;
};
// A pipe whose two ends are close-on-exec; `flags` adds O_NONBLOCK, say. Fails with
// "could not create a pipe".
Result<Pipe> pipe(int flags = 0);

}  // namespace base::file
