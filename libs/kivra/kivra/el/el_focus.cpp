// The element's focus and accessibility builders.
#include "kivra/el/el.hpp"

#include <utility>

#include "kivra/el/focus.hpp"

namespace kivra::el {

// --- Focus and accessibility.

El&& El::focusable(bool on) && {
  focus_mut().focusable = on;
  return std::move(*this);
}
El&& El::focus_group() && {
  focus_mut().focus_group = true;
  return std::move(*this);
}
El&& El::focus_selected(bool on) && {
  auto& f = focus_mut();
  f.selected = on;
  f.tracks_selection = true;
  return std::move(*this);
}
El&& El::focus_ring(Color c, float width, float off) && {
  auto& f = focus_mut();
  f.ring = focus::FocusRing{c, width, off};
  f.no_focus_ring = false;
  return std::move(*this);
}
El&& El::no_focus_ring() && {
  focus_mut().no_focus_ring = true;
  return std::move(*this);
}
El&& El::focus_highlight(Color c) && {
  focus_mut().highlight = c;
  return std::move(*this);
}
El&& El::default_button() && {
  focus_mut().default_button = true;
  return std::move(*this);
}
El&& El::focus_follows() && {
  focus_mut().focus_follows = true;
  return std::move(*this);
}
El&& El::focus_owner(std::string k) && {
  focus_mut().return_target = std::move(k);
  return std::move(*this);
}
El&& El::tab_index(std::int32_t index) && {
  focus_mut().tab_index = index;
  return std::move(*this);
}
El&& El::disabled(bool on) && {
  a11y.disabled = on;
  if (on) focus_mut().focusable = false;
  return std::move(*this);
}
El&& El::invalid(bool on) && {
  a11y.invalid = on;
  return std::move(*this);
}
El&& El::decorative(bool on) && {
  a11y.decorative = on;
  return std::move(*this);
}
El&& El::keys_exempt(bool on) && {
  children_keys_exempt = on;
  return std::move(*this);
}

El&& El::a11y_hidden(bool on) && {
  a11y.hidden = on;
  return std::move(*this);
}
El&& El::a11y_text(std::string description) && {
  a11y.more().description = std::move(description);
  return std::move(*this);
}
El&& El::a11y_extra_text(std::string text) && {
  a11y.more().value_text = std::move(text);
  return std::move(*this);
}
El&& El::range_value(float value, float min, float max) && {
  a11y.has_range = true;
  a11y.value = value;
  a11y.min = min;
  a11y.max = max;
  return std::move(*this);
}
El&& El::position_in_set(std::uint32_t index, std::uint32_t size) && {
  a11y.position = index;
  a11y.set_size = size;
  return std::move(*this);
}

El&& El::level(std::uint32_t value) && {
  a11y.level = value;
  return std::move(*this);
}
El&& El::expanded(bool on) && {
  a11y.expanded = on;
  return std::move(*this);
}
El&& El::live_region(std::uint8_t politeness) && {
  a11y.live = politeness;
  return std::move(*this);
}
El&& El::a11y_private(bool on) && {
  a11y.is_private = on;
  return std::move(*this);
}
El&& El::description_if_truncated(bool on) && {
  a11y.description_if_truncated = on;
  return std::move(*this);
}
El&& El::description_override(std::string text) && {
  a11y.more().description_override = std::move(text);
  return std::move(*this);
}
El&& El::active_descendant(std::string key) && {
  a11y.more().active_descendant = std::move(key);
  return std::move(*this);
}
El&& El::read_only(bool on) && {
  a11y.more().read_only = on;
  return std::move(*this);
}
El&& El::sort(bool ascending) && {
  a11y.more().sort = ascending;
  return std::move(*this);
}

}  // namespace kivra::el
