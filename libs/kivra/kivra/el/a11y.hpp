#pragma once
// The accessibility part of an element, inline; its rarely used texts live in an extended
// record made on first use.

#include <cstdint>
#include <optional>
#include <string>

#include "kivra/text/box.hpp"

namespace kivra::el::a11y {

struct A11yMore {
  std::optional<std::string> text;  // the first optional text (text inputs set it empty)
  std::optional<std::string> description;
  std::optional<std::string> shortcut;
  std::optional<std::string> value_text;
  std::optional<std::uint8_t> toggled;  // 0 false, 1 true, 2 mixed
  friend bool operator==(const A11yMore&, const A11yMore&) = default;
};

struct A11y {
  float value = 0.0F;  // the range value, between min and max
  float step = 0.0F;   // 0: none
  Box<A11yMore> extended;
  float min = 0.0F;
  float max = 0.0F;
  std::uint32_t position = 0;  // from 1; 0: not in a set
  std::uint32_t set_size = 0;
  bool has_range = false;
  bool disabled = false;
  bool ride = false;  // glyphs of rolling text and the kit button's labels
  bool invalid = false;
  bool decorative = false;
  bool hidden = false;

  A11yMore& more() { return extended.get_or_make(); }
};

}  // namespace kivra::el::a11y
