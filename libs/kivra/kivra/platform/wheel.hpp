#pragma once
// A window's own wheel, beside the window library's: on Linux, XInput2's scroll valuators with
// their fractions and the wheel buttons' whole steps (platform/x11_wheel.hpp). The listener's
// thread queues steps; the window's turn takes them. While a window has one, the window library's
// wheel events are not its wheel: they would count the server's emulated steps a second time.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kivra/input/input_event.hpp"

namespace platform::x11 {
class WheelListener;
}

namespace kivra::platform::wheel {

// Wheel steps at a window pixel, one per wheel click, positive up and left.
struct Steps {
  float x = 0.0F;
  float y = 0.0F;
  float dx = 0.0F;
  float dy = 0.0F;
  bool precise = false;  // fractions of a step, from a touchpad or a high-resolution wheel
  friend bool operator==(const Steps&, const Steps&) = default;
};

// The runtime's input for steps: valuator steps scroll precisely, button steps by wheel lines;
// a step is 40 points either way, as a line of the window library's wheel.
input::InputEvent input_of(const Steps& steps);

class Wheel {
 public:
  // None when the platform gives the window no wheel of its own. `wake` runs on the listener's
  // thread when steps wait in an empty queue.
  static std::unique_ptr<Wheel> start(std::uint64_t window, std::function<void()> wake);
  // A queue without a listener, fed by `push`.
  explicit Wheel(std::function<void()> wake);
  ~Wheel();
  Wheel(const Wheel&) = delete;
  Wheel& operator=(const Wheel&) = delete;

  // From any thread. Steps of the same kind as the last one still queued join it: a window that
  // falls behind takes one scroll by their sum, at the latest place.
  void push(const Steps& steps);
  std::vector<Steps> take();

 private:
  std::function<void()> wake_;
  std::mutex lock_;
  std::vector<Steps> queued_;  // under lock_
  std::unique_ptr<::platform::x11::WheelListener> listener_;
};

}  // namespace kivra::platform::wheel
