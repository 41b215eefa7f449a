#include "kivra/app/refresh.hpp"

namespace kivra::app {

void CoalescedRefresh::store_handle(const AppHandle& handle) {
  std::lock_guard lock(handle_mutex_);
  if (!handle_) handle_ = handle;
}

std::optional<AppHandle> CoalescedRefresh::handle() const {
  std::lock_guard lock(handle_mutex_);
  return handle_;
}

void CoalescedRefresh::notify() {
  if (fast_poll()) return;
  if (pending_.exchange(true, std::memory_order_acq_rel)) return;
  auto app = handle();
  if (!app) {
    // Nobody could run the refresh yet; the next caller tries again.
    pending_.store(false, std::memory_order_release);
    return;
  }
  app->update([this](states::States&, el::tx::Tx&) {
    pending_.store(false, std::memory_order_release);
    if (step_) step_();
    return true;
  });
}

}  // namespace kivra::app
