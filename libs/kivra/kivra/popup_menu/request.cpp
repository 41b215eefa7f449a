#include "kivra/popup_menu/request.hpp"

#include "base/json_value.hpp"

namespace kivra::popup_menu {

std::optional<std::string> Request::validate() const {
  if (items.empty()) return std::string("a pop-up menu needs at least one item");
  return std::nullopt;
}

base::json::Value to_json(const std::vector<Item>& items) {
  base::json::Value list = base::json::Value::array();
  for (const Item& item : items) list.push_back({{"id", item.id}, {"label", item.label}});
  return base::json::Value{{"items", std::move(list)}};
}

}  // namespace kivra::popup_menu
