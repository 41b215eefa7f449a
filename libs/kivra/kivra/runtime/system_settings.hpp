#pragma once
// Process-wide settings the runtimes share.

#include <cstdint>
#include <optional>

namespace kivra::runtime::system_settings {

// Each runtime is a host of overlay scroll bars under an id of its own, counted for the process.
struct ScrollBarHost {
  static std::uint64_t next_id();
};

// A window's scroll-bar settings as its host set them.
struct ScrollBarPreference {
  std::uint16_t word = 0;
  std::uint8_t byte = 0;
  friend bool operator==(const ScrollBarPreference&, const ScrollBarPreference&) = default;
};

// The scroll-bar settings a view build on this thread sees: entered around every build, left when
// it ends, even by a fault. The platform layer reads them as platform::scroll_bars.
class ScrollBarScope {
 public:
  explicit ScrollBarScope(ScrollBarPreference preference);
  ~ScrollBarScope();
  ScrollBarScope(const ScrollBarScope&) = delete;
  ScrollBarScope& operator=(const ScrollBarScope&) = delete;

 private:
  std::optional<ScrollBarPreference> saved_;
};

std::optional<ScrollBarPreference> scroll_bars_in_build();

}  // namespace kivra::runtime::system_settings
