#include "kivra/popup_menu/request.hpp"

#include <cmath>
#include <unordered_set>


namespace kivra::popup_menu {

namespace {

const Item* find_in(const PopupMenu& menu, std::string_view id) {
  for (const Entry& entry : menu.entries) {
    if (const auto* item = std::get_if<Item>(&entry)) {
      if (item->id == id) return item;
    } else if (const auto* sub = std::get_if<Submenu>(&entry); sub != nullptr && sub->menu) {
      if (const Item* found = find_in(*sub->menu, id)) return found;
    }
  }
  return nullptr;
}

std::optional<std::string> check(const PopupMenu& menu, std::unordered_set<std::string>& seen) {
  for (const Entry& entry : menu.entries) {
    if (const auto* item = std::get_if<Item>(&entry)) {
      if (item->id.empty()) return std::string("an item has an empty id");
      if (!seen.insert(item->id).second) return "duplicate item id " + item->id;
    } else if (const auto* sub = std::get_if<Submenu>(&entry); sub != nullptr && sub->menu) {
      if (auto failed = check(*sub->menu, seen)) return failed;
    }
  }
  return std::nullopt;
}

void ids_of(const PopupMenu& menu, std::vector<std::string>& out) {
  for (const Entry& entry : menu.entries) {
    if (const auto* item = std::get_if<Item>(&entry)) {
      out.push_back(item->id);
    } else if (const auto* sub = std::get_if<Submenu>(&entry); sub != nullptr && sub->menu) {
      ids_of(*sub->menu, out);
    }
  }
}

}  // namespace

const Item* PopupMenu::find(std::string_view id) const { return find_in(*this, id); }

std::optional<std::string> Request::validate() const {
  if (menu.entries.empty()) return std::string("a pop-up menu needs at least one item");
  std::unordered_set<std::string> seen;
  return check(menu, seen);
}

Show Show::make(PopupMenu menu, const PopupAnchor& anchor, std::optional<std::array<float, 4>> rect) {
  Show show;
  show.anchor = anchor;
  const bool element = anchor.key() != nullptr && rect.has_value();
  std::array<float, 4> at{0, 0, 0, 0};
  if (element) {
    at = *rect;
  } else if (const auto* point = std::get_if<PopupAnchor::Point>(&anchor.at)) {
    at = {point->x, point->y, 0, 0};
  }
  bool selected_top = false;
  if (menu.selected) {
    for (const Entry& entry : menu.entries) {
      const auto* item = std::get_if<Item>(&entry);
      selected_top = selected_top || (item != nullptr && item->id == *menu.selected);
    }
  }
  if (selected_top) {
    show.position_item = *menu.selected;
    show.location = {at[0], at[1]};
  } else {
    show.location = {at[0], element ? at[1] + at[3] : at[1]};
  }
  show.min_width = element && std::isfinite(at[2]) && at[2] > 0 ? at[2] : 0.0F;
  show.menu = std::move(menu);
  return show;
}

std::vector<std::string> item_ids(const PopupMenu& menu) {
  std::vector<std::string> out;
  ids_of(menu, out);
  return out;
}

}  // namespace kivra::popup_menu
