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

  bool current(std::uint64_t commits, std::size_t nodes) const {
    return valid && generation == commits && mask.size() == nodes;
  }
};

}  // namespace kivra::runtime::exit_mask
