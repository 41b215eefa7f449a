#pragma once
// Identity by path: every node's path is its ancestors' segments and its own joined by "/", and a
// node that stays under the same path keeps its `NodeId` from turn to turn. An unchanged tree is
// matched in order at a cursor over the previous list, without a table lookup; moved and new
// paths fall back to the path and id tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivra/runtime/nodes/types.hpp"

namespace kivra::runtime::flatten {

// The path of a child: with an empty parent path the key itself or "#" and the index, else the
// parent path, "/" and the same segment.
std::string node_path(std::string_view parent, const std::optional<std::string>& key, std::size_t index);
// True without a scope; else whether one of the path's segments is the scope, byte for byte.
bool in_scope(std::string_view path, std::optional<std::string_view> scope);

// What one flattening run borrows from the runtime.
struct FlattenCtx {
  std::vector<types::Node>* old_nodes = nullptr;  // the previous list; path strings are taken out
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // (old position, new position)
  const std::unordered_map<types::NodeId, std::uint32_t, kivra_motion::props::NodeIdHash>* id_index = nullptr;
  types::PathIds* key_ids = nullptr;
  std::uint64_t* next_id = nullptr;
  std::size_t matchable = 0;  // old positions at or past this are never matched
  std::size_t cursor = 0;
  bool old_usable = true;  // clear: the old list is left as it was and ids come from `key_ids`
};

// What a node whose path was taken keeps in its place: one empty string shared by all of them,
// so that taking a path allocates nothing.
const Rc<const std::string>& empty_path();
// The string `empty_path()` points to.
extern const std::string empty_path_text;
// Whether the node's path was taken from it (or never given): a taken path is `empty_path()`
// itself, so the test reads no string.
inline bool path_taken(const types::Node& node) { return !node.path || node.path.get() == &empty_path_text; }

// Whether an old node may hand its path and identity to a new node of the same path: never a
// leaving node, one that edits text, or one whose focus returns somewhere.
bool takeable(const types::Node& old);

// The identity of the node at `position` under `path`: the path string (taken from the matched
// old node, else a fresh copy) and its id.
std::pair<Rc<const std::string>, types::NodeId> assign_identity(const std::string& path, std::uint32_t position,
                                                                 FlattenCtx& ctx);

}  // namespace kivra::runtime::flatten
