#pragma once
// What the layout pass reads of a window's runtime and fills in: its nodes (parent link, slot,
// text, anchor and fitted-image parts, per-node scale, and the layout fields), its virtual
// lists, and the window. The runtime reaches its scene only through this, so the pass is one
// piece of plain code for every window.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/el/virtual_list.hpp"
#include "kivra/runtime/nodes/types.hpp"
#include "kivra_layout/store/layout_store.hpp"

namespace kivra::runtime::layout_pass {

using Rect = types::Rect;

// The layout fields of a node: place in its parent, size, content insets (left, top, right,
// bottom) and the rectangle in window points.
struct NodeLayout {
  float location[2] = {};
  float size[2] = {};
  float insets[4] = {};
  Rect absolute;
  friend bool operator==(const NodeLayout&, const NodeLayout&) = default;
};

// A pixel image fitted into the box its element was laid out in: its natural size in pixels.
struct FitSpec {
  float width = 0.0F;
  float height = 0.0F;
};

// One virtual list as the measurement step sees it.
struct ListWindow {
  el::virtual_list::VirtualList* list = nullptr;
  float top = 0.0F;                    // the list's top inside its scroll content
  std::optional<float> scroll_offset;  // none without a scroll state
  bool skip = false;                   // its scroll state or owner is marked to skip
  bool pinned = false;                 // the scroll state's pinned flag
  float spare_limit = 0.0F;
  std::uint64_t commit = 0;
};

struct Window {
  float width = 0.0F;
  float height = 0.0F;
  bool auto_height = false;  // the window grows with its content
  float pixel_scale = 1.0F;
};

class LayoutScene {
 public:
  virtual ~LayoutScene() = default;

  // The node arena, in pre-order.
  virtual std::size_t node_count() const = 0;
  virtual std::optional<std::uint32_t> parent(std::uint32_t node) const = 0;
  virtual kivra_layout::store::SlotId slot(std::uint32_t node) const = 0;
  virtual std::string_view name(std::uint32_t node) const = 0;
  virtual const el::text_spec::TextSpec* text(std::uint32_t node) const = 0;
  virtual const el::Anchor* anchor(std::uint32_t node) const = 0;
  virtual const FitSpec* fitted(std::uint32_t node) const = 0;
  virtual float node_scale(std::uint32_t node) const = 0;
  // Whether the node's zoom is driven by the motion scene (its laid-out zoom is then not its own).
  virtual bool animated(std::uint32_t node) const {
    (void)node;
    return false;
  }
  virtual NodeLayout& layout(std::uint32_t node) = 0;
  // Lays a node's text out again at a content width (the final width after layout).
  virtual void lay_out_text(std::uint32_t node, float width) = 0;
  // Where the node shows in an area of that size: its laid-out rectangle, moved by the scroll
  // offsets, sticky shifts and anchor of the scene's window. A scene without scrolling shows it
  // where it was laid out.
  virtual Rect shown(std::uint32_t node, float area_width, float area_height) {
    (void)area_width;
    (void)area_height;
    return layout(node).absolute;
  }

  // The nodes, in arena order, that have a text, an anchor or a fitted image: the pass visits
  // only these, as most nodes of a window have none. The lists hold while the pass runs. This
  // finds them by asking every node; a scene that knows them already gives its own.
  struct Marked {
    std::span<const std::uint32_t> texts;
    std::span<const std::uint32_t> anchored;
    std::span<const std::uint32_t> fitted;
  };
  virtual Marked marked();
  // The per-node fields side by side, when the scene keeps them so (each as long as the arena;
  // a root's parent is `types::none_position`): the pass then reads them in place instead of
  // asking per node. Empty when the scene keeps them otherwise.
  struct Arrays {
    std::span<const std::uint32_t> parents;
    std::span<const kivra_layout::store::SlotId> slots;
    std::span<NodeLayout> layouts;
  };
  virtual Arrays arrays() { return {}; }
  // Whether `record_row_heights` may ever ask for another build: when it cannot, the measurement
  // is never abandoned, and keeps no copy of the boxes to put back.
  virtual bool may_abandon() const { return true; }

  // Virtual lists and the measured heights of their mounted rows.
  virtual std::size_t list_count() const = 0;
  virtual ListWindow list(std::size_t index) = 0;
  // Copies the measured heights of mounted rows into the lists; true when the lists need their
  // view built again before the measurement holds.
  virtual bool record_row_heights() = 0;

 private:
  std::vector<std::uint32_t> marked_[3];
};

}  // namespace kivra::runtime::layout_pass
