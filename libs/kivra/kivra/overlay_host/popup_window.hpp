#pragma once
// Pop-up menus on X11: each menu level is an override-redirect overlay window of its own, drawn
// by Kivra, while a connection of ours grabs the pointer and the keyboard. Hover and the arrow
// keys move through the items, a click or Return picks one, Escape or a click outside every menu
// window cancels. Tracking runs as a job on the main thread's loop, which keeps turning while
// the menu is open; the answer goes into the presenter's session.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <functional>
#include "kivra/platform/popup_menus.hpp"
#include "kivra/text/icon.hpp"
#include "kivra/window/any_host.hpp"

namespace kivra::popup_menu::x11 {

// One row of a drawn menu level.
struct Row {
  enum class Kind : std::uint8_t { item, separator, submenu };
  Kind kind = Kind::item;
  std::string id;  // an item's id; empty otherwise
  std::string title;
  std::string shortcut;  // the key equivalent as text; empty without one
  bool enabled = true;
  bool checked = false;
  const text::icon::Icon* symbol = nullptr;  // Kivra's icon of the item's symbol name, if it has one
  std::shared_ptr<PopupMenu> submenu;
  float top = 0.0F;  // from the level's top, in points
  float height = 0.0F;
};

// The scene of one menu window.
struct MenuScene {
  std::vector<Row> rows;
  int hover = -1;
  int open_row = -1;  // the submenu row whose menu is open beside it
};

// The rows of a menu with their offsets, and the level's size in points (at least `min_width`
// wide).
struct Level {
  std::vector<Row> rows;
  float width = 0.0F;
  float height = 0.0F;
};
Level lay_out(const PopupMenu& menu, float min_width);
// The row at `y` points from the level's top; none over the padding or past the end.
std::optional<std::size_t> row_at(const Level& level, float y);
// The next row from `from` in `step` direction (1 or -1) that is an enabled item or submenu,
// wrapping around; none when there is none.
std::optional<std::size_t> next_row(const std::vector<Row>& rows, int from, int step);

// Registers the menu windows of one app window with the loop (their overlay hosts go to `late`)
// and returns the presenter's platform call that shows menus in them; `scale` reads the window's
// backing scale.
PlatformShow make_menu_windows(std::vector<std::unique_ptr<window::AnyHost>>& late, std::function<float()> scale);

}  // namespace kivra::popup_menu::x11
