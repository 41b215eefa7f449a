#include "kivra/clipboard/shutdown.hpp"

#include <atomic>

namespace kivra::clipboard {

namespace {
std::atomic<unsigned> shutdowns{0};
}

void clipboard_shutdown(std::chrono::milliseconds limit) {
  (void)limit;
  shutdowns.fetch_add(1, std::memory_order_relaxed);
}

unsigned clipboard_shutdowns() { return shutdowns.load(std::memory_order_relaxed); }

}  // namespace kivra::clipboard
