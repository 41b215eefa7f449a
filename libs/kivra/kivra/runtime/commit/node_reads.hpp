#pragma once
// What the commit's passes read of a node as they go: whether the scene shows it, and its
// element's scale.

#include <cstdint>
#include <optional>

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime::node_reads {

// Whether the scene shows the node: it holds it and no exit runs. One lookup: the commit asks it
// of many nodes.
inline bool shown(const kivra_motion::scene::Scene& scene, types::NodeId id) {
  const std::optional<std::uint32_t> slot = scene.slot(id);
  return slot && scene.node(*slot).phase != kivra_motion::scene::Phase::Leaving;
}

inline float element_scale(const el::El& e) { return e.rare ? e.rare->scale : 1.0F; }

}  // namespace kivra::runtime::node_reads
