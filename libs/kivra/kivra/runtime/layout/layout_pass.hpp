#pragma once
// The layout pass of a window and the measurement step around it: the engine runs over the
// layout store with measured text, fitted images and clamped anchored pop-overs adjust their
// styles and the engine runs again (at most three runs), the layouts are copied into the nodes,
// text is laid out at its final width, and virtual lists that need another window of rows make
// the measurement be abandoned so that the view is rebuilt first.

#include <cstdint>
#include <optional>
#include <vector>

#include "kivra/runtime/nodes/memo_reuse.hpp"
#include "kivra/runtime/layout/layout_scene.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime::layout_pass {

inline constexpr float kClampMargin = 8.0F;  // points kept free at the window's edge
inline constexpr float kMinZoom = 0.001F;

struct PassReport {
  int engine_runs = 0;
  std::size_t fitted = 0;   // nodes whose fitted-image style changed
  std::size_t clamped = 0;  // anchored nodes given a maximum extent
  std::size_t measured_leaves = 0;
};

// The layout pass over `store` from `root`. Without a text system, text is measured by the fixed
// metrics of `text_layout::measure_fixed` and no text is laid out (`lay_out_text` is not called).
PassReport compute_layout(kivra_layout::store::LayoutStore& store, kivra_layout::store::SlotId root,
                          LayoutScene& nodes, const Window& window, text::TextSystem* text);
inline PassReport compute_layout(kivra_layout::store::LayoutStore& store, kivra_layout::store::SlotId root,
                                 LayoutScene& nodes, const Window& window, text::TextSystem& text) {
  return compute_layout(store, root, nodes, window, &text);
}

struct Measurement {
  PassReport pass;
  Window window;
  std::vector<memo_reuse::ReusedSpan> relayout_spans;
  // Per virtual list, the row its window starts at (none for lists that get no window).
  std::vector<std::optional<el::virtual_list::RowHit>> first_rows;
};

// The measurement step: none when the view must be rebuilt before measuring again; the store
// and the nodes are then as they were, apart from cleared caches and recorded row heights.
std::optional<Measurement> measure(kivra_layout::store::LayoutStore& store, kivra_layout::store::SlotId root,
                                   LayoutScene& nodes, const Window& window, text::TextSystem* text);
inline std::optional<Measurement> measure(kivra_layout::store::LayoutStore& store, kivra_layout::store::SlotId root,
                                          LayoutScene& nodes, const Window& window, text::TextSystem& text) {
  return measure(store, root, nodes, window, &text);
}

}  // namespace kivra::runtime::layout_pass
