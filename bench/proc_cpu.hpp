#pragma once
// CPU time and memory as the kernel counts them, for benchmarks that measure a whole process or
// one thread.

#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace bench {

// User plus system time in milliseconds from a "/proc/.../stat" file (a process's or a task's).
inline std::optional<double> stat_cpu_ms(const std::string& stat_path) {
  std::ifstream stat(stat_path);
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The fields after the name in parentheses; utime and stime are the 12th and 13th of them.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i == 12) utime = std::stoull(field);
    if (i == 13) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A process's resident set in kilobytes ("VmRSS" of /proc/<pid>/status); none when it cannot be
// read.
inline std::optional<double> resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  }
  return std::nullopt;
}

}  // namespace bench
