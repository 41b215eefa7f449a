#pragma once
// The shareable handle of one window, through which code on any thread wakes the window before
// and after it exists in the event loop: requests made before the window is bound to its slot
// wait in the handle and are delivered, in order, once it is.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kivra/window/wake.hpp"

namespace kivra::window::handle {

// A wake request: makes the message for the window's slot.
using WakeRequest = std::move_only_function<WakeEvent(std::size_t slot)>;

struct NativeWindow {
  std::mutex mutex;
  std::optional<WakeProxy> proxy;    // under mutex
  std::size_t slot = 0;              // under mutex
  std::vector<WakeRequest> pending;  // under mutex
};

class WindowHandle {
 public:
  explicit WindowHandle(std::string key);

  const std::string& key() const { return *key_; }
  // Delivers the requests made so far with `slot` and sends later ones straight away.
  void bind(WakeProxy proxy, std::size_t slot) const;
  // From any thread: sends the request when the window is bound, else keeps it.
  void request(WakeRequest request) const;
  // The kept requests as messages for slot 0, taken out (headless runs serve them themselves).
  std::vector<WakeEvent> take_headless() const;
  bool headless_pending() const;

 private:
  std::shared_ptr<const std::string> key_;
  std::shared_ptr<NativeWindow> record_;
};

}  // namespace kivra::window::handle
