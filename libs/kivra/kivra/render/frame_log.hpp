#pragma once
// KIVRA_FRAME_LOG, a developer's view of what each drawn frame drew again: 1 prints one line on
// standard error per frame of the main window and of each overlay, 2 adds the main window's
// fragments shaded per record kind and the areas drawn again. Unset or any other value: off.

#include <cstdlib>
#include <string_view>

namespace kivra::render {

inline int frame_log_level() {
  const char* value = std::getenv("KIVRA_FRAME_LOG");
  if (value == nullptr) return 0;
  const std::string_view v(value);
  return v == "1" ? 1 : v == "2" ? 2 : 0;
}

}  // namespace kivra::render
