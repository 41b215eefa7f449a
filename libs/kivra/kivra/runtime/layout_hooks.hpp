#pragma once
// The anchoring, sticky-target, fitted-image, text-relayout and memo-reuse steps the layout pass
// calls: anchors are found by name and measured against where their target shows (the scene
// applies scroll offsets and sticky shifts), texts are laid out (and elided) at their final
// width, and fitted boxes keep their aspect; memo reuse clones the nodes it takes over, so an
// abandoned measurement has nothing to give back.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kivra/runtime/commit/memo_reuse.hpp"
#include "kivra/runtime/layout_scene.hpp"
#include "kivra/runtime/text_layout.hpp"
#include "kivra_layout/style/compact_style.hpp"

namespace kivra::runtime {

namespace anchor {
// The first node whose name is the anchor's target.
std::optional<std::uint32_t> anchor_index(const layout_pass::LayoutScene& nodes, std::size_t count,
                                          std::uint32_t node, const el::Anchor& spec);
// The target's rectangle under the anchored element's zoom (scaled about the window origin).
layout_pass::Rect zoomed_rect(const layout_pass::Rect& target, float zoom);
// The anchor with its gap times the zoom.
el::Anchor zoomed_gap(const el::Anchor& spec, float zoom);
// 1 without an anchor, for the root or a scaled node; else the product of the per-node scales
// of the target's ancestors.
float anchor_zoom(const layout_pass::LayoutScene& nodes, std::size_t count, std::uint32_t node);
// Copies each slot's layout into its node, in pre-order, with absolute rectangles from the
// parents' (anchored elements keep their laid-out place).
void place_layouts(const kivra_layout::store::LayoutStore& slots, layout_pass::LayoutScene& nodes);
}  // namespace anchor

namespace sticky {
// Where the target shows: its laid-out rectangle less the scroll offsets above it, with its
// sticky shifts and anchor.
layout_pass::Rect anchored_target(layout_pass::LayoutScene& nodes, std::size_t count, std::uint32_t target,
                                  float window_width, float window_height);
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
