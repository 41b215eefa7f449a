#pragma once
// The kit's drop-down chooser: a combobox trigger with the current value and, while open, an
// anchored list box of options under optional headings, handed back for the window's root.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra_kit/menu.hpp"

namespace kivra_kit::select {

struct Select {
  std::optional<std::pair<kivra::el::El, menu::Modifier>> extra;
  std::string id;
  std::vector<std::pair<std::optional<std::string>, std::string>> options;
  std::vector<std::optional<std::string>> descriptions;
  std::string placeholder;
  std::optional<std::string> current_label;
  std::optional<std::string> label;
  std::optional<std::string> highlighted;
  // The option marked as the chosen one, by its place in `options`, for a trigger whose text is
  // not an option's label (a device's state beside its name). None marks the option whose label
  // is the trigger's text.
  std::optional<std::size_t> chosen;
  std::function<menu::Modifier(const std::string&)> on_pick;
  menu::Modifier trigger_modifier;
  float width = 0;
  bool open = false;
  bool invalid = false;
  bool field = true;
  actions::ButtonState state = actions::ButtonState::Rest;
  std::uint8_t placement = 5;

  Select(std::string select_id, float trigger_width) : id(std::move(select_id)), width(trigger_width) {}
  Select current(std::optional<std::string_view> value) &&;
  // The trigger alone; the list is never built.
  kivra::el::El trigger(const kit::Kit& kit) &&;
  // The trigger; when open and enabled, the anchored list goes to `out`.
  kivra::el::El build(const kit::Kit& kit, std::vector<kivra::el::El>& out) &&;

 private:
  kivra::el::El make_trigger(const kit::Kit& kit);
};

}  // namespace kivra_kit::select
