#pragma once
// A pop-up menu's hold on the input: a connection of its own grabs the pointer and the keyboard
// on the root window, so that every press, move and key reaches the menu until it closes, and a
// thread of its own reports them in root-window pixels.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform::x11 {

struct GrabbedInput {
  enum class Kind : std::uint8_t { motion, press, release, key };
  enum class Key : std::uint8_t { other, escape, enter, space, up, down, left, right };
  Kind kind = Kind::motion;
  int x = 0;
  int y = 0;
  Key key = Key::other;
};

class MenuGrab {
 public:
  // Grabs the input of the display the window library uses; `post` runs on the grab's thread.
  // None without a display or a thread.
  static std::unique_ptr<MenuGrab> start(std::function<void(const GrabbedInput&)> post);
  // Lets the input go and joins the thread.
  ~MenuGrab();
  MenuGrab(const MenuGrab&) = delete;
  MenuGrab& operator=(const MenuGrab&) = delete;

  struct State;

 private:
  explicit MenuGrab(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The window's origin on the root window in pixels while it is mapped and viewable; none when it
// is hidden or gone.
std::optional<std::pair<int, int>> viewable_origin(std::uint64_t window);

}  // namespace platform::x11
