#include "kivra/platform/ready_signal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

#include "base/durable.hpp"
#include "base/file.hpp"
#include "base/json_tree.hpp"
#include "base/unicode_text.hpp"
#include "kivra/gpu/process_state.hpp"

namespace kivra::platform::ready_signal {

std::atomic<std::int64_t> loop_start_ns{0};

namespace fs = std::filesystem;

namespace {

// Process-wide, as the Part's one ready file per process is.
Signal& process_signal() {
  static Signal signal;
  return signal;
}

std::mutex& name_mutex() {
  static std::mutex m;
  return m;
}
std::string& given_name() {
  static std::string name;
  return name;
}

std::optional<std::uint64_t> field_u64(std::string_view text) {
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// The process's start as wall-clock milliseconds since the epoch: the boot time ("btime" of
// /proc/stat, whole seconds) plus field 22 of /proc/self/stat (clock ticks since boot).
std::optional<std::uint64_t> process_start_ms() {
  auto stat = base::file::read_file("/proc/self/stat", 4096);
  auto boot = base::file::read_file("/proc/stat", 1 << 20);
  if (!stat || !boot) return std::nullopt;
  // The command name in parentheses may hold blanks and parentheses: fields count from its end.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  std::optional<std::uint64_t> ticks;
  for (int field = 3; !rest.empty();) {
    rest = base::unicode::trim_ascii_start(rest, " ");
    const auto blank = rest.find(' ');
    const auto word = rest.substr(0, blank);
    if (field == 22) {
      ticks = field_u64(word);
      break;
    }
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank);
    ++field;
  }
  const auto at = boot->find("\nbtime ");
  if (!ticks || at == std::string::npos) return std::nullopt;
  const auto begin = at + 7;
  const auto btime = field_u64(std::string_view(*boot).substr(begin, boot->find('\n', begin) - begin));
  const long hz = sysconf(_SC_CLK_TCK);
  if (!btime || hz <= 0) return std::nullopt;
  return *btime * 1000 + *ticks * 1000 / static_cast<std::uint64_t>(hz);
}

std::string executable_name() {
  std::error_code error;
  const auto exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return base::json::utf8_lossy(exe.filename().string());
}

void exit_handler() { process_signal().cleanup(); }

}  // namespace

std::string content(std::uint32_t pid, std::string_view name, std::uint64_t ready_ms) {
  // The name as a JSON string; `to_text` makes invalid UTF-8 readable rather than failing.
  const std::string quoted = base::json::to_text(base::json::Value(std::string(name)), base::json::Style::compact);
  return fmt::format("{{\"pid\":{},\"bundle_id\":{},\"ready_ms\":{},\"kivra\":\"0.0.1\"}}\n", pid, quoted, ready_ms);
}

std::string file_name(std::string_view name, std::uint32_t pid) {
  std::string out(name);
  for (char& c : out) {
    if (c == '/' || c == '\\') c = '_';
  }
  return fmt::format("{}.{}", out, pid);
}

bool Signal::ready(const Inputs& inputs) {
  std::lock_guard lock(mutex_);
  if (state_ != State::not_attempted) return false;
  state_ = State::no_file;
  if (!inputs.dir || inputs.dir->empty()) return false;
  const fs::path dir(*inputs.dir);
  // Created private: the file says which processes of this user run.
  if (!base::file::create_folders(dir, 0700)) return false;
  const std::string name = file_name(inputs.name, inputs.pid);
  const fs::path final_path = dir / name;
  // A hidden sibling renamed over the final name, so a watcher never reads half a line; not synced,
  // since the file only lives as long as the process.
  base::durable::WriteOptions options;
  options.temp_name = "." + name + ".tmp";
  options.sync = false;
  if (!base::durable::write_atomic(final_path, content(inputs.pid, inputs.name, inputs.ready_ms), options)) return false;
  state_ = State::written;
  path_ = final_path;
  return true;
}

void Signal::cleanup() {
  // Only tried: an exit while another thread writes the file must not block.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || state_ != State::written) return;
  state_ = State::no_file;
  std::error_code error;
  fs::remove(path_, error);
}

std::optional<fs::path> Signal::written() const {
  std::lock_guard lock(mutex_);
  if (state_ != State::written) return std::nullopt;
  return path_;
}

void set_app_name(std::string_view id) {
  std::lock_guard lock(name_mutex());
  given_name() = std::string(id);
}

std::string app_name() {
  {
    std::lock_guard lock(name_mutex());
    if (!given_name().empty()) return given_name();
  }
  if (auto exe = executable_name(); !exe.empty()) return exe;
  return "kivra-app";
}

void note_loop_start() {
  std::int64_t expected = 0;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  loop_start_ns.compare_exchange_strong(expected, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

std::uint64_t since_launch_ms() {
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  if (const auto start = process_start_ms(); start && wall >= 0 && static_cast<std::uint64_t>(wall) >= *start) {
    return static_cast<std::uint64_t>(wall) - *start;
  }
  const std::int64_t began = loop_start_ns.load();
  if (began == 0) return 0;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  return now > began ? static_cast<std::uint64_t>((now - began) / 1'000'000) : 0;
}

void ready() {
  Signal::Inputs inputs;
  if (const char* dir = std::getenv("KIVRA_READY_DIR")) inputs.dir = dir;
  // The cheap check first: a process without the variable never reads /proc.
  if (!inputs.dir || inputs.dir->empty()) {
    process_signal().ready(inputs);
    return;
  }
  inputs.pid = static_cast<std::uint32_t>(getpid());
  inputs.name = app_name();
  inputs.ready_ms = since_launch_ms();
  if (process_signal().ready(inputs)) std::atexit(exit_handler);
}

void cleanup() { process_signal().cleanup(); }

}  // namespace kivra::platform::ready_signal
