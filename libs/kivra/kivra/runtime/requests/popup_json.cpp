#include "kivra/runtime/requests/popup_json.hpp"

#include "base/json_value.hpp"
#include "kivra/shortcuts/parse.hpp"

namespace kivra::popup_menu {

base::json::Value to_json(const PopupMenu& menu) {
  base::json::Value items = base::json::Value::array();
  for (const Entry& entry : menu.entries) {
    if (const auto* item = std::get_if<Item>(&entry)) {
      base::json::Value one{{"id", item->id}, {"title", item->title}, {"enabled", item->enabled}, {"checked", item->checked}};
      if (item->shortcut) {
        if (auto shortcut = shortcuts::parse::Shortcut::make(item->shortcut->key, item->shortcut->modifiers)) {
          one["keyEquivalent"] = shortcut->to_string();
        }
      }
      if (item->symbol) one["symbol"] = *item->symbol;
      items.push_back(std::move(one));
    } else if (std::holds_alternative<Separator>(entry)) {
      items.push_back({{"separator", true}});
    } else {
      const auto& sub = std::get<Submenu>(entry);
      items.push_back({{"submenu", sub.title}, {"menu", sub.menu ? to_json(*sub.menu) : to_json(PopupMenu{})}});
    }
  }
  base::json::Value out{{"items", std::move(items)}};
  if (menu.selected) out["selected"] = *menu.selected;
  return out;
}

}  // namespace kivra::popup_menu
