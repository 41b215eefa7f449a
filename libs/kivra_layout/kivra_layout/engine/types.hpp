#pragma once
// The engine's request and result records: what one node is asked to lay out or size, and what
// it answers. The layout cache keys its entries by the request.

#include <array>
#include <optional>
#include <vector>

namespace kivra_layout::engine {

enum class SpaceKind : std::uint8_t { Definite = 0, MinContent = 1, MaxContent = 2 };

// Room offered on one axis: a definite number of points, or a content-sizing constraint.
struct AvailableSpace {
  SpaceKind kind = SpaceKind::MaxContent;
  float value = 0.0F;
  static AvailableSpace definite(float v) { return AvailableSpace{SpaceKind::Definite, v}; }
  static AvailableSpace min_content() { return AvailableSpace{SpaceKind::MinContent, 0}; }
  static AvailableSpace max_content() { return AvailableSpace{SpaceKind::MaxContent, 0}; }
  bool is_definite() const { return kind == SpaceKind::Definite; }
  friend bool operator==(const AvailableSpace&, const AvailableSpace&) = default;
};

enum class Axis : std::uint8_t { Horizontal = 0, Vertical = 1, Both = 2 };
enum class RunMode : std::uint8_t { PerformLayout = 0, ComputeSize = 1, Hidden = 2 };

struct LayoutInput {
  std::optional<float> known_width, known_height;
  std::optional<float> parent_width, parent_height;
  AvailableSpace available_width, available_height;
  // Whether the block algorithm may collapse this node's top and bottom margins with its
  // parent's.
  bool collapse_top = false;
  bool collapse_bottom = false;
  // Size from content alone, ignoring the node's own size properties (the content-based
  // minimum of a flex item). Such runs bypass the cache: they are rare and one level deep.
  bool content_sizing = false;
  // Context: the kind of container the node is laid out in (none for the root). A node's
  // answers depend on it, and it changes only when the parent's display does, so the cache
  // keeps one context and starts afresh when it changes.
  bool in_flex = false;
  bool in_grid = false;
  bool in_block = false;
  Axis axis = Axis::Both;
  RunMode mode = RunMode::PerformLayout;
};

// Collapsible margins that pass through a block box, by sign.
struct LayoutOutput {
  std::optional<float> first_baseline;
  std::optional<float> second_baseline;
  float width = 0.0F;
  float height = 0.0F;
  // 1 scroll-bar width taken, 2 content width, 3 scroll-bar height taken, 4 content height,
  // 5 and 6 the top margin's positive and negative parts that collapse through the node,
  // 7 and 8 the bottom margin's.
  std::array<float, 8> values{};
  std::vector<float> list;  // rarely used extra figures; absent when empty
  bool margins_collapse_through = false;
};

}  // namespace kivra_layout::engine
