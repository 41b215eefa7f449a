#pragma once
// The identity of one node in the motion scene: stable across builds while the node keeps its
// path, so that its animations follow it from one tree to the next.

#include <compare>
#include <cstdint>
#include <functional>

namespace kivra_motion::props {

struct NodeId {
  std::uint64_t value = 0;
  friend auto operator<=>(const NodeId&, const NodeId&) = default;
};

// Node ids are dense counters, so a multiplicative hash spreads them without random keys.
struct NodeIdHash {
  std::size_t operator()(const NodeId& id) const noexcept {
    return static_cast<std::size_t>(id.value * 0x9E3779B97F4A7C15ULL);
  }
};

}  // namespace kivra_motion::props
