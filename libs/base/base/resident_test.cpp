#include "base/resident.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(Resident, OnlyReadOnlySegmentsOfObjectsWithoutTextRelocationsAreDroppable) {
  struct Case {
    base::resident::Segment segment;
    bool droppable;
  };
  const Case cases[] = {
      {{.loadable = true, .writable = false, .text_relocations = false}, true},   // code, constants
      {{.loadable = true, .writable = true, .text_relocations = false}, false},   // data, relocated data
      {{.loadable = true, .writable = false, .text_relocations = true}, false},   // code patched in place
      {{.loadable = false, .writable = false, .text_relocations = false}, false},  // notes, headers, TLS
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::resident::droppable(c.segment), c.droppable)
        << c.segment.loadable << c.segment.writable << c.segment.text_relocations;
  }
}

// This program's resident kilobytes of file-backed memory, and of private copies, from smaps.
struct Resident {
  std::size_t file_kb = 0;
  std::size_t anonymous_kb = 0;
};
Resident resident_now() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  Resident r;
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Rss:", 0) == 0) r.file_kb += std::strtoull(line.c_str() + 4, nullptr, 10);
    if (line.rfind("Anonymous:", 0) == 0) r.anonymous_kb = std::strtoull(line.c_str() + 10, nullptr, 10);
  }
  r.file_kb -= r.anonymous_kb;
  return r;
}

int g_written = 41;            // writable data: a private copy once written
const char* const g_text = "kept";  // a pointer in relocated, read-only-after-start data

// The program's and its libraries' code pages go back, and it runs on: its code, its constants
// and its relocated data read as before.
TEST(Resident, DroppedCodePagesComeBackAndDataStays) {
  g_written = 42;
  const Resident before = resident_now();
  EXPECT_GT(base::resident::give_back(), 0U);
  const Resident after = resident_now();
  EXPECT_LT(after.file_kb, before.file_kb);
  EXPECT_EQ(g_written, 42);
  EXPECT_EQ(std::string(g_text), "kept");
  std::ostringstream out;
  out << "still " << 1.5 << " runs";
  EXPECT_EQ(out.str(), "still 1.5 runs");
}

}  // namespace
