#pragma once
// A window's options: where it opens, how large, its limits and its kind of frame.

#include <cstdint>
#include <optional>
#include <utility>

namespace kivra::windows {

enum class WindowLevel : std::uint8_t { normal = 0, always_on_top = 1 };

struct WindowOptions {
  std::optional<std::pair<std::int32_t, std::int32_t>> position;  // physical pixels
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;    // inner, physical pixels
  std::optional<std::pair<float, float>> min_size;                // inner, points
  std::optional<std::pair<float, float>> max_size;                // inner, points
  bool transparent = false;
  bool borderless = false;
  WindowLevel level = WindowLevel::normal;
  bool resizable = true;
  bool opens_visible = true;
};

}  // namespace kivra::windows
