#pragma once
// The kit's in-window drop-down menu: the caller's trigger and, while open, a floating panel of
// rows (items, check items, separators, headings, submenus) handed back for the window's root.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kivra_kit/actions.hpp"

namespace kivra_kit::menu {

using Modifier = std::function<kivra::el::El(kivra::el::El)>;
struct MenuItem;

struct Separator {};
struct Label {
  std::string text;
};
using MenuEntry = std::variant<std::shared_ptr<MenuItem>, Separator, Label>;

struct MenuItem {
  std::optional<kivra::el::El> leading;
  std::string label;
  std::vector<Modifier> modifiers;
  std::optional<std::string> shortcut;
  std::optional<std::string> badge;
  std::optional<std::string> description;
  std::optional<std::vector<MenuEntry>> submenu;
  bool submenu_open = false;
  const kit::Icon* icon = nullptr;
  bool danger = false;
  std::optional<bool> checked;
  actions::ButtonState state = actions::ButtonState::Rest;
};

struct Menu {
  std::optional<kivra::el::El> trigger_element;
  std::optional<std::pair<kivra::el::El, Modifier>> extra;
  std::string id;
  std::vector<MenuEntry> entries;
  std::optional<std::array<float, 2>> point;
  float gap = 6;
  float min_width = 160;
  bool open = false;
  bool raised = false;
  bool keep_trigger_state = false;
  std::uint8_t placement = 4;

  explicit Menu(std::string menu_id) : id(std::move(menu_id)) {}
  Menu item(MenuItem item) &&;
  Menu separator() &&;
  Menu trigger(kivra::el::El element) &&;
  // The trigger wrapper; the open panel and its submenus go to `out`.
  kivra::el::El build(const kit::Kit& kit, std::vector<kivra::el::El>& out) &&;
};

}  // namespace kivra_kit::menu
