#pragma once
// The accessibility part of an element, inline; its rarely used texts live in an extended
// record made on first use.

#include <cstddef>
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
  // Replaces the description and is always exposed, even when it repeats the label.
  std::optional<std::string> description_override;
  std::optional<std::string> active_descendant;  // the key of the element the focus stands on
  bool read_only = false;
  std::optional<bool> sort;  // true ascending, false descending
  friend bool operator==(const A11yMore&, const A11yMore&) = default;

  // Rebuilt with its element every turn (a select's value, a button's key caps): kept on a
  // shelf for reuse.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;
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
  bool is_private = false;  // the content must not be exposed (a password, a secret note)
  bool description_if_truncated = false;  // the description is exposed only while the text is cut
  std::optional<std::uint32_t> level;     // from 1, as declared
  std::optional<bool> expanded;
  std::optional<std::uint8_t> live;  // 0 off, 1 polite, 2 assertive
  // Inline, where the record has room: every switch, checkbox and selectable button sets it.
  std::optional<std::uint8_t> toggled;  // 0 false, 1 true, 2 mixed

  A11yMore& more() { return extended.get_or_make(); }
};

}  // namespace kivra::el::a11y
