#pragma once
// A pop-up menu a handler asks for: its items, where it opens, and the one-shot answer.

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <string_view>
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

struct Item {
  std::string id;
  std::string label;
  bool checked = false;
  bool enabled = true;
};

// The item of `items` with the id `id`; none when there is none.
inline const Item* find(const std::vector<Item>& items, std::string_view id) {
  for (const Item& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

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
  PopupAnchor anchor;
  std::vector<Item> items;
  std::optional<std::string> chosen;
  MenuAnswer answer;

  // What is wrong with the request, none when it can be shown. The menus' presenters check the
  // items further; an empty menu is never shown.
  std::optional<std::string> validate() const;
};

// What the presenter is handed: the items, the selected id, the anchor and, for an element
// anchor, the element's rectangle in window points (x, y, width, height).
struct Show {
  std::vector<Item> items;
  std::optional<std::string> chosen;
  PopupAnchor anchor;
  std::optional<std::array<float, 4>> rect;
};

// The menu as scripted runs read it: {"items": [{"id": …, "label": …}, …]}.
base::json::Value to_json(const std::vector<Item>& items);

}  // namespace kivra::popup_menu
