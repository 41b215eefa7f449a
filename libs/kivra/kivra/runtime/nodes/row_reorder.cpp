#include "kivra/runtime/nodes/row_reorder.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace kivra::runtime::row_reorder {

using kivra_motion::props::NodeId;

void Reorder::measure(bool enabled, std::span<const NodeId> old_order, std::span<const NodeId> new_order,
                      const std::unordered_map<NodeId, float, kivra_motion::props::NodeIdHash>& heights, float gap) {
  jumps.clear();
  if (!enabled || std::ranges::equal(old_order, new_order)) return;
  std::unordered_map<NodeId, std::size_t, kivra_motion::props::NodeIdHash> old_at;
  for (std::size_t i = 0; i < old_order.size(); ++i) {
    if (heights.contains(old_order[i])) old_at.emplace(old_order[i], i);
  }
  // The rows that stayed, in their new order, with their old places.
  std::vector<std::pair<NodeId, std::size_t>> kept;
  for (const NodeId row : new_order) {
    if (const auto found = old_at.find(row); found != old_at.end()) kept.emplace_back(row, found->second);
  }
  const bool same_order =
      std::ranges::adjacent_find(kept, [](const auto& a, const auto& b) { return a.second >= b.second; }) == kept.end();
  if (kept.size() < 2 || same_order) return;
  const auto height = [&](NodeId row) {
    const auto found = heights.find(row);
    return found != heights.end() ? found->second : 0.0F;
  };
  std::vector<std::pair<NodeId, std::size_t>> by_old = kept;
  std::ranges::sort(by_old, {}, [](const auto& r) { return r.second; });
  std::unordered_map<NodeId, float, kivra_motion::props::NodeIdHash> old_top;
  float y = 0.0F;
  for (const auto& [row, at] : by_old) {
    old_top.emplace(row, y);
    y += gap + height(row);
  }
  y = 0.0F;
  for (const auto& [row, at] : kept) {
    const float jumped = old_top.at(row) - y;
    if (std::fabs(jumped) > kMinJump) jumps.emplace(row, jumped);
    y += gap + height(row);
  }
}

float Reorder::jump(NodeId row) const {
  const auto found = jumps.find(row);
  return found != jumps.end() ? found->second : 0.0F;
}

}  // namespace kivra::runtime::row_reorder
