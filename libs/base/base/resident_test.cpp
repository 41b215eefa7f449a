#include "base/resident.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(Resident, OnlyReadOnlyFilePagesThatAreTheFilesOwnAreDroppable) {
  struct Case {
    const char* perms;
    const char* path;
    std::size_t anonymous_kb;
    std::size_t locked_kb;
    bool droppable;
  };
  const Case cases[] = {
      {"r-xp", "/usr/lib/libc.so.6", 0, 0, true},
      {"r--s", "/usr/share/fonts/a.ttc", 0, 0, true},
      {"r--p", "/usr/lib/libc.so.6", 8, 0, false},   // relocated data: the copies would be lost
      {"rw-p", "/usr/lib/libc.so.6", 0, 0, false},
      {"rw-s", "/tmp/shared", 0, 0, false},
      {"---p", "/usr/lib/libc.so.6", 0, 0, false},
      {"r-xp", "/usr/lib/libc.so.6", 0, 4, false},   // locked
      {"r--p", "", 0, 0, false},                      // anonymous
      {"r--p", "[vvar]", 0, 0, false},
      {"r--s", "/dev/dri/renderD128", 0, 0, false},
      {"r--s", "/memfd:pulseaudio (deleted)", 0, 0, false},
      {"r--s", "/SYSV00000000 (deleted)", 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::resident::droppable({c.perms, c.path, c.anonymous_kb, c.locked_kb}), c.droppable)
        << c.perms << " " << c.path;
  }
}

// The resident kilobytes of the mapping that starts at `at`, from /proc/self/smaps.
std::size_t resident_kb_at(const void* at) {
  std::ifstream smaps("/proc/self/smaps");
  std::ostringstream want;
  want << std::hex << reinterpret_cast<std::uintptr_t>(at) << "-";
  bool in = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind(want.str(), 0) == 0) in = true;
    if (in && line.rfind("Rss:", 0) == 0) return std::strtoull(line.c_str() + 4, nullptr, 10);
  }
  return 0;
}

// A read-only file mapping loses its resident pages and reads back the same; a mapping whose
// pages were written (a private copy, as a library's relocated data) keeps them and its bytes.
TEST(Resident, DroppedFilePagesReadBackAndPrivateCopiesStay) {
  const fs::path file = fs::temp_directory_path() / ("base-resident-" + std::to_string(::getpid()));
  constexpr std::size_t kSize = 256 * 1024;
  {
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < kSize; ++i) out.put(static_cast<char>(i * 7));
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto* shared = static_cast<unsigned char*>(::mmap(nullptr, kSize, PROT_READ, MAP_SHARED, fd, 0));
  auto* copied = static_cast<unsigned char*>(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
  ::close(fd);
  ASSERT_NE(shared, MAP_FAILED);
  ASSERT_NE(copied, MAP_FAILED);
  unsigned sum = 0;
  for (std::size_t i = 0; i < kSize; i += 4096) sum += shared[i];
  copied[4096] = 0xAB;  // one private copy, then read-only as a library's data after relocation
  ASSERT_EQ(::mprotect(copied, kSize, PROT_READ), 0);
  ASSERT_GT(resident_kb_at(shared), 0U);

  EXPECT_GT(base::resident::give_back(), 0U);
  EXPECT_EQ(resident_kb_at(shared), 0U);
  EXPECT_GT(resident_kb_at(copied), 0U) << "a mapping with a private copy is left whole";
  EXPECT_EQ(copied[4096], 0xAB);
  unsigned again = 0;
  for (std::size_t i = 0; i < kSize; i += 4096) again += shared[i];
  EXPECT_EQ(again, sum);
  EXPECT_EQ(shared[12345], static_cast<unsigned char>(12345 * 7));

  ::munmap(shared, kSize);
  ::munmap(copied, kSize);
  fs::remove(file);
}

}  // namespace
