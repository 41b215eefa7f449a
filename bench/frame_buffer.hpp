#pragma once
// What a bench's X server shows, read as the user would see it and at little cost to the cores
// the measured process draws on: the server's frame buffer file (Xvfb -fbdir, an XWD image the
// server draws into) mapped, each read a copy of one area's rows, with no request to the server;
// and the core the reads may run on apart from those cores.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace bench {

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

class FrameBufferFile {
 public:
  // The file the server writes in `folder`; not ok() until the server has made it.
  explicit FrameBufferFile(const std::filesystem::path& folder) {
    fd_ = ::open((folder / "Xvfb_screen0").c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 100) return;
    void* at = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd_, 0);
    if (at == MAP_FAILED) return;
    mapped_ = static_cast<const unsigned char*>(at);
    size_ = static_cast<std::size_t>(st.st_size);
  }
  ~FrameBufferFile() {
    if (mapped_ != nullptr) ::munmap(const_cast<unsigned char*>(mapped_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  FrameBufferFile(const FrameBufferFile&) = delete;
  FrameBufferFile& operator=(const FrameBufferFile&) = delete;

  bool ok() const { return mapped_ != nullptr; }

  // The pixels inside `area` (clipped to the screen), row after row, as 0x00RRGGBB, and in
  // `columns` how many a row holds; none when the file is not mapped or its pixels are not 32 bits.
  std::vector<std::uint32_t> read(const Area& area, std::size_t* columns = nullptr) const {
    if (columns != nullptr) *columns = 0;
    std::vector<std::uint32_t> out;
    if (mapped_ == nullptr) return out;
    // The XWD header's fields are big-endian words.
    const auto field = [&](std::size_t i) {
      const auto* b = mapped_ + i * 4;
      return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    };
    const std::uint32_t header = field(0), width = field(4), height = field(5), bits = field(11), line = field(12),
                        colours = field(19);
    if (bits != 32) return out;
    const std::size_t pixels = std::size_t{header} + std::size_t{colours} * 12;
    const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
    const int x1 = std::min<int>(area.x + area.width, int(width)), y1 = std::min<int>(area.y + area.height, int(height));
    if (x1 <= x0 || y1 <= y0) return out;
    const std::size_t row = std::size_t(x1 - x0);
    if (columns != nullptr) *columns = row;
    out.assign(row * std::size_t(y1 - y0), 0U);
    for (int y = y0; y < y1; ++y) {
      const std::size_t at = pixels + std::size_t(y) * line + std::size_t(x0) * 4;
      if (at + row * 4 > size_) break;
      std::uint32_t* to = out.data() + std::size_t(y - y0) * row;
      std::memcpy(to, mapped_ + at, row * 4);
      for (std::size_t x = 0; x < row; ++x) to[x] &= 0xFFFFFFU;
    }
    return out;
  }

 private:
  int fd_ = -1;
  const unsigned char* mapped_ = nullptr;
  std::size_t size_ = 0;
};

// While held, with BENCH_OBSERVER_CPU set, the calling thread runs on that core alone, apart from
// the cores the measured processes were started on (they took the bench's affinity when they
// started); unset, it shares their cores.
class ObserverCore {
 public:
  ObserverCore() {
    const char* cpu = std::getenv("BENCH_OBSERVER_CPU");
    if (cpu == nullptr || *cpu == '\0') return;
    if (pthread_getaffinity_np(pthread_self(), sizeof before_, &before_) != 0) return;
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(std::atoi(cpu), &only);
    moved_ = pthread_setaffinity_np(pthread_self(), sizeof only, &only) == 0;
  }
  ~ObserverCore() {
    if (moved_) (void)pthread_setaffinity_np(pthread_self(), sizeof before_, &before_);
  }
  ObserverCore(const ObserverCore&) = delete;
  ObserverCore& operator=(const ObserverCore&) = delete;

 private:
  cpu_set_t before_{};
  bool moved_ = false;
};

}  // namespace bench
