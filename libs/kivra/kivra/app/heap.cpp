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
  });
}

}  // namespace kivra::app
