#pragma once
// The pen shared by the capture shortcut and the capture views: the press time of a tap pending
// during a capture, whether the pen draws, whether the press counts as held, and the capture key
// handler a view registers while it wants the capture keys for itself. The listener owns the one
// pen (in its `PenAndInk`) and hands it to each of them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavrin::capture_host::pen {

// A press counts as held once this long has passed since its press time.
inline constexpr std::uint64_t kHeldNs = 250'000'000;

// Codes handed to the handler: 0 the capture shortcut, 1 Escape.
using KeyHandler = std::function<void(std::uint8_t code)>;

// Capture input, dictation and the ink view all follow the one pen; any thread. The flags are
// read for every input event, so their readers are inline.
class Pen {
 public:
  void set_press_time(std::optional<std::uint64_t> at_ns);
  std::optional<std::uint64_t> press_time() const {
    const auto at = press_at_.load(std::memory_order_relaxed);
    if (at == 0) return std::nullopt;
    return at - 1;
  }
  // Whether the pending press has been down for `kHeldNs` at `now_ns`.
  bool held_long(std::uint64_t now_ns) const {
    const auto at = press_time();
    return at && now_ns >= *at && now_ns - *at >= kHeldNs;
  }

  void set_pen(bool on) {
    if (on_.exchange(on) != on) changed();
  }
  bool pen() const { return on_; }
  void set_held(bool held) { held_ = held; }
  bool held() const { return held_; }

  // Whether the left press in progress began a pen stroke; taken (and cleared) by its release.
  void set_pending_stroke(bool pending) { pending_stroke_ = pending; }
  bool pending_stroke() const { return pending_stroke_; }
  bool take_pending_stroke() { return pending_stroke_.exchange(false); }

  void register_key_handler(KeyHandler handler);
  void remove_key_handler();
  bool key_handler_registered() const { return registered_; }
  // Calls the registered handler (outside the lock: it may remove itself); false without one.
  bool call_key_handler(std::uint8_t code);

  // Called whenever the pen turns on or off or a press begins or ends: the ink overlay sleeps
  // while nothing moves and is woken by it. Installed once, before the pen is shared.
  void on_change(std::function<void()> hook) { on_change_ = std::move(hook); }

 private:
  void changed() const {
    if (on_change_) on_change_();
  }

  std::function<void()> on_change_;
  std::atomic<std::uint64_t> press_at_{0};  // the press time plus one, 0 for none
  std::atomic<bool> on_{false};
  std::atomic<bool> held_{false};
  std::atomic<bool> pending_stroke_{false};
  std::mutex handler_mutex_;
  std::shared_ptr<KeyHandler> handler_;  // under `handler_mutex_`
  std::atomic<bool> registered_{false};
};

}  // namespace tavrin::capture_host::pen
