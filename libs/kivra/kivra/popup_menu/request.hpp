#pragma once
// A pop-up menu a handler asks for: its items, separators and submenus, where it opens, and the
// one-shot answer; the placement of a shown menu, and the JSON form scripted runs read. The
// window's presenter (kivra/platform/popup_menus.hpp) shows them.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_fwd.hpp"
#include "kivra/render/one_shot.hpp"

namespace kivra::states {
class States;
}
namespace kivra::el::tx {
class Tx;
}

namespace kivra::popup_menu {

// The answer to a request: the id of the item picked, none when the menu was dismissed. The
// element layer's handler kinds name the same type.
using MenuAnswer = OneShot<void(states::States&, std::optional<std::string>, el::tx::Tx&)>;

// A shortcut shown as an item's key equivalent: a physical key code of the shortcut table and
// its modifier bits (`kivra::shortcuts::parse::Shortcut`'s two bytes); key 255 is none.
struct ItemShortcut {
  std::uint8_t key = 255;
  std::uint8_t modifiers = 0;
};

struct Item {
  // A new item is enabled, not checked, without symbol and shortcut.
  Item(std::string id_, std::string title_) : id(std::move(id_)), title(std::move(title_)) {}
  std::string id;
  std::string title;
  std::optional<std::string> symbol;  // an icon's name, shown beside the title
  std::optional<ItemShortcut> shortcut;
  bool enabled = true;
  bool checked = false;
};

struct PopupMenu;
struct Separator {};
struct Submenu {
  std::string title;
  std::shared_ptr<PopupMenu> menu;
};
using Entry = std::variant<Item, Separator, Submenu>;

struct PopupMenu {
  std::vector<Entry> entries;
  std::optional<std::string> selected;  // the top-level item shown under the anchor

  PopupMenu item(Entry entry) && {
    entries.push_back(std::move(entry));
    return std::move(*this);
  }
  // The item of that id, depth first through submenus; none when there is none.
  const Item* find(std::string_view id) const;
};

// Where a menu opens: at the element an element key names, or at a point of the window.
struct PopupAnchor {
  struct Point {
    float x = 0.0F;
    float y = 0.0F;
    friend bool operator==(const Point&, const Point&) = default;
  };
  std::variant<std::string, Point> at;

  PopupAnchor() = default;
  PopupAnchor(std::string key) : at(std::move(key)) {}  // NOLINT: a key converts, as a text does
  PopupAnchor(const char* key) : at(std::string(key)) {}  // NOLINT
  static PopupAnchor point(float x, float y) {
    PopupAnchor a;
    a.at = Point{x, y};
    return a;
  }
  const std::string* key() const { return std::get_if<std::string>(&at); }
  friend bool operator==(const PopupAnchor&, const PopupAnchor&) = default;
};

struct Request {
  PopupMenu menu;
  PopupAnchor anchor;
  MenuAnswer on_pick;

  // What is wrong with the request, none when it can be shown: an empty menu, an empty id or
  // an id twice anywhere in the tree.
  std::optional<std::string> validate() const;
};

// The requester's handle on a request; the runtime takes it out once.
class Call {
 public:
  explicit Call(Request request) : request_(std::move(request)) {}
  std::optional<Request> take() { return std::exchange(request_, std::nullopt); }

 private:
  std::optional<Request> request_;
};

// What the presenter puts on screen: the menu, the item placed at `location`, and the menu's
// least width.
struct Show {
  PopupMenu menu;
  std::optional<std::string> position_item;
  std::array<float, 2> location{0.0F, 0.0F};
  float min_width = 0.0F;
  PopupAnchor anchor;

  // Placement from the anchor's rectangle (x, y, width, height in window points; a point anchor
  // has none): the selected top-level item over the anchor's corner, else the menu just below
  // the element.
  static Show make(PopupMenu menu, const PopupAnchor& anchor, std::optional<std::array<float, 4>> rect);
};

// Item ids in tag order: depth first over the whole tree.
std::vector<std::string> item_ids(const PopupMenu& menu);

// The JSON form is `to_json` of kivra/runtime/requests/popup_json.hpp, where shortcuts are spelled.

}  // namespace kivra::popup_menu
