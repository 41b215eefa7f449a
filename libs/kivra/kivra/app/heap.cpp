#include "kivra/app/heap.hpp"

#include <malloc.h>

#include <mutex>

namespace kivra::app {

void keep_freed_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Setting either value stops glibc from moving the thresholds itself, so both are set.
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 16 << 20);
    // glibc gives each new thread an arena of its own, up to eight per core. A screen capture
    // starts a dozen threads (grabs, encoders, key frames), and what they freed stays spread
    // over their arenas in pieces no trim gives back: each capture left some 10-20 MB more.
    ::mallopt(M_ARENA_MAX, 4);
  });
}

}  // namespace kivra::app
