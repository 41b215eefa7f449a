// Each arena position's scene slot and newest track, noted by the first full listing after a commit
// or a sweep has settled the arena, so that the listing reads them by position: a listing asks
// both of every node, and a hash lookup each, on tables scattered through memory, was a quarter
// of its time.

#include <span>
#include <utility>

#include "kivra/runtime/elements_kept.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

void RuntimeCore::index_listed_records() const {
  if (listed_arena == arena_generation && listed_records.size() == nodes.size()) return;
  // A node the last notes named keeps its records: its slot while the scene still holds it there,
  // its newest track while the store has linked or unlinked no track since. A commit or sweep
  // moves a kept node by a few places at a time, past the nodes that came or went in front of it,
  // so the old notes are searched by id near where the last kept node stood. Only the other nodes
  // are looked up by id.
  const kivra_motion::scene::Scene& s = scene;
  const bool heads_held = listed_links == s.store.links();
  // The old notes go to the facts' spare list, whose room the next noting takes back.
  std::vector<ListedRecord> spare;
  std::vector<ListedRecord>& before = listed_facts ? listed_facts->spare_records : spare;
  before.swap(listed_records);
  listed_records.clear();
  listed_records.reserve(nodes.size());
  const std::span<const ListedRecord> old(before);
  // The old record of node `id`, looked for where the last kept node's shift puts it, then a few
  // places either side.
  const auto find = [&](types::NodeId id, std::ptrdiff_t guess) -> std::ptrdiff_t {
    constexpr std::ptrdiff_t kNear = 4;
    const auto size = static_cast<std::ptrdiff_t>(old.size());
    for (std::ptrdiff_t d = 1; d <= kNear; ++d) {
      if (guess + d >= 0 && guess + d < size && old[static_cast<std::size_t>(guess + d)].id == id) return guess + d;
      if (guess - d >= 0 && guess - d < size && old[static_cast<std::size_t>(guess - d)].id == id) return guess - d;
    }
    return -1;
  };
  std::ptrdiff_t shift = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const types::NodeId id = nodes[i].id;
    std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) + shift;
    if (at < 0 || static_cast<std::size_t>(at) >= old.size() || old[static_cast<std::size_t>(at)].id != id) at = find(id, at);
    ListedRecord row{id};
    if (at >= 0) {
      const ListedRecord& was = old[static_cast<std::size_t>(at)];
      shift = at - static_cast<std::ptrdiff_t>(i);
      row.slot = s.shown_in(was.slot, id) ? was.slot : s.slot(id).value_or(kivra_motion::scene::kNoSlot);
      row.head = heads_held ? was.head : s.store.first_track(id);
    } else {
      row.slot = s.slot(id).value_or(kivra_motion::scene::kNoSlot);
      row.head = s.store.first_track(id);
    }
    listed_records.push_back(row);
  }
  before.clear();
  listed_arena = arena_generation;
  listed_links = s.store.links();
}

}  // namespace kivra::runtime
