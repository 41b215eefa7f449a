#pragma once
// Which nodes are exiting: the node or an ancestor leaves the motion scene. The frame pass builds
// the answer for every node once, so that paint and the steps after it read one byte per node;
// outside the pass the runtime walks the parent chain instead.

#include <cstdint>
#include <vector>

namespace kivra::runtime::exit_mask {

struct ExitMask {
  bool valid = false;
  std::uint64_t generation = 0;  // the commit count when it was built
  std::vector<std::uint8_t> mask;  // bit 0 per node: exiting
  // A mask in which no node exits stays right while the arena is the same and no node of the
  // scene began leaving or gave up its slot since: the arena's generation and the scene's counts
  // it was built at.
  bool none_exiting = false;
  std::uint64_t arena = 0;
  std::uint64_t departures = 0;
  std::uint64_t vacated = 0;

  bool current(std::uint64_t commits, std::size_t nodes) const {
    return valid && generation == commits && mask.size() == nodes;
  }
};

}  // namespace kivra::runtime::exit_mask
