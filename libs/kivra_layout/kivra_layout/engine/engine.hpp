#pragma once
// The flexbox, grid and block layout engine, written from the CSS Flexible Box Layout and CSS
// Grid Layout specifications as far as Kivra's styles use them. It runs over any tree that
// answers `LayoutTree`; the layout store's view is the one the app uses.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kivra_layout/engine/types.hpp"
#include "kivra_layout/style/style.hpp"

namespace kivra_layout::engine {

using NodeId = std::uint32_t;

// A node's unrounded layout: its place relative to its parent, its border-box size and its
// content insets (padding plus border) left, top, right, bottom.
struct Layout {
  float x = 0.0F, y = 0.0F;
  float width = 0.0F, height = 0.0F;
  float insets[4] = {};
  friend bool operator==(const Layout&, const Layout&) = default;
};

// What a grid container settled on, kept for those that draw or inspect grids.
struct GridDetails {
  std::vector<float> column_sizes, row_sizes;
  std::vector<float> column_gaps, row_gaps;
};

struct MeasureArgs {
  std::optional<float> known_width, known_height;
  AvailableSpace available_width, available_height;
};
struct MeasuredSize {
  float width = 0.0F, height = 0.0F;
};
using MeasureFn = std::function<MeasuredSize(const MeasureArgs&)>;

// What a flex container derived from each of its children in its last runs, kept with the
// container (flex.cpp fills it in): a long list whose rows mostly stay derives only the rows that
// changed again.
struct FlexMemo {
  virtual ~FlexMemo() = default;
};
using FlexMemoPtr = std::unique_ptr<FlexMemo>;

// A child's side of its container's memo: its cache's stamp (0 when it has none), and where
// it stands in each of the memo's two records.
struct ChildMemo {
  std::uint64_t stamp = 0;
  std::uint32_t* place = nullptr;  // two entries
};

class LayoutTree {
 public:
  virtual ~LayoutTree() = default;
  virtual std::size_t child_count(NodeId node) const = 0;
  virtual NodeId child(NodeId node, std::size_t index) const = 0;
  // The node's children side by side, when the tree keeps them so (else null): a container of
  // many children reads them without a call for each.
  virtual const NodeId* children(NodeId node) const {
    (void)node;
    return nullptr;
  }
  virtual const style::Style& style(NodeId node) = 0;
  virtual std::optional<LayoutOutput> cache_get(NodeId node, const LayoutInput& input) = 0;
  virtual void cache_store(NodeId node, const LayoutInput& input, const LayoutOutput& output) = 0;
  virtual void cache_clear(NodeId node) = 0;
  virtual void set_layout(NodeId node, const Layout& layout) = 0;
  virtual void set_grid_details(NodeId node, std::unique_ptr<GridDetails> details) = 0;
  // Lays out or sizes one node: the tree dispatches by the node's display (usually through
  // `compute_cached_layout` and the algorithms below).
  virtual LayoutOutput compute_child_layout(NodeId node, const LayoutInput& input) = 0;
  // Where a container keeps its flex memo, and a child's side of it. A tree that keeps none
  // answers nothing, and every run derives every child afresh.
  virtual FlexMemoPtr* flex_memo(NodeId node) {
    (void)node;
    return nullptr;
  }
  virtual ChildMemo child_memo(NodeId node) {
    (void)node;
    return {};
  }
  // A number naming this layout run, or 0. Within one run the tree's children and styles stay,
  // and nothing but a container's own runs lays its children out.
  virtual std::uint64_t run_id() const { return 0; }
};

// The algorithms, each for one container. They call `compute_child_layout` for children and
// `set_layout` for each child they place.
LayoutOutput compute_flexbox_layout(LayoutTree& tree, NodeId node, const LayoutInput& input);
LayoutOutput compute_grid_layout(LayoutTree& tree, NodeId node, const LayoutInput& input);
LayoutOutput compute_block_layout(LayoutTree& tree, NodeId node, const LayoutInput& input);
// A leaf: its size comes from the style and, when given, the measure function.
LayoutOutput compute_leaf_layout(LayoutTree& tree, NodeId node, const LayoutInput& input, const MeasureFn* measure);
// Display none: the node and its subtree get an all-zero layout.
LayoutOutput compute_hidden_layout(LayoutTree& tree, NodeId node);

// The cache around one computation: answers from the node's cache or runs `compute` and
// stores its result. Hidden runs are neither looked up nor stored.
LayoutOutput compute_cached_layout(LayoutTree& tree, NodeId node, const LayoutInput& input,
                                   const std::function<LayoutOutput(const LayoutInput&)>& compute);

// Lays the tree out from its root in the given room and writes the root's layout.
void compute_root_layout(LayoutTree& tree, NodeId root, AvailableSpace width, AvailableSpace height);

// The default dispatch by display for trees without leaves of their own.
LayoutOutput compute_by_display(LayoutTree& tree, NodeId node, const LayoutInput& input, const MeasureFn* measure);

}  // namespace kivra_layout::engine
