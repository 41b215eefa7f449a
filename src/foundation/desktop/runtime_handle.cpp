#include "desktop/runtime_handle.hpp"

#include <mutex>

namespace tavrin::desktop {

namespace {

std::mutex g_lock;
std::shared_ptr<const RuntimeStatus> g_status;

}  // namespace

std::shared_ptr<const RuntimeStatus> runtime_handle() {
  std::lock_guard lock(g_lock);
  return g_status;
}

void publish_runtime_status(std::shared_ptr<const RuntimeStatus> status) {
  std::lock_guard lock(g_lock);
  g_status = std::move(status);
}

}  // namespace tavrin::desktop
