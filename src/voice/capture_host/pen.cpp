#include "capture_host/pen.hpp"

#include <algorithm>

namespace tavrin::capture_host::pen {

void Pen::set_press_time(std::optional<std::uint64_t> at_ns) {
  const std::uint64_t stored = at_ns ? std::min(*at_ns, UINT64_MAX - 1) + 1 : 0;
  if (press_at_.exchange(stored, std::memory_order_relaxed) != stored) changed();
}

void Pen::register_key_handler(KeyHandler handler) {
  std::lock_guard lock(handler_mutex_);
  handler_ = std::make_shared<KeyHandler>(std::move(handler));
  registered_ = true;
}

void Pen::remove_key_handler() {
  std::lock_guard lock(handler_mutex_);
  handler_.reset();
  registered_ = false;
}

bool Pen::call_key_handler(std::uint8_t code) {
  std::shared_ptr<KeyHandler> handler;
  {
    std::lock_guard lock(handler_mutex_);
    handler = handler_;
  }
  if (!handler || !*handler) return false;
  (*handler)(code);
  return true;
}

}  // namespace tavrin::capture_host::pen
