#pragma once
// This process's accessible objects, served to screen readers over AT-SPI2 on the session's
// accessibility bus: one application object, embedded with the registry, whose children are the
// windows that registered. Each window publishes its objects as a whole snapshot (roles, names,
// states, screen extents, actions, text, values); the bus thread "kivra-a11y" answers from the
// latest one and raises the events that tell clients what changed. Calls that act on an object
// come back through the window's handlers, on that thread, and must return at once.
//
// `platform/atspi_text.hpp` is the other side: a client that reads other programs' objects.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::atspi_server {

// One accessible object. Roles and states are AT-SPI's numbers (AtspiRole, AtspiStateType).
struct Object {
  std::uint64_t id = 0;
  std::uint32_t role = 0;
  std::string name;
  std::string description;
  std::uint64_t states = 0;  // bit n: state n
  std::int32_t x = 0, y = 0, width = 0, height = 0;  // on the screen, pixels
  std::vector<std::uint64_t> children;
  std::vector<std::string> actions;  // in the order DoAction numbers them
  // The Text interface: the characters, each character's extents on the screen, the caret and
  // one selection, as character offsets (-1: none).
  bool text = false;
  bool editable = false;
  std::string contents;
  std::vector<std::array<std::int32_t, 4>> char_extents;
  std::int32_t caret = -1;
  std::int32_t selection_start = -1;
  std::int32_t selection_end = -1;
  // The Value interface.
  bool value = false;
  double current = 0.0, minimum = 0.0, maximum = 0.0, increment = 0.0;
  friend bool operator==(const Object&, const Object&) = default;
};

// AT-SPI's name of a role number ("push button", "toggle button"), which clients ask for when
// they have no table of their own; "unknown" for a number past AtspiRole's.
const char* role_name(std::uint32_t role);

// A window's objects; `root` is the window's own object, a child of the application.
struct Window {
  std::uint64_t root = 0;
  std::vector<Object> objects;
};

// What clients ask of a window, each on the bus thread. Offsets are characters.
struct Handlers {
  std::function<void()> activated;    // the first call of a client on this process's objects
  std::function<void()> deactivated;  // toolkit accessibility was turned off
  std::function<void(std::uint64_t id, std::int32_t index)> action;
  std::function<void(std::uint64_t id)> grab_focus;
  std::function<void(std::uint64_t id)> scroll_to;
  std::function<void(std::uint64_t id, double value)> set_value;
  std::function<void(std::uint64_t id, std::string text)> set_text;
  std::function<void(std::uint64_t id, std::int32_t position, std::string text)> insert_text;
  std::function<void(std::uint64_t id, std::int32_t start, std::int32_t end)> select;
};

// One window's place in the application; the window leaves it when this is destroyed.
class Registration {
 public:
  virtual ~Registration() = default;
  virtual void publish(Window window) = 0;
  // Whether the window has the keyboard.
  virtual void focus(bool focused) = 0;
};

// Adds a window to this process's application object, which is made and embedded with the
// registry on first use. None when there is no session bus, no accessibility bus (the bus
// launcher is not started for this) or no registry; `why` then says which.
std::unique_ptr<Registration> add_window(const std::string& toolkit, const std::string& version, Handlers handlers,
                                         std::string* why = nullptr);

}  // namespace platform::atspi_server
