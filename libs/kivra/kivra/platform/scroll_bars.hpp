#pragma once
// The scroll-bar settings a view build sees: entered around every build, left when it ends,
// even by a fault.

#include <optional>

#include "kivra/runtime/system_settings.hpp"

namespace kivra::platform::scroll_bars {

class Scope {
 public:
  explicit Scope(runtime::system_settings::ScrollBarPreference preference);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  std::optional<runtime::system_settings::ScrollBarPreference> saved_;
};

std::optional<runtime::system_settings::ScrollBarPreference> current();

}  // namespace kivra::platform::scroll_bars
