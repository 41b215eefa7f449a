#pragma once
// The scroll-bar settings a view build sees: entered around every build, left when it ends,
// even by a fault. The runtime keeps them, since it enters them; these are the platform's names.
#include <optional>

#include "kivra/runtime/system_settings.hpp"

namespace kivra::platform::scroll_bars {

using Scope = runtime::system_settings::ScrollBarScope;

inline std::optional<runtime::system_settings::ScrollBarPreference> current() {
  return runtime::system_settings::scroll_bars_in_build();
}

}  // namespace kivra::platform::scroll_bars
