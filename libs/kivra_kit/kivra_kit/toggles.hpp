#pragma once
// The kit's boolean controls (checkbox and switch), the status badge and the segmented control.
// Each is described afresh every turn; the caller owns the value and changes it in its handler.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kivra_kit/actions.hpp"

namespace kivra_kit::checkbox {

struct Checkbox {
  actions::Handlers on_change;
  std::optional<std::string> label;
  std::optional<std::string> description;
  const kit::Icon* mark = nullptr;
  bool checked = false;
  bool indeterminate = false;
  bool hide_label = false;
  actions::ButtonState state = actions::ButtonState::Rest;

  kivra::el::El build(const kit::Kit& kit) &&;
};

}  // namespace kivra_kit::checkbox

// "switch" is a keyword of the language: the switch's namespace carries a trailing underscore.
namespace kivra_kit::switch_ {

struct Switch {
  actions::Handlers on_change;
  std::optional<std::string> label;
  std::optional<std::string> description;
  bool on = false;
  bool classic = false;
  bool hide_label = false;
  std::uint8_t size = 0;
  actions::ButtonState state = actions::ButtonState::Rest;

  kivra::el::El build(const kit::Kit& kit) &&;
};

}  // namespace kivra_kit::switch_

namespace kivra_kit::badge {

struct Badge {
  std::string label;
  bool large = false;
  bool strong_border = false;
  std::uint8_t tone = 0;  // 0 neutral, 1 accent, 2 and above subtle

  kivra::el::El build(const kit::Kit& kit) &&;
};

}  // namespace kivra_kit::badge

namespace kivra_kit::segmented {

struct SegmentedControl {
  enum class WidthMode : std::uint8_t { Fixed, Full, EqualColumns };
  using Decorator = std::function<kivra::el::El(kivra::el::El)>;

  std::optional<std::size_t> selected;
  std::vector<std::string> segments;
  std::vector<actions::ButtonState> segment_states;
  std::optional<std::string> label;
  WidthMode width_mode = WidthMode::EqualColumns;
  float fixed_width = 0;
  // The decorator of segment i: typically a press handler that selects i.
  std::function<Decorator(std::size_t)> on_select;

  // A width selects the fixed mode with it; none the full width.
  SegmentedControl width(std::optional<float> points) &&;
  kivra::el::El build(const kit::Kit& kit) &&;
};

}  // namespace kivra_kit::segmented
