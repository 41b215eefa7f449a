// Each arena position's scene slot and newest track, noted by the first full listing after a commit
// or a sweep has settled the arena, so that the listing reads them by position: a listing asks
// both of every node, and a hash lookup each, on tables scattered through memory, was a quarter
// of its time. The commit that follows a listing carries the notes over to its new arena.

#include <span>
#include <utility>

#include "kivra/runtime/listing/elements_kept.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/listing/steps.hpp"

namespace kivra::runtime {

namespace {

using Record = records::Listing::ListedRecord;

// Brings old note `row`, of the node it names, up to now: its slot while no slot was given up
// since the notes were taken (`slots_held`), else while the scene still holds the node there;
// its newest track, and the looks worked out from it, while the store has linked or unlinked no
// track since (`heads_held`).
[[gnu::always_inline]] inline void bring_up(Record& row, const kivra_motion::scene::Scene& s, bool slots_held,
                                            bool heads_held) {
  if (row.slot == kivra_motion::scene::kNoSlot || !(slots_held || s.shown_in(row.slot, row.id))) {
    row.slot = s.slot(row.id).value_or(kivra_motion::scene::kNoSlot);
  }
  if (!heads_held) {
    row.head = s.store.first_track(row.id);
    row.looks = records::Listing::kListedLooksUnknown;
  }
}

}  // namespace

void RuntimeCore::index_listed_records() const {
  // A listing reads the notes: the next commit carries them over.
  listing_.listed_read = true;
  if (listing_.listed_arena == arena_.arena_generation && listing_.listed_records.size() == arena_.nodes.size()) return;
  // A node the last notes named keeps its records, brought up to now. A commit or sweep moves a
  // kept node by a few places at a time, past the nodes that came or went in front of it, so the
  // old notes are searched by id near where the last kept node stood. Only the other nodes are
  // looked up by id.
  const kivra_motion::scene::Scene& s = motion_.scene;
  const bool heads_held = listing_.listed_links == s.store.links();
  const bool slots_held = listing_.listed_vacated == s.vacated();
  // The old notes go to the facts' spare list, whose room the next noting takes back.
  std::vector<records::Listing::ListedRecord> spare;
  std::vector<records::Listing::ListedRecord>& before = listing_.listed_facts ? listing_.listed_facts->spare_records : spare;
  before.swap(listing_.listed_records);
  listing_.listed_records.clear();
  listing_.listed_records.reserve(arena_.nodes.size());
  const std::span<const records::Listing::ListedRecord> old(before);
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
  for (std::size_t i = 0; i < arena_.nodes.size(); ++i) {
    const types::NodeId id = arena_.nodes[i].id;
    std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) + shift;
    if (at < 0 || static_cast<std::size_t>(at) >= old.size() || old[static_cast<std::size_t>(at)].id != id) at = find(id, at);
    if (at >= 0) {
      shift = at - static_cast<std::ptrdiff_t>(i);
      records::Listing::ListedRecord row = old[static_cast<std::size_t>(at)];
      bring_up(row, s, slots_held, heads_held);
      listing_.listed_records.push_back(row);
    } else {
      listing_.listed_records.push_back(
          records::Listing::ListedRecord{id, s.slot(id).value_or(kivra_motion::scene::kNoSlot), s.store.first_track(id), listing_.kListedLooksUnknown});
    }
  }
  before.clear();
  listing_.listed_arena = arena_.arena_generation;
  listing_.listed_links = s.store.links();
  listing_.listed_vacated = s.vacated();
  listing_.listed_scene_size = s.size();
}

void ListingSteps::carry_listed_records(RuntimeCore& rt, std::span<const memo_reuse::CleanApplySpan> clean) {
  // Only notes a listing read for the arena this commit started from are carried: a window
  // nobody lists pays nothing, and one listed once stops paying after the commit that follows.
  if (!rt.listing_.listed_read || rt.listing_.listed_records.empty() || rt.listing_.listed_arena + 1 != rt.arena_.arena_generation) return;
  rt.listing_.listed_read = false;
  const kivra_motion::scene::Scene& s = rt.motion_.scene;
  const bool heads_held = rt.listing_.listed_links == s.store.links();
  const bool slots_held = rt.listing_.listed_vacated == s.vacated();
  // Where every node stayed in its place, the notes stand where they are: the nodes of the clean
  // runs in their places are the old ones, and only the ids between them are compared.
  const std::size_t count = rt.arena_.nodes.size();
  bool in_place = count == rt.listing_.listed_records.size();
  const auto same_ids = [&rt](std::size_t from, std::size_t to) {
    const records::Listing::ListedRecord* const row = rt.listing_.listed_records.data();
    const types::Node* const node = rt.arena_.nodes.data();
    for (std::size_t i = from; i < to; ++i) {
      if (row[i].id != node[i].id) return false;
    }
    return true;
  };
  std::size_t at = 0;
  for (const memo_reuse::CleanApplySpan& span : clean) {
    if (!in_place) break;
    if (span.new_start != span.old_start || span.new_start < at || span.new_start + span.count > count) continue;
    in_place = same_ids(at, span.new_start);
    at = span.new_start + span.count;
  }
  in_place = in_place && same_ids(at, count);
  if (!in_place) {
    // Nodes came, went or moved: the notes are taken as a listing takes them, here rather than
    // by the next listing.
    rt.index_listed_records();
    rt.listing_.listed_read = false;
    return;
  }
  // The slots and heads are brought up unless no slot was given up, no node came into the
  // scene and no track was linked or unlinked since the notes were taken.
  if (!heads_held || !slots_held || rt.listing_.listed_scene_size != s.size()) {
    for (records::Listing::ListedRecord& row : rt.listing_.listed_records) bring_up(row, s, slots_held, heads_held);
  }
  rt.listing_.listed_arena = rt.arena_.arena_generation;
  rt.listing_.listed_links = s.store.links();
  rt.listing_.listed_vacated = s.vacated();
  rt.listing_.listed_scene_size = s.size();
}

}  // namespace kivra::runtime
