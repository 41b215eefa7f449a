// A content-fit window's first commit takes over the layout the content-height measure made, for
// the subtrees it lays out with the same inputs.

#include "kivra/runtime/window/measured_layouts.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/window/steps.hpp"

namespace kivra::runtime {

namespace {

using kivra_layout::store::LayoutStore;
using kivra_layout::store::SlotId;

// The committed nodes whose subtrees have the layout inputs the measure had, by position: the
// measured position of the node's counterpart, or none. Children come after their parent, so
// from the back every child is settled before its parent is compared.
std::vector<std::uint32_t> matched_subtrees(const RuntimeCore& core, const MeasuredLayouts& measured) {
  const auto& built = core.commit().retained_tree.nodes;
  const auto count = static_cast<std::uint32_t>(built.size());
  const auto measured_count = static_cast<std::uint32_t>(measured.slots.size());
  const LayoutStore& now = core.layout().layout_store;
  const LayoutStore& then = measured.store;
  // The same build has the same positions; a path map is made only when they went apart.
  std::unordered_map<std::string_view, std::uint32_t> by_path;
  auto counterpart = [&](std::uint32_t node, std::string_view path) -> std::uint32_t {
    if (node < measured_count && measured.path(node) == path) return node;
    if (by_path.empty()) {
      by_path.reserve(measured_count);
      for (std::uint32_t m = 0; m < measured_count; ++m) by_path.emplace(measured.path(m), m);
    }
    const auto found = by_path.find(path);
    return found == by_path.end() ? types::none_position : found->second;
  };
  std::vector<std::uint32_t> match(count, types::none_position);
  for (std::uint32_t node = count; node-- > 0;) {
    const std::uint32_t m = counterpart(node, core.commit().retained_tree.path(built[node]));
    if (m == types::none_position) continue;
    const SlotId slot = core.layout().slots[node];
    const SlotId measured_slot = measured.slots[m];
    const kivra_layout::store::RetainedSlot& a = now.slot(slot);
    const kivra_layout::store::RetainedSlot& b = then.slot(measured_slot);
    // A concealed text has no fingerprint and is measured on every pass.
    const bool concealed = a.measured_leaf() && a.leaf_fingerprint == 1;
    if (concealed || !(a.style == b.style) || a.measured_leaf() != b.measured_leaf() ||
        a.leaf_fingerprint != b.leaf_fingerprint || a.child_count() != b.child_count()) {
      continue;
    }
    bool same = true;
    for (std::size_t k = 0; k < a.child_count() && same; ++k) {
      const std::uint32_t kid = now.owner(now.child(slot, k));
      same = kid < count && match[kid] != types::none_position && measured.slots[match[kid]] == then.child(measured_slot, k);
    }
    if (same) match[node] = m;
  }
  return match;
}

}  // namespace

void WindowSteps::take_measured_layouts(RuntimeCore& rt) {
  if (!rt.layout_.measured_layouts) return;
  const MeasuredLayouts measured = std::move(*rt.layout_.measured_layouts);
  rt.layout_.measured_layouts.reset();
  // The measure's results hold for the window it laid out in, which its root's style carries:
  // the window's width and no height. A commit whose root is laid out otherwise, in a window with
  // a height of its own or of another width, would put results made for constraints it does not
  // lay out with in place of those its last commit made for the ones it does.
  if (rt.commit_.retained_tree.nodes.empty() ||
      !(rt.layout_.layout_store.slot(rt.layout_.slots[0]).style == measured.store.slot(measured.slots[0]).style) ||
      measured.pixel_scale != rt.window_.pixel_scale || measured.text != rt.layout_.text.get() ||
      (rt.layout_.text && !(measured.families == rt.layout_.text->families()))) {
    return;
  }
  const std::vector<std::uint32_t> match = matched_subtrees(rt, measured);
  const auto& built = rt.commit_.retained_tree.nodes;
  std::vector<std::uint8_t> taken(built.size(), 0);
  for (std::uint32_t node = 0; node < built.size(); ++node) {
    if (match[node] == types::none_position) continue;
    const std::uint32_t parent = built[node].parent;
    const bool under_taken = parent != types::none_position && taken[parent] != 0;
    // A subtree with a cached layout of its own from the last commit keeps it, unless its parent
    // took the measure's: a cached result stands for the boxes below it, so a subtree takes over
    // all of the measure's boxes or none. A parent that kept its cache lays nothing out again.
    const bool laid_out_again = rt.layout_.layout_store.slot(rt.layout_.slots[node]).cache.empty() &&
                                (parent == types::none_position || rt.layout_.layout_store.slot(rt.layout_.slots[parent]).cache.empty());
    if (!under_taken && !laid_out_again) continue;
    taken[node] = 1;
    kivra_layout::store::RetainedSlot& to = rt.layout_.layout_store.slot(rt.layout_.slots[node]);
    const kivra_layout::store::RetainedSlot& from = measured.store.slot(measured.slots[match[node]]);
    to.cache = from.cache;
    std::copy(std::begin(from.content_insets), std::end(from.content_insets), std::begin(to.content_insets));
    std::copy(std::begin(from.location), std::end(from.location), std::begin(to.location));
    std::copy(std::begin(from.size), std::end(from.size), std::begin(to.size));
    to.grid_details =
        from.grid_details ? std::make_unique<kivra_layout::engine::GridDetails>(*from.grid_details) : nullptr;
  }
}

}  // namespace kivra::runtime
