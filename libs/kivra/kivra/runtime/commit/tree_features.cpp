// The commit's record of what kinds of elements the new tree holds, read by paint every frame.

#include <algorithm>

#include "kivra/runtime/commit/settled_runs.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

void records::Commit::record_tree_features() {
  TreeFeatures features;
  // A run taken over whole has neither kind when none of its nodes is marked for them.
  settled_runs::visit_outside(apply_scratch.settled_runs, types::Node::paint_group, retained_tree.nodes.size(),
                              [&](std::uint32_t i) {
                                const el::VisualBlock& v = retained_tree.nodes[i].element().visual;
                                features.hover_group = features.hover_group || v.hover_group;
                                features.cached_root = features.cached_root || v.cached_root;
                              });
  tree_features = features;
}

}  // namespace kivra::runtime
