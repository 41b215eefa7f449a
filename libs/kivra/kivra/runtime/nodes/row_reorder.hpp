#pragma once
// Row reorder jumps: when a list's rows change order, each row that stayed but moved among the
// other survivors records how far it jumped, so that it can glide from its old place.

#include <span>
#include <unordered_map>

#include "kivra_motion/props.hpp"

namespace kivra::runtime::row_reorder {

// Jumps below this many points are not worth a glide.
inline constexpr float kMinJump = 1.0F / 64.0F;

struct Reorder {
  // Per row node, points; positive when the row was lower in the old order.
  std::unordered_map<kivra_motion::props::NodeId, float, kivra_motion::props::NodeIdHash> jumps;

  // Empties the record, then (when enabled and the order changed) records the jump of every
  // row that kept its place in the list but moved among the survivors. `heights` are the rows'
  // records: a row without one takes no part. Rows added or removed open or close space but
  // do not count as jumps.
  void measure(bool enabled, std::span<const kivra_motion::props::NodeId> old_order,
               std::span<const kivra_motion::props::NodeId> new_order,
               const std::unordered_map<kivra_motion::props::NodeId, float, kivra_motion::props::NodeIdHash>& heights,
               float gap);
  // The row's jump, 0 when it has none.
  float jump(kivra_motion::props::NodeId row) const;
};

}  // namespace kivra::runtime::row_reorder
