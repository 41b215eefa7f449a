#pragma once
// The app's own menu items as a flat, platform-neutral model: where each goes, its shortcut and
// flags, the action a pick runs, the checks a model passes before it is shown, and the errors of
// showing and picking.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivra/shortcuts/parse.hpp"

namespace kivra::states {
class States;
}
namespace kivra::el::tx {
class Tx;
}

namespace kivra::native_menu {

// Where an item goes: the application menu, the top-level menu of a title (made when missing),
// or the Dock menu (the tray's on Linux).
struct Placement {
  enum class Kind : std::uint8_t { App, Menu, Dock };
  Kind kind = Kind::App;
  std::string title;  // for `Menu`
  static Placement app() { return {}; }
  static Placement menu(std::string title) { return {Kind::Menu, std::move(title)}; }
  static Placement dock() { return {Kind::Dock, {}}; }
  friend bool operator==(const Placement&, const Placement&) = default;
};

using MenuAction = std::shared_ptr<const std::function<void(states::States&, el::tx::Tx&)>>;

struct MenuItem {
  std::string id;
  std::string title;
  Placement placement;
  std::optional<shortcuts::parse::Shortcut> shortcut;
  bool window_first = false;
  bool enabled = true;
  bool checked = false;
  bool separator = false;
  MenuAction action;

  // A new item takes its title as its id until one is given.
  static MenuItem make(std::string title) {
    MenuItem item;
    item.id = title;
    item.title = std::move(title);
    return item;
  }
  static MenuItem make_separator(Placement where = {}) {
    MenuItem item;
    item.separator = true;
    item.placement = std::move(where);
    return item;
  }
};

struct MenuError {
  enum class Kind : std::uint8_t { Unsupported, NotRunning, OwnedElsewhere, Invalid, UnknownItem, AmbiguousTitle, Disabled, Native };
  Kind kind = Kind::Native;
  std::string detail;
  // The display form: "invalid menu: duplicate id a", "menu item is disabled: Save", ….
  std::string text() const;
  friend bool operator==(const MenuError&, const MenuError&) = default;
};

// The first fault of the list, in list order; blank tests trim Unicode white space.
std::expected<void, MenuError> validate(const std::vector<MenuItem>& items);
// The index of the item the key names: an id first, else a title that one item alone carries.
std::expected<std::size_t, MenuError> find_item(const std::vector<MenuItem>& items, bool running, std::string_view key);

// An item as the platform menu receives it: everything but its action.
struct PlatformItem {
  std::string id;
  std::string title;
  Placement placement;
  std::optional<shortcuts::parse::Shortcut> shortcut;
  bool window_first = false;
  bool enabled = true;
  bool checked = false;
  bool separator = false;
};
PlatformItem platform_form(const MenuItem& item);

// The pick callback a shown model's items call with their id; thread-safe.
using PickCallback = std::shared_ptr<const std::function<void(const std::string&)>>;

// A key press's fallback, performed by the window's key routing when no element consumes the
// press: close the window, minimise it, or run a menu item. `handled` is the Linux menu bar's
// own answer: the menu ran an item for the press, which goes no further.
struct Unhandled {
  enum class Kind : std::uint8_t { close = 0, miniaturize = 1, action = 2, handled = 3 };
  std::int32_t key = -1;  // the character the fallback waits for; -1 any press
  Kind kind = Kind::action;
  std::shared_ptr<const std::function<void()>> action;
};

}  // namespace kivra::native_menu
