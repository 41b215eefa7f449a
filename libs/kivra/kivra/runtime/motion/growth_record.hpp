#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// The growth tracks of growth elements and growth lists, and the fold holds of their rows.
struct Growth {
  // --- Motion beside the scene. The growth track of every element with a growth spec, stepped in
  // whole steps of 1/240 s with the remainder carried to the next frame.
  motion::FoldTracks grow_tracks;
  double grow_carry = 0.0;
  // The record of each row stack, kept beside its growth track.
  std::unordered_map<types::NodeId, types::Stack, kivra_motion::props::NodeIdHash> stacks;

  // --- Growth lists: the rows of each stack above grow on tracks of their own, by row node id;
  // the seconds the 1/240 s row steps have not used yet; and the string under which sticky keeps
  // ride a row.
  std::unordered_map<std::uint64_t, growth::GrowTrack> row_tracks;
  float growth_remainder = 0.0F;
  std::unordered_map<std::uint64_t, std::string> riding;

  // The growth commit's working lists, kept from commit to commit so that a scroll that only
  // moves rows through a list allocates nothing for the rows that stay.
  struct GrowthScratch {
    std::vector<std::uint64_t> tracked;  // every stack's rows this commit; sorted where searched
    std::vector<std::uint64_t> ids;      // becomes the stack's row list; takes the old one's storage
    std::vector<std::uint64_t> sorted;   // a sorted copy of row ids, searched
    std::vector<float> old_tops;         // per row listed at the last commit: its top then (NaN: none)
    std::vector<float> old_heights;      // and its laid-out height then
    // The rows laid out now with their tops and heights, gathered to be sorted by id when they came
    // out of id order.
    struct Laid {
      std::uint64_t row;
      float top;
      float height;
    };
    std::vector<Laid> laid;
    std::vector<const growth::GrowTrack*> tracks;  // the tracks of `tracked`, in its first order
    std::vector<std::uint64_t> dropped;            // rows a record lets go of
    std::vector<std::uint64_t> last_tracked;       // `tracked` of the last commit, sorted
  } growth_scratch;

  // --- Rows that shrink and rows that lift while their stack commits. Rows whose shrink is hidden
  // above their stack while their bottom stays, by row id, with the row's key path; the rows of the
  // stack being committed that lift or hide, for the steps after the fold hold.
  std::unordered_map<std::uint64_t, std::string> hidden_above;
  struct FoldNotes {
    struct Lifted {
      std::uint32_t row = 0;  // node position
      float excess = 0.0F;    // how far the laid-out height passed the held one
    };
    std::vector<Lifted> lifted;
    std::vector<std::pair<std::uint32_t, float>> hidden;  // (node position, height hidden above)
    std::vector<std::uint64_t> moved;                      // rows whose track heads for a new height
  } fold_notes;

  // The scroll holds of rows that grow or fold above the row kept in place, and the names of the
  // growth tracks they follow, by the row's node id (the row's key path).
  std::vector<motion::FoldHold> fold_holds;
  motion::TrackNames growth_names;
};

}  // namespace kivra::runtime::records
