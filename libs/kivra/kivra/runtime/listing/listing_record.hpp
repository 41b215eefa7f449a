#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// The element listing's notes, kept between listings.
struct Listing {
  // --- The listing's index (listing_index.cpp): each arena position's scene slot and newest
  // track, noted by the first full listing after a commit or sweep, or carried over by the commit
  // that follows a listing (a commit that nobody lists pays nothing for it), so that the listing
  // reads them by position instead of hashing ids.
  // A note answers only while it names the node at its position, its slot still holds that node
  // and the store has linked or unlinked no track since; otherwise the ids are looked up.
  // A note also keeps the look bits of the node's tracks, worked out from its head by the first
  // listing that reads them (`kListedLooksUnknown` until then), so that a note carried over
  // carries them too.
  static constexpr std::uint8_t kListedLooksUnknown = 0x80;
  struct ListedRecord {
    types::NodeId id;
    std::uint32_t slot = kivra_motion::scene::kNoSlot;
    std::uint32_t head = kivra_motion::store::kNone;
    std::uint8_t looks = kListedLooksUnknown;
  };
  mutable std::vector<ListedRecord> listed_records;
  mutable std::uint64_t listed_links = 0;  // the store's link count when the notes were taken
  mutable std::uint64_t listed_arena = 0;  // the arena generation the notes were taken for

  // The scene's count of slots given up when the notes were taken: while it stays the same, every
  // slot noted still holds its node.
  mutable std::uint64_t listed_vacated = 0;
  // And its size then: while neither moves, no node came into the scene either.
  mutable std::size_t listed_scene_size = 0;
  // Whether a listing read the notes since the last commit carried them over.
  mutable bool listed_read = false;

  // --- The kept listing (elements_kept.cpp). `listed_facts` holds, by arena position, what the
  // listing reads of each node's element, noted by the first full listing after a commit or sweep
  // (a commit that nobody lists pays nothing for it); `listing_keep` the last
  // listing and the stamp of what it was made from, so that a window unchanged since answers a
  // listing that shares it. Commits, frame steps, paints, input and the scene's and store's
  // changes move the stamp; code that edits the tables the listing reads outside those calls
  // `mark_listing_stale`. Nothing listed inside a frame step is kept (`ListingHold`).
  struct ListedFacts;
  struct ListingKeep;
  mutable std::shared_ptr<ListedFacts> listed_facts;
  mutable std::shared_ptr<ListingKeep> listing_keep;
  std::uint64_t listing_generation = 0;
  // The generation as the last frame step left it: while it stays, no input came since.
  std::uint64_t stepped_generation = 0;
  std::uint32_t listing_holds = 0;

  void mark_stale() { ++listing_generation; }
};

}  // namespace kivra::runtime::records
