#pragma once
// Where an overlay goes: the screen it wants and either an edge layout (a size, an alignment and
// insets) or a placement mode (anchored, at a spot with its own size, or filling the screen).

#include <cstdint>
#include <optional>
#include <variant>

namespace kivra::overlay::placement {

struct Monitor {
  std::uint32_t display = 0;  // the window library's display of the monitor
};
struct Primary {};
struct Pointer {};
struct Display {
  std::uint32_t id = 0;
  bool unmatched = false;  // set: no display matches, and the choice falls back as for Primary
};
using Screen = std::variant<Monitor, Primary, Pointer, Display>;

struct Anchored {
  std::uint8_t align = 1;  // 0 left, 1 centre, 2 right
  bool bottom = false;
  float vertical = 0.0F;    // from the top, or from the bottom when `bottom`
  float horizontal = 0.0F;  // from the left, or from the right when aligned right
};
struct At {
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
};
struct Fill {};
using Mode = std::variant<Anchored, At, Fill>;

struct Placement {
  Screen screen = Primary{};
  std::optional<Mode> mode;  // none: the edge layout decides
};

struct Layout {
  float width = 0.0F;
  float height = 0.0F;
  float vertical_inset = 0.0F;
  float horizontal_inset = 0.0F;
  std::uint8_t align = 1;  // 0 left, 1 centre, any other value right
  bool bottom = false;
};

}  // namespace kivra::overlay::placement
