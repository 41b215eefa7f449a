// The tables the commit keeps by key path and id, brought down to what the new list still uses.

#include <algorithm>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime {

void CommitSteps::trim_key_ids(RuntimeCore& rt) {
  // Every key path ever built would stay otherwise (each row a scrolled list ever showed); a path
  // whose node went keeps its id only while motion or scroll state is held under it, so that a
  // node coming back finds its state. Cheap to skip while nothing can have gone.
  if (rt.arena_.path_ids.size() <= rt.arena_.id_index.size()) return;
  std::erase_if(rt.arena_.path_ids, [&rt](const auto& entry) {
    const types::NodeId id = entry.second;
    return !rt.arena_.id_index.contains(id) && !rt.scrolling_.scrolls.contains(id) && !rt.growth_.stacks.contains(id) && !rt.growth_.grow_tracks.contains(id) &&
           !rt.motion_.reveal_states.contains(id);
  });
}

void CommitSteps::trim_paint_caches(RuntimeCore& rt) {
  cache_layer::Caches& caches = rt.paint_.paint_scratch.caches;
  if (caches.entries.empty() && caches.retained.empty()) return;
  const bool any_cached =
      rt.commit_.tree_features.cached_root ||
      std::ranges::any_of(rt.presence_.leaving_elements, [](const auto& entry) { return entry.second.visual.cached_root; });
  if (!any_cached) {
    // Nothing will open a layer again: the renderer's textures of the old ones are let go.
    caches.entries.clear();
    caches.retained.clear();
    return;
  }
  std::erase_if(caches.entries, [&rt](const auto& entry) { return !rt.motion_.scene.contains(entry.first); });
  std::erase_if(caches.retained, [&rt](const auto& entry) { return !rt.motion_.scene.contains(entry.first); });
}

}  // namespace kivra::runtime
