#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// Layout reads and the boxes reported to layout and drawn-layout watches.
struct Reads {
  // --- Layout reads and layout watches.
  std::vector<layout_read::LayoutRead> layout_reads;  // the reads of the latest compared build
  layout_read::SeenMap seen_boxes;
  Rc<const std::vector<Rect>> selection_boxes = std::make_shared<const std::vector<Rect>>();
  using ReportedBoxes = std::unordered_map<types::NodeId, Rect, kivra_motion::props::NodeIdHash>;
  ReportedBoxes reported_layout;  // the boxes last reported to layout watches
  ReportedBoxes reported_drawn;   // and to drawn-layout watches, in screen coordinates

  // --- Drawn boxes after the last paint: the resting-box table by node id (the last reported
  // drawn rectangle and the last computed box), the frames since a scroll view last moved, and
  // whether some committed node watches or publishes its drawn box.
  struct RestingEntry {
    std::array<float, 4> drawn{};
    std::array<float, 4> computed{};
  };
  std::unordered_map<std::uint64_t, RestingEntry> resting_boxes;
  std::uint32_t quiet_frames = 0;
  double scroll_signature = 0.0;
  bool drawn_boxes = false;
};

}  // namespace kivra::runtime::records
