#pragma once
// Moving runs of the retained tree into the tree a remount builds: kept rows and whatever lies
// outside the virtual lists move over whole, with their elements and paths, in order.

#include <cstdint>
#include <span>
#include <vector>

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime::commit::remount {

// What `move_slice` sets as the hidden-until-present flag of a run's first node: 0 or 1 for a
// kept row (its root shows at once, or enters as a row does), `no_flag` for any other run.
inline constexpr std::uint8_t no_flag = 2;

// Moves the nodes [start, end) of `from` to the end of `to`, in order, leaving moved-from
// elements behind. `remap` (one entry per node of `from`) takes each moved node's new position
// and gives the new position of its parent, which must have moved before it. Only the first
// node of a kept row keeps a flag; every other moved node mounts as it is. Appends one reused
// span for the run, moved and unchanged, so that the commit takes its old nodes along whole; a
// kept row that follows such a span in both trees extends it instead. Does nothing when
// end <= start.
void move_slice(BuiltTree& from, std::uint32_t start, std::uint32_t end, BuiltTree& to,
                std::vector<std::uint32_t>& remap, std::uint8_t flag);

using KeptRow = RemountKeptRow;

// Moves kept rows that lie one after the other in `from`, together [start, end), as `move_slice`
// would move each of them in turn: `rows` holds each row's first node, in order, the first at
// `start`. The rows make one reused span, and the paths of nodes stored one after the other are
// copied as one block.
void move_rows(BuiltTree& from, std::uint32_t start, std::uint32_t end, std::span<const KeptRow> rows, BuiltTree& to,
               std::vector<std::uint32_t>& remap);

}  // namespace kivra::runtime::commit::remount
