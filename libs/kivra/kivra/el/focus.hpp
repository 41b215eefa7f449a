#pragma once
// The focus part of an element, shared between element values and copied on its first change.
// An element without one reads as all fields absent, zero or false.

#include <cstdint>
#include <optional>
#include <string>

#include "kivra/render/color.hpp"
#include "kivra/el/handler_kinds.hpp"

namespace kivra::el::focus {

struct FocusRing {
  color::Color color;
  float width = 0.0F;
  float offset = 0.0F;
  friend bool operator==(const FocusRing&, const FocusRing&) = default;
};

struct FocusSpec {
  std::optional<std::string> return_target;  // the key focus goes back to (a pop-up's opener)
  // The physical-input slot is also the focus-loss handler that moving focus away runs.
  handler_kinds::Physical on_physical;
  handler_kinds::Step on_step;
  handler_kinds::Action on_blur;  // runs when keyboard focus leaves the element
  handler_kinds::FlagTx on_to_end;  // true: to the end
  handler_kinds::Key on_key_up;
  handler_kinds::Key on_key;
  std::optional<FocusRing> ring;
  std::optional<color::Color> highlight;
  std::int32_t tab_index = 0;  // negative: not in the tab order
  bool focusable = false;
  bool focus_group = false;
  bool selected = false;
  bool tracks_selection = false;  // follows `selected` to the group's member
  bool no_focus_ring = false;
  bool default_button = false;
  bool focus_follows = false;
  bool ring_boundary = false;
  // What a press does to focus.
  bool take_focus_on_press = false;
  bool keep_focus_on_press = false;
  bool leave_focus_on_press = false;  // focus and selection alone
};

}  // namespace kivra::el::focus
