// Each arena position's scene slot and newest track, noted by the first full listing after a commit
// or a sweep has settled the arena, so that the listing reads them by position: a listing asks
// both of every node, and a hash lookup each, on tables scattered through memory, was a quarter
// of its time.

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

void RuntimeCore::index_listed_records() const {
  if (listed_arena == arena_generation && listed_records.size() == nodes.size()) return;
  listed_arena = arena_generation;
  listed_records.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const types::NodeId id = nodes[i].id;
    listed_records[i] = {id, scene.slot(id).value_or(kivra_motion::scene::kNoSlot), scene.store.first_track(id)};
  }
  listed_links = scene.store.links();
}

}  // namespace kivra::runtime
