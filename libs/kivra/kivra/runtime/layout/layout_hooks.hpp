#pragma once
// The anchoring, sticky-target, fitted-image, text-relayout and memo-reuse steps the layout pass
// calls: anchors are found by name and measured against where their target shows (the scene
// applies scroll offsets and sticky shifts), texts are laid out (and elided) at their final
// width, and fitted boxes keep their aspect; memo reuse clones the nodes it takes over, so an
// abandoned measurement has nothing to give back.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "kivra/runtime/nodes/memo_reuse.hpp"
#include "kivra/runtime/layout/layout_scene.hpp"
#include "kivra/runtime/layout/text_layout.hpp"
#include "kivra_layout/style/compact_style.hpp"

namespace kivra::runtime {

class RuntimeCore;

namespace anchor {
// Points an anchored element keeps from the edges of the area it is placed in.
inline constexpr float kEdgeMargin = 8.0F;
// A zoom this close to 1 moves no box. One float step of slack, so that a zoom written as
// 0.99999 (stored 1.0014e-5 below 1) counts as close.
inline constexpr float kZoomEpsilon = 0.00001F + std::numeric_limits<float>::epsilon();

// The first node before `n` whose key is the anchor's: an element anchors only to an earlier
// one, never to itself or a later node, and the first node never anchors.
std::optional<std::uint32_t> anchor_index(const layout_pass::LayoutScene& nodes, std::uint32_t n,
                                          const el::Anchor& spec);
std::optional<std::uint32_t> anchor_index(const RuntimeCore& runtime, std::uint32_t n, const el::Anchor& spec);
// The node's logical parent: its anchor when it is anchored, else its tree parent (none for a
// root). Walks towards the root go through it, so that a pop-over counts as its anchor's child.
std::optional<std::uint32_t> step_up(const layout_pass::LayoutScene& nodes, std::uint32_t n);
std::optional<std::uint32_t> step_up(const RuntimeCore& runtime, std::uint32_t n);
// The top-left of a `width` x `height` element beside the anchor's box in an area of
// `area_width` x `area_height`: on its side, flipped to the other side or the other alignment
// when that keeps it inside, the cross axis clamped and the main axis floored at the margin.
std::array<float, 2> anchor_position(const el::Anchor& spec, const layout_pass::Rect& anchor_box, float width,
                                     float height, float area_width, float area_height);
// Copies each slot's layout into its node, in pre-order, with absolute boxes from the parents'.
// An anchored node is placed beside where its anchor shows, its relative position stored back,
// and its subtree moves with it. `anchored` lists, in arena order, every node with an anchor.
// The store's kept runs whose boxes cannot have changed since they were last placed keep the
// fields they carry, and say so by `stood`.
void place_nodes(const layout_pass::Window& window, kivra_layout::store::LayoutStore& slots,
                 layout_pass::LayoutScene& nodes, std::span<const std::uint32_t> anchored);
// The zoom an anchored node takes from its anchor's ancestors: 1 without an anchor, when
// unzoomed, animated, zoomed itself or the first node; an anchored ancestor ends the walk with
// its own inherited zoom.
float inherited_zoom(const layout_pass::LayoutScene& nodes, std::uint32_t n);
// The same as it stands this frame: an animated ancestor's zoom is its motion value.
float inherited_live_zoom(const RuntimeCore& runtime, std::uint32_t n);
// A box of node `n` as its zoomed ancestors show it: each zoomed node of the chain from the
// root scales about its pivot (its top-left when anchored, else its centre); an anchored node
// starts afresh.
layout_pass::Rect zoomed_rect(layout_pass::LayoutScene& nodes, std::uint32_t n, const layout_pass::Rect& box,
                              float area_width, float area_height);
// The anchor with its gap times the zoom.
el::Anchor zoomed_gap(const el::Anchor& spec, float zoom);
}  // namespace anchor

namespace sticky {
// Where the node shows in the layout pass: its laid-out box less the scroll offsets above it,
// with its sticky shifts and anchor.
layout_pass::Rect anchored_target(layout_pass::LayoutScene& nodes, std::uint32_t target, float window_width,
                                  float window_height);
}  // namespace sticky

namespace flatten {
// The style of a pixel image fitted, at its ratio (width / height), into the laid-out box.
kivra_layout::style::CompactStyle fitted(const layout_pass::FitSpec& spec, const kivra_layout::style::CompactStyle& base,
                                         float ratio, float width, float height);
}  // namespace flatten

namespace relayout {
// A text laid out at a width: the full layout, or the shortened one and how it was shortened.
struct LaidOutText {
  text::SharedLayout layout;
  std::optional<text_layout::Elision> elision;
};
// Lays a text out at `width` points: a truncating text wider than the width is elided on one
// line, a line-limited one at the end of its last line.
LaidOutText lay_out_text(text::TextSystem& text, const el::text_spec::TextSpec& spec, float width, float pixel_scale,
                         text_layout::ElisionScratch& scratch);
void lay_out_text(layout_pass::LayoutScene& nodes, std::uint32_t node, float width);
// The same at the width of the node's box less its padding, never below 0.
void lay_out_text_in_place(layout_pass::LayoutScene& nodes, std::uint32_t node);
// The runs of a layout-only pass whose earlier layout results come back after it: over the
// new list's parent links, with the slots the pass took out (`taken`, one byte a position) and
// the positions of virtual lists. Every position the pass kept, and the path to it, is a span of
// one; below the top three levels a taken subtree is one span. `marks` is reused scratch.
void build_relayout_spans(std::span<const std::uint8_t> taken, std::span<const std::uint32_t> parents,
                          std::span<const std::uint32_t> list_positions, std::vector<std::uint8_t>& marks,
                          std::vector<runtime::memo_reuse::ReusedSpan>& out);
// This runtime's layout pass takes no node out of its list: there is nothing to restore.
void build_relayout_spans(const layout_pass::LayoutScene& nodes, std::vector<runtime::memo_reuse::ReusedSpan>& out);
}  // namespace relayout

namespace memo_reuse {
// Puts reused nodes back after an abandoned measurement (nothing is moved in this form).
void restore_moved_nodes(layout_pass::LayoutScene& nodes);
}  // namespace memo_reuse

}  // namespace kivra::runtime
