#include "kivra/native_menu/model.hpp"

#include <unordered_set>

#include "base/unicode_text.hpp"

namespace kivra::native_menu {

std::string MenuError::text() const {
  switch (kind) {
    case Kind::Unsupported: return "native menus are unsupported on this platform";
    case Kind::NotRunning: return "the menu's app is not running";
    case Kind::OwnedElsewhere: return "another Kivra app owns the native menu";
    case Kind::Invalid: return "invalid menu: " + detail;
    case Kind::UnknownItem: return "unknown menu item: " + detail;
    case Kind::AmbiguousTitle: return "ambiguous menu title: " + detail + "; use its id";
    case Kind::Disabled: return "menu item is disabled: " + detail;
    case Kind::Native: return "native menu: " + detail;
  }
  return detail;
}

std::expected<void, MenuError> validate(const std::vector<MenuItem>& items) {
  const auto invalid = [](std::string message) { return std::unexpected(MenuError{MenuError::Kind::Invalid, std::move(message)}); };
  std::unordered_set<std::string_view> seen;
  for (const MenuItem& item : items) {
    if (item.placement.kind == Placement::Kind::Menu && base::unicode::trim(item.placement.title).empty()) {
      return invalid("empty menu title");
    }
    if (item.separator) continue;
    if (base::unicode::trim(item.id).empty() || base::unicode::trim(item.title).empty()) return invalid("empty id or title");
    if (!seen.insert(item.id).second) return invalid("duplicate id " + item.id);
  }
  return {};
}

std::expected<std::size_t, MenuError> find_item(const std::vector<MenuItem>& items, bool running, std::string_view key) {
  using K = MenuError::Kind;
  if (!running) return std::unexpected(MenuError{K::NotRunning, {}});
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < items.size() && !found; ++i) {
    if (!items[i].separator && items[i].id == key) found = i;
  }
  if (!found) {
    std::size_t matches = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].separator || items[i].title != key) continue;
      if (matches++ == 0) found = i;
    }
    if (matches == 0) return std::unexpected(MenuError{K::UnknownItem, std::string(key)});
    if (matches > 1) return std::unexpected(MenuError{K::AmbiguousTitle, std::string(key)});
  }
  if (!items[*found].enabled) return std::unexpected(MenuError{K::Disabled, std::string(key)});
  return *found;
}

PlatformItem platform_form(const MenuItem& item) {
  return PlatformItem{item.id,      item.title,   item.placement, item.shortcut, item.window_first,
                      item.enabled, item.checked, item.separator};
}

}  // namespace kivra::native_menu
