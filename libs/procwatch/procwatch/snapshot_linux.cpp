// Measuring a process through getrusage and /proc.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstring>

#include "base/file.hpp"
#include "base/unicode_text.hpp"
#include "procwatch/process_state.hpp"
#include "procwatch/procwatch.hpp"

namespace procwatch {

std::atomic<std::uint64_t> own_footprint_peak{0};

namespace {

// The thread list stays bounded however many threads a process has.
constexpr std::size_t kMaxThreads = 512;

std::optional<std::string> read_small_file(const std::string& path) {
  auto text = base::file::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// A "Name:   123 kB" line of /proc/<pid>/status, in bytes.
std::optional<std::uint64_t> status_bytes(std::string_view status, std::string_view key) {
  const std::string prefix = "\n" + std::string(key) + ":";
  auto at = status.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = status.substr(at + prefix.size());
  rest = base::unicode::trim_ascii_start(rest, " \t");
  const auto kb = parse_number(rest);
  if (!kb) return std::nullopt;
  return *kb * 1024;
}

// The fields of a /proc stat line after the command name, which may hold spaces and ")".
std::vector<std::string_view> stat_fields(std::string_view stat) {
  std::vector<std::string_view> fields;
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return fields;
  auto rest = stat.substr(close + 1);
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = std::min(rest.find(' '), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return fields;
}

// utime and stime of a stat line, in seconds.
std::optional<double> stat_cpu(std::string_view stat) {
  const auto fields = stat_fields(stat);
  // After the command name: state is field 3, utime field 14, stime field 15.
  if (fields.size() < 13) return std::nullopt;
  const auto user = parse_number(fields[11]);
  const auto system = parse_number(fields[12]);
  if (!user || !system) return std::nullopt;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return static_cast<double>(*user + *system) / static_cast<double>(ticks > 0 ? ticks : 100);
}

std::optional<double> thread_cpu(const std::string& task) {
  // schedstat counts nanoseconds on the CPU; stat only clock ticks.
  if (auto schedstat = read_small_file(task + "/schedstat")) {
    if (auto ns = parse_number(*schedstat)) return static_cast<double>(*ns) / 1e9;
  }
  if (auto stat = read_small_file(task + "/stat")) return stat_cpu(*stat);
  return std::nullopt;
}

bool is_number(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

std::vector<ThreadUsage> threads_of(const std::string& proc) {
  std::vector<ThreadUsage> threads;
  DIR* dir = ::opendir((proc + "/task").c_str());
  if (dir == nullptr) return threads;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_number(entry->d_name)) continue;
    if (threads.size() == kMaxThreads) break;
    const std::string task = proc + "/task/" + entry->d_name;
    auto comm = read_small_file(task + "/comm");
    auto cpu = thread_cpu(task);
    if (!comm || !cpu) continue;  // the thread ended while we looked
    if (comm->ends_with('\n')) comm->pop_back();
    threads.push_back({base::unicode::utf8_lossy(*comm), parse_number(entry->d_name).value_or(0), *cpu});
  }
  ::closedir(dir);
  return threads;
}

std::uint32_t descriptors_of(const std::string& proc, bool self) {
  DIR* dir = ::opendir((proc + "/fd").c_str());
  if (dir == nullptr) return 0;
  const int own = ::dirfd(dir);  // listing our own descriptors shows the one doing the listing
  std::uint32_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_number(entry->d_name)) continue;
    if (self && parse_number(entry->d_name) == static_cast<std::uint64_t>(own)) continue;
    ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace

std::optional<Snapshot> snapshot_of(pid_t pid) {
  const bool self = pid == ::getpid();
  const std::string proc = "/proc/" + std::to_string(pid);
  Snapshot s;
  s.pid = pid;

  const auto status = read_small_file(proc + "/status");
  if (!status) return std::nullopt;
  if (self) {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    s.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  } else {
    const auto stat = read_small_file(proc + "/stat");
    const auto cpu = stat ? stat_cpu(*stat) : std::nullopt;
    if (!cpu) return std::nullopt;
    s.cpu_s = *cpu;
  }

  const auto rss = status_bytes(*status, "VmRSS").value_or(0);
  s.resident = rss;
  if (const auto statm = read_small_file(proc + "/statm")) {
    const auto space = statm->find(' ');
    if (space != std::string::npos) {
      if (const auto pages = parse_number(std::string_view(*statm).substr(space + 1))) {
        s.resident = *pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
      }
    }
  }
  s.footprint = status_bytes(*status, "RssAnon").value_or(rss) + status_bytes(*status, "VmSwap").value_or(0);
  // The kernel keeps no peak of this figure: the peak is the largest one this process measured.
  s.footprint_peak = s.footprint;
  if (self) {
    std::uint64_t seen = own_footprint_peak.load(std::memory_order_relaxed);
    while (seen < s.footprint && !own_footprint_peak.compare_exchange_weak(seen, s.footprint)) {
    }
    s.footprint_peak = std::max(seen, s.footprint);
  }

  s.threads = threads_of(proc);
  s.fds = descriptors_of(proc, self);
  return s;
}

std::optional<std::uint64_t> own_footprint() {
  const auto status = read_small_file("/proc/self/status");
  if (!status) return std::nullopt;
  const auto rss = status_bytes(*status, "VmRSS").value_or(0);
  return status_bytes(*status, "RssAnon").value_or(rss) + status_bytes(*status, "VmSwap").value_or(0);
}

std::optional<Snapshot> snapshot() {
  auto s = snapshot_of(::getpid());
  if (!s) return std::nullopt;
  s->heap = alloc::heap();
  s->gauges = gauge::gauges();
  return s;
}

std::optional<Heap> alloc::heap() { return std::nullopt; }

std::vector<std::pair<std::string, std::int64_t>> gauge::gauges() { return {}; }

}  // namespace procwatch
