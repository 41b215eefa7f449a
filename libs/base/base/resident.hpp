#pragma once
// Memory a process at rest gives back: the allocator's free pages, and the pages of files it
// mapped read-only (its libraries' code, the fonts) that start-up or a window touched once. Those
// go back to the page cache; what the process needs again comes back on its next touch.

#include <cstddef>
#include <string_view>

namespace base::resident {

// One mapping as /proc/PID/smaps lists it, and whether its pages may be dropped: a file
// mapped without write access, none of whose pages is a private copy (a relocated page of a
// library's data) or locked. Those always read back as the file has them.
struct Mapping {
  std::string_view perms;  // "r-xp"
  std::string_view path;   // empty for anonymous memory
  std::size_t anonymous_kb = 0;
  std::size_t locked_kb = 0;
};
bool droppable(const Mapping& mapping);

// Drops the resident pages of every droppable mapping of this process; the kilobytes that were
// resident in them.
std::size_t drop_file_pages();

// The allocator's free memory back to the system, then `drop_file_pages`; the kilobytes dropped.
std::size_t give_back();

}  // namespace base::resident
