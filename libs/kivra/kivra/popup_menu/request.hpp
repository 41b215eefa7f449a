#pragma once
// A pop-up menu a handler asks for: its items, where it opens, and the one-shot answer.

#include <optional>
#include <string>
#include <vector>

#include "kivra/el/handler_kinds.hpp"

namespace kivra::popup_menu {

struct Item {
  std::string id;
  std::string label;
  bool checked = false;
  bool enabled = true;
};

struct Request {
  std::string anchor;  // the key of the element it opens at
  std::vector<Item> items;
  std::optional<std::string> chosen;
  el::handler_kinds::MenuAnswer answer;
};

}  // namespace kivra::popup_menu
