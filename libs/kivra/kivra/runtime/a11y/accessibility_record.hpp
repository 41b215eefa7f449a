#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// Accessibility: the tree cache built once the platform asks.
struct Accessibility {
  std::optional<std::uint64_t> pending_a11y_caret;  // the caret an accessibility focus asked for

  std::unique_ptr<a11y_tree::A11yCache> a11y_cache;

  std::optional<std::string> a11y_label;

  bool active() const { return a11y_cache != nullptr; }
};

}  // namespace kivra::runtime::records
