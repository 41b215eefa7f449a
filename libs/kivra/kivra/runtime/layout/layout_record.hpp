#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// The retained layout: the layout store, each node's slot, layout and laid-out text, and the text
// system.
struct Layout {
  std::shared_ptr<text::TextSystem> text;  // none: text is measured by fixed metrics

  // --- Layout: the retained layout store and, per arena node, its slot, its layout fields and
  // its text laid out at the final width (none without text or a text system).
  kivra_layout::store::LayoutStore layout_store = kivra_layout::store::LayoutStore::new_();
  kivra_layout::store::SlotId layout_root = 0;
  std::vector<kivra_layout::store::SlotId> slots;
  // The last commit's slots, so that subtrees taken over unchanged keep theirs (layout_reuse.cpp).
  layout_reuse::LayoutReuse layout_reuse;
  // The layout of the last content-height measure, for the next commit alone, which takes over
  // its results for the subtrees it lays out unchanged (content_height.cpp).
  std::optional<MeasuredLayouts> measured_layouts;

  // Text measurements the layout engine asked for, over the window's life; a measurement the
  // commit abandoned for more rows is not counted.
  std::uint64_t leaves_measured = 0;
  std::vector<layout_pass::NodeLayout> layouts;
  std::vector<text::SharedLayout> text_layouts;
  // Per arena node, how its laid-out text was shortened to fit; none: it shows in full.
  std::vector<std::optional<text_layout::Elision>> text_elisions;
  text_layout::ElisionScratch elision_scratch;
  // The horizontal scroll of single-line inputs by key, points.
  std::unordered_map<std::string, float> single_line_offsets;
};

}  // namespace kivra::runtime::records
