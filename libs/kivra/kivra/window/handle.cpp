#include "kivra/window/handle.hpp"

#include <utility>

namespace kivra::window::handle {

WindowHandle::WindowHandle(std::string key)
    : key_(std::make_shared<const std::string>(std::move(key))), record_(std::make_shared<NativeWindow>()) {}

void WindowHandle::bind(WakeProxy proxy, std::size_t slot) const {
  std::lock_guard lock(record_->mutex);
  auto pending = std::exchange(record_->pending, {});
  for (auto& request : pending) {
    // A loop that is gone drops the message.
    proxy.send(request(slot));
  }
  record_->proxy = std::move(proxy);
  record_->slot = slot;
}

void WindowHandle::request(WakeRequest request) const {
  std::lock_guard lock(record_->mutex);
  if (record_->proxy) {
    record_->proxy->send(request(record_->slot));
  } else {
    record_->pending.push_back(std::move(request));
  }
}

std::vector<WakeEvent> WindowHandle::take_headless() const {
  std::lock_guard lock(record_->mutex);
  std::vector<WakeEvent> events;
  for (auto& request : std::exchange(record_->pending, {})) events.push_back(request(0));
  return events;
}

bool WindowHandle::headless_pending() const {
  std::lock_guard lock(record_->mutex);
  return !record_->pending.empty();
}

}  // namespace kivra::window::handle
