#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// The retained node arena and the indexes over it.
struct Arena {
  // --- Node arena and indexes.
  std::vector<types::Node> nodes;
  std::vector<Rect> boxes;
  std::vector<types::Inh> inherited;
  types::PathIds path_ids;
  std::uint64_t next_id = 1;
  std::unordered_map<types::NodeId, std::uint32_t, kivra_motion::props::NodeIdHash> id_index;
  std::uint64_t commit_count = 0;
  std::uint64_t arena_generation = 0;
  // The keyed lookups' index of this arena, refilled when a caller announces enough lookups.
  key_index::KeyIndex keys;
};

}  // namespace kivra::runtime::records
