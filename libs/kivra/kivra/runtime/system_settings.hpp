#pragma once
// Process-wide settings the runtimes share.

#include <cstdint>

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

}  // namespace kivra::runtime::system_settings
