#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's listing/ room, over the runtime they are handed.
struct ListingSteps {
  // --- The element listing, the bare leaves and the motion queries of tooling and paint.
  // One entry per node the scene presents, in arena order; `element_info` gives node p's.
  static elements::ListedElement element_info(const RuntimeCore& rt, std::uint32_t p, const types::Node& node);
  // The paths of leaves that neither draw, show text nor take input.
  static std::unordered_set<std::string> bare_leaf_paths(const RuntimeCore& rt);
  // Whether the node at `path` lies in a row the text selection holds: traces pass over its empty
  // boxes.
  static bool held_by_selection_row(const RuntimeCore& rt, std::string_view path);

  // --- The listing's index (listing_index.cpp): each arena position's scene slot and newest
  // track, noted by the first full listing after a commit or sweep, or carried over by the commit
  // that follows a listing (a commit that nobody lists pays nothing for it), so that the listing
  // reads them by position instead of hashing ids.
  // A note answers only while it names the node at its position, its slot still holds that node
  // and the store has linked or unlinked no track since; otherwise the ids are looked up.
  // A note also keeps the look bits of the node's tracks, worked out from its head by the first
  // listing that reads them (`kListedLooksUnknown` until then), so that a note carried over
  // carries them too.
  // Carries the notes over from the arena the commit under way started from to the arena it
  // leaves, for a window listed since the last commit: while every node stayed in its place the
  // notes stand where they are (the ids outside the clean runs compared), else they are taken
  // as a listing takes them. Called once the commit has numbered the new arena.
  static void carry_listed_records(RuntimeCore& rt, std::span<const memo_reuse::CleanApplySpan> clean);
};

}  // namespace kivra::runtime
