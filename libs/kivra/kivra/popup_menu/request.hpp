#pragma once
// A pop-up menu a handler asks for: its items, where it opens, and the one-shot answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct Request {
  std::string anchor;  // the key of the element it opens at
  std::vector<Item> items;
  std::optional<std::string> chosen;
  MenuAnswer answer;
};

}  // namespace kivra::popup_menu
