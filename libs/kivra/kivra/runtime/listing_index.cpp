// Each arena position's scene slot and newest track, noted once a commit or a sweep has settled the
// arena, so that the element listing reads them by position: a listing asks both of every node, and
// a hash lookup each, on tables scattered through memory, was a quarter of its time.

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

void RuntimeCore::index_listed_records() {
  listed_records.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const types::NodeId id = nodes[i].id;
    listed_records[i] = {id, scene.slot(id).value_or(kivra_motion::scene::kNoSlot), scene.store.first_track(id)};
  }
  listed_links = scene.store.links();
  note_listed_facts();
}

kivra_motion::scene::Scene::Shown RuntimeCore::listed_shown(std::uint32_t p) const {
  const types::NodeId id = nodes[p].id;
  if (p < listed_records.size() && listed_records[p].id == id) {
    if (const auto shown = scene.shown_in(listed_records[p].slot, id)) return *shown;
  }
  return scene.shown(id);
}

std::uint32_t RuntimeCore::listed_head(std::uint32_t p) const {
  const types::NodeId id = nodes[p].id;
  if (p < listed_records.size() && listed_records[p].id == id && listed_links == scene.store.links()) {
    return listed_records[p].head;
  }
  return scene.store.first_track(id);
}

}  // namespace kivra::runtime
