#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's a11y/ room, over the runtime they are handed.
struct A11ySteps {
  // --- Accessibility. Nothing is built until the platform asks (`activate_accessibility`);
  static std::optional<a11y::Role> a11y_role(const RuntimeCore& rt, std::uint32_t node);
  static a11y::Node a11y_node(const RuntimeCore& rt, std::uint32_t node, a11y::Role role, const a11y_tree::NodeOffset& offset);
  static std::optional<std::vector<a11y_text::Line>> a11y_text_lines(const RuntimeCore& rt, std::uint32_t node);
  static std::optional<std::size_t> a11y_row_index(const RuntimeCore& rt, std::uint32_t node);
};

}  // namespace kivra::runtime
