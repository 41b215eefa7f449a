// The commit's record of what kinds of elements the new tree holds, read by paint every frame.

#include <algorithm>

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

void RuntimeCore::record_tree_features() {
  TreeFeatures features;
  for (const BuiltNode& b : retained_tree.nodes) {
    features.hover_group = features.hover_group || b.element().visual.hover_group;
    features.cached_root = features.cached_root || b.element().visual.cached_root;
  }
  tree_features = features;
}

}  // namespace kivra::runtime
