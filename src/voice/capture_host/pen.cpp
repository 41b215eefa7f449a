#include "capture_host/pen.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tavrin::capture_host::pen {
namespace {

std::atomic<bool> held_flag{false};

struct Handler {
  std::mutex mutex;
  std::shared_ptr<KeyHandler> handler;
  std::atomic<bool> registered{false};
};
Handler& handler() {
  static Handler h;
  return h;
}

}  // namespace

void set_press_time(std::optional<std::uint64_t> at_ns) {
  detail::press_at.store(at_ns ? std::min(*at_ns, UINT64_MAX - 1) + 1 : 0, std::memory_order_relaxed);
}

void set_pen(bool on) { detail::pen_on = on; }
void set_held(bool held) { held_flag = held; }
bool held() { return held_flag; }

void set_pending_stroke(bool pending) { detail::pending_stroke_flag = pending; }
bool take_pending_stroke() { return detail::pending_stroke_flag.exchange(false); }

void register_key_handler(KeyHandler h) {
  std::lock_guard lock(handler().mutex);
  handler().handler = std::make_shared<KeyHandler>(std::move(h));
  handler().registered = true;
}

void remove_key_handler() {
  std::lock_guard lock(handler().mutex);
  handler().handler.reset();
  handler().registered = false;
}

bool key_handler_registered() { return handler().registered; }

bool call_key_handler(std::uint8_t code) {
  std::shared_ptr<KeyHandler> h;
  {
    std::lock_guard lock(handler().mutex);
    h = handler().handler;
  }
  // Called outside the lock: the handler may remove itself.
  if (!h || !*h) return false;
  (*h)(code);
  return true;
}

}  // namespace tavrin::capture_host::pen
