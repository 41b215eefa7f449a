#pragma once
// The pen state shared by the capture shortcut and the capture views: the press time of a tap
// pending during a capture, whether the pen draws, whether the press counts as held, and the
// capture key handler a view registers while it wants the capture keys for itself.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace tavrin::capture_host::pen {

// Process-wide by design: capture input, dictation and the ink view all follow the one pen. The
// flags are read for every input event, so their readers are inline.
namespace detail {
inline std::atomic<std::uint64_t> press_at{0};  // the press time plus one, 0 for none
inline std::atomic<bool> pen_on{false};
inline std::atomic<bool> pending_stroke_flag{false};
}  // namespace detail

// A press counts as held once this long has passed since its press time.
inline constexpr std::uint64_t kHeldNs = 250'000'000;

void set_press_time(std::optional<std::uint64_t> at_ns);
inline std::optional<std::uint64_t> press_time() {
  const auto at = detail::press_at.load(std::memory_order_relaxed);
  if (at == 0) return std::nullopt;
  return at - 1;
}
// Whether the pending press has been down for `kHeldNs` at `now_ns`.
inline bool held_long(std::uint64_t now_ns) {
  const auto at = press_time();
  return at && now_ns >= *at && now_ns - *at >= kHeldNs;
}

void set_pen(bool on);
inline bool pen() { return detail::pen_on; }
void set_held(bool held);
bool held();

// Whether the left press in progress began a pen stroke; taken (and cleared) by its release.
void set_pending_stroke(bool pending);
inline bool pending_stroke() { return detail::pending_stroke_flag; }
bool take_pending_stroke();

// Codes handed to the handler: 0 the capture shortcut, 1 Escape.
using KeyHandler = std::function<void(std::uint8_t code)>;
void register_key_handler(KeyHandler handler);
void remove_key_handler();
bool key_handler_registered();
// Calls the registered handler; false when there is none.
bool call_key_handler(std::uint8_t code);

}  // namespace tavrin::capture_host::pen
