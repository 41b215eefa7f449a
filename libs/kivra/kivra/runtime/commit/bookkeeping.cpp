// The tables the commit keeps by key path and id, brought down to what the new list still uses.

#include <algorithm>

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

void RuntimeCore::trim_key_ids() {
  // Every key path ever built would stay otherwise (each row a scrolled list ever showed); a path
  // whose node went keeps its id only while motion or scroll state is held under it, so that a
  // node coming back finds its state. Cheap to skip while nothing can have gone.
  if (arena_.path_ids.size() <= arena_.id_index.size()) return;
  std::erase_if(arena_.path_ids, [this](const auto& entry) {
    const types::NodeId id = entry.second;
    return !arena_.id_index.contains(id) && !scrolling_.scrolls.contains(id) && !growth_.stacks.contains(id) && !growth_.grow_tracks.contains(id) &&
           !motion_.reveal_states.contains(id);
  });
}

void RuntimeCore::trim_paint_caches() {
  cache_layer::Caches& caches = paint_.paint_scratch.caches;
  if (caches.entries.empty() && caches.retained.empty()) return;
  const bool any_cached =
      commit_.tree_features.cached_root ||
      std::ranges::any_of(presence_.leaving_elements, [](const auto& entry) { return entry.second.visual.cached_root; });
  if (!any_cached) {
    // Nothing will open a layer again: the renderer's textures of the old ones are let go.
    caches.entries.clear();
    caches.retained.clear();
    return;
  }
  std::erase_if(caches.entries, [this](const auto& entry) { return !motion_.scene.contains(entry.first); });
  std::erase_if(caches.retained, [this](const auto& entry) { return !motion_.scene.contains(entry.first); });
}

}  // namespace kivra::runtime
