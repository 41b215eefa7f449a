#include "base/resident.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace base::resident {

namespace {

struct Range {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::size_t rss_kb = 0;
};

// "Rss:   120 kB" gives 120 for "Rss:".
bool field(const std::string& line, std::string_view name, std::size_t& out) {
  if (line.rfind(name, 0) != 0) return false;
  out = std::strtoull(line.c_str() + name.size(), nullptr, 10);
  return true;
}

}  // namespace

bool droppable(const Mapping& m) {
  if (m.perms.size() < 4 || m.perms[0] != 'r' || m.perms[1] == 'w') return false;
  // Files only: devices, memfds and System V segments are memory of another kind.
  if (!m.path.starts_with('/') || m.path.starts_with("/dev/") || m.path.starts_with("/memfd:") ||
      m.path.starts_with("/SYSV")) {
    return false;
  }
  return m.anonymous_kb == 0 && m.locked_kb == 0;
}

std::size_t drop_file_pages() {
  std::ifstream smaps("/proc/self/smaps");
  std::vector<Range> ranges;
  Range range;
  std::string perms, path;
  Mapping mapping;
  bool open = false;
  const auto close = [&] {
    if (open && range.rss_kb > 0 && droppable(mapping)) ranges.push_back(range);
    open = false;
  };
  for (std::string line; std::getline(smaps, line);) {
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    // A mapping's first line: "start-end perms offset device inode [path]".
    if (dash != std::string::npos && space != std::string::npos && dash < space && line.find(':') > space) {
      close();
      std::istringstream fields(line);
      std::string span, offset, device, inode;
      fields >> span >> perms >> offset >> device >> inode;
      path.clear();
      std::getline(fields >> std::ws, path);
      range = Range{std::stoull(span.substr(0, dash), nullptr, 16), std::stoull(span.substr(dash + 1), nullptr, 16), 0};
      mapping = Mapping{perms, path, 0, 0};
      open = true;
      continue;
    }
    std::size_t kb = 0;
    if (field(line, "Rss:", kb)) {
      range.rss_kb = kb;
    } else if (field(line, "Anonymous:", kb)) {
      mapping.anonymous_kb = kb;
    } else if (field(line, "Locked:", kb)) {
      mapping.locked_kb = kb;
    }
  }
  close();
  std::size_t dropped = 0;
  for (const Range& r : ranges) {
    if (::madvise(reinterpret_cast<void*>(r.start), r.end - r.start, MADV_DONTNEED) == 0) dropped += r.rss_kb;
  }
  return dropped;
}

std::size_t give_back() {
  ::malloc_trim(0);
  return drop_file_pages();
}

}  // namespace base::resident
