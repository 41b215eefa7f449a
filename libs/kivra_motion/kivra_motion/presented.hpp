#pragma once
// What the motion scene presents of a node each frame, and the intents it notes for a trace.

#include <array>
#include <cstdint>
#include <optional>

#include "kivra_motion/props.hpp"
#include "kivra_motion/value.hpp"

namespace kivra_motion::scene {

using props::NodeId;
using props::PropId;
namespace mv = kivra_motion::value;

using Rect = mv::Rect;

struct Mask {
  std::array<float, 4> insets{};
  std::array<float, 4> feathers{};
  bool is_none() const;
  friend bool operator==(const Mask&, const Mask&) = default;
};

struct Presented {
  std::optional<NodeId> parent;
  std::uint32_t phase = 1;
  std::uint32_t exit_generation = 0;
  NodeId id;
  Rect rect;
  std::array<float, 2> origin{};
  std::array<float, 4> radius{};
  value::Color fill;
  Mask mask;
  float opacity = 1.0F;
  float reserved0 = 0.0F;
  float reserved1 = 0.0F;
  float scale_x = 1.0F;
  float scale_y = 1.0F;
  float rotation = 0.0F;
  float blur = 0.0F;
  std::uint32_t flags = 0;
  float factor = 1.0F;
  bool interactive = true;
};

// Flag bits of a presented record.
inline constexpr std::uint32_t kChanged = 1;
inline constexpr std::uint32_t kParentChanged = 2;
inline constexpr std::uint32_t kHasMask = 8;
inline constexpr std::uint32_t kHasBlur = 16;

struct Intent {
  NodeId id;
  std::uint32_t kind = 0;
  float value = 0.0F;
};

}  // namespace kivra_motion::scene
