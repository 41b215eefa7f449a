#pragma once
// A window's wheel as XInput2 gives it: the scroll valuators of touchpads and high-resolution
// wheels move by fractions of a step, wheel buttons by whole ones. The window library (SDL 2.26)
// sees only the whole steps the server emulates as core buttons 4 to 7, so a listener with a
// connection and thread of its own reads XInput2's raw motion and buttons on the root, and the
// window takes its wheel from here alone while one runs. Raw events, not the window's own XInput2
// events: a client that selects those on a window takes them from every core client of it, the
// window library's presses and motion among them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace platform::x11 {

// One scroll axis of a device, as its XInput2 scroll class describes it.
struct ScrollAxis {
  int number = 0;  // the valuator
  bool horizontal = false;
  double increment = 1.0;  // the valuator's distance for one wheel step; negative when inverted
  bool relative = true;    // raw values are moves rather than positions
};

// Wheel steps of a window, one per wheel click, positive up and left as the window library
// counts them; the pointer in window pixels.
struct WheelSteps {
  double x = 0.0;
  double y = 0.0;
  double dx = 0.0;
  double dy = 0.0;
  bool precise = false;  // from scroll valuators, fractions kept
  friend bool operator==(const WheelSteps&, const WheelSteps&) = default;
};

// Turns the raw valuator values of pointer motion into wheel steps. A relative axis reports
// moves; an absolute one positions, whose first value after the device was described is only
// where the next move starts.
class ScrollValuators {
 public:
  void set_axes(int device, std::vector<ScrollAxis> axes);
  bool knows(int device) const { return devices_.contains(device); }
  bool scrolls(int device) const;
  // The steps (dx, dy) of one motion event's valuators, (number, value) each; zero when no
  // scroll axis of the device moved.
  std::pair<double, double> motion(int device, std::span<const std::pair<int, double>> values);

 private:
  struct Axis {
    ScrollAxis axis;
    std::optional<double> last;
  };
  std::map<int, std::vector<Axis>> devices_;
};

// The steps (dx, dy) of a button press: buttons 4 to 7 (up, down, left, right) one step each;
// none for another button, or for one the server emulated from scroll valuators, whose motion
// carries that scroll already.
std::optional<std::pair<double, double>> button_steps(int button, bool emulated);

class WheelListener {
 public:
  // None without a display or XInput 2.1. `on_steps` runs on the listener's thread, for the
  // steps taken while the pointer was over the window and nothing covered it there.
  static std::unique_ptr<WheelListener> start(unsigned long window, std::function<void(const WheelSteps&)> on_steps);
  ~WheelListener();
  WheelListener(const WheelListener&) = delete;
  WheelListener& operator=(const WheelListener&) = delete;

  struct State;

 private:
  explicit WheelListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::x11
