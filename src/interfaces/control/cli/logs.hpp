#pragma once
// `tavrin logs`: the last lines of the app's event log or process log, and with `--follow` the
// lines appended after them, as a tail program prints them. Lines are bytes: a line that is not
// UTF-8 is printed as it stands and never stops the viewer.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace tavrin::control::cli {

inline constexpr std::uint64_t LOG_WINDOW_BYTES = 4'194'304;

struct LogOutput {
  // Writes the bytes; false when they could not be written (the reader went away).
  std::function<bool(std::string_view)> write;
  // Between two rounds of following: waits, and says whether to go on. Returns false to end.
  std::function<bool()> next_round;
};

// Prints the file's last `lines` lines (of its last 4 MiB) and, with `follow`, what is appended
// later. 0 when done or when the output fails while following; 1 with "tavrin: couldn't read
// {path}: …" on standard error when the file cannot be opened.
int show_log_file(const std::filesystem::path& path, std::uint64_t lines, bool follow, const LogOutput& output);

// The command itself on the data folder's "logs/live.ndjson" (or "logs/process.log"), printing
// to standard output and following every 250 ms until standard output fails.
int show_logs(bool process, std::uint64_t lines, bool follow);

}  // namespace tavrin::control::cli
