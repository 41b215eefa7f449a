#include "control/cli/logs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <string>
#include <thread>

#include "app_paths/app_paths.hpp"
#include "base/fd.hpp"
#include "base/file.hpp"
#include "control/cli/terminal_text.hpp"
#include "desktop/i18n.hpp"

namespace tavrin::control::cli {

namespace {

namespace fs = std::filesystem;

struct ReadEnd {
  std::string tail;        // the bytes after the last line end
  std::uint64_t offset = 0;  // where the reading stopped
};

// Reads from `offset` to the end of the file and hands every complete line (with its line end)
// to `line`, which returns false to stop. A read failure ends the reading as the end of the file
// would.
template <class OnLine>
ReadEnd read_lines(int fd, std::uint64_t offset, OnLine&& line) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return {{}, offset};
  base::file::LineReader lines(fd, base::file::NO_LIMIT);
  while (auto next = lines.next().value_or(std::nullopt)) {
    if (!line(std::move(next->text) + "\n")) return {{}, offset + lines.consumed()};
  }
  auto rest = lines.take_rest();
  return {rest ? std::move(rest->text) : std::string(), offset + lines.consumed()};
}

std::optional<std::uint64_t> length_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

int show_log_file(const fs::path& path, std::uint64_t lines, bool follow, const LogOutput& output) {
  auto opened = base::file::open(path, O_RDONLY);
  if (!opened) {
    const auto message = desktop::i18n::translate_named(
        "couldn't read {path}: {reason}", {{"path", path.string()}, {"reason", opened.error().code().message()}});
    return print_failure(message);
  }
  base::Fd file = std::move(*opened);
  const std::uint64_t length = length_of(file.get()).value_or(0);
  const std::uint64_t start = length > LOG_WINDOW_BYTES ? length - LOG_WINDOW_BYTES : 0;

  std::deque<std::string> queue;
  bool first = true;
  const auto keep = [&](std::string line) {
    // The window's first line is most likely cut at its start.
    const bool cut = first && length > LOG_WINDOW_BYTES;
    first = false;
    if (lines == 0 || cut) return true;
    if (queue.size() == lines) queue.pop_front();
    queue.push_back(std::move(line));
    return true;
  };
  auto [tail, position] = read_lines(file.get(), start, keep);
  if (!tail.empty()) keep(std::move(tail));
  std::string shown;
  for (const auto& line : queue) shown += line;
  if (!shown.empty()) (void)output.write(shown);
  if (!follow) return 0;

  while (output.next_round()) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;
    const auto current = static_cast<std::uint64_t>(info.st_size);
    if (current < position) {
      // Truncated or replaced: start over at the beginning of the new content.
      auto again = base::file::open(path, O_RDONLY);
      if (!again) continue;
      file = std::move(*again);
      position = 0;
      if (length_of(file.get()).value_or(0) == 0) continue;
    } else if (current == position) {
      continue;
    }
    bool written = true;
    (void)read_lines(file.get(), position, [&](std::string line) {
      if (!output.write(line)) {
        written = false;
        return false;
      }
      position += line.size();
      return true;
    });
    if (!written) return 0;
  }
  return 0;
}

int show_logs(bool process, std::uint64_t lines, bool follow) {
  auto folder = app_paths::data_subdir(app_paths::LOGS, "logs");
  if (!folder) return print_failure(folder.error().alternate());
  // A reader that goes away (`tavrin logs -f | head -1`) ends the command with 0, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  LogOutput output;
  // The event log's lines are JSON texts; the process log's are lines for people.
  const TextForm form = process ? TextForm::lines : TextForm::json;
  output.write = [form](std::string_view bytes) {
    return base::file::write_all(STDOUT_FILENO, printable_text(bytes, form)).has_value();
  };
  output.next_round = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return true;
  };
  return show_log_file(*folder / (process ? "process.log" : "live.ndjson"), lines, follow, output);
}

}  // namespace tavrin::control::cli
