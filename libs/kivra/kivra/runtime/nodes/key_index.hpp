#pragma once
// Keyed lookups in a node arena. A query names a node by its key, optionally scoped by the keyed
// segments above it ("list/title"); the first node in arena order that answers wins. The index
// turns each lookup into a few hash probes and a short chain walk, and `scan_first` gives the same
// answer without one. The index only pays for itself over many lookups, so `prepare` fills it
// only when it will.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/runtime/nodes/types.hpp"

namespace kivra::runtime::key_index {

// One state of an arena: its generation, its node count and where its nodes are stored.
struct ArenaIdentity {
  std::uint64_t generation = 0;
  std::size_t count = 0;
  const void* storage = nullptr;
  friend bool operator==(const ArenaIdentity&, const ArenaIdentity&) = default;
};

// A map from a key's hash to a position: open addressing over one array, so that a refill
// reuses the array rather than freeing and allocating a node per key. Hash 0 marks a free slot;
// the index never produces it.
class HeadMap {
 public:
  // Empties the map and keeps its capacity.
  void clear();
  const std::uint32_t* find(std::uint64_t hash) const;
  // The value under `hash`, inserted as `value` when absent; the flag says whether it was.
  std::pair<std::uint32_t*, bool> try_emplace(std::uint64_t hash, std::uint32_t value);
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t value = 0;
  };
  void grow();
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// Callers make up to this many lookups on an arena without an index by scanning.
inline constexpr std::size_t scan_lookups = 8;

struct KeyIndex {
  bool built = false;
  ArenaIdentity built_for;
  std::optional<ArenaIdentity> last_announced;
  std::vector<std::uint32_t> next_with_key;
  struct Link {
    std::uint32_t node = types::none_position;
    std::uint32_t next = types::none_position;
  };
  std::vector<Link> mark_links;
  HeadMap key_heads;
  HeadMap mark_heads;

  // A new index filled for `nodes`; `built` stays false, it is usable all the same.
  static std::unique_ptr<KeyIndex> of(std::span<const types::Node> nodes);
  // Fills the index for the announced arena when it is stale and either more than eight lookups
  // follow or the same arena was announced last time.
  void prepare(std::span<const types::Node> nodes, std::uint64_t generation, std::size_t lookups);
  // Whether the index describes this arena; callers scan when it does not.
  bool valid_for(std::span<const types::Node> nodes, std::uint64_t generation) const {
    return built && built_for == ArenaIdentity{generation, nodes.size(), nodes.data()};
  }
  // The lowest position of a node that answers to `query`.
  std::optional<std::uint32_t> first(std::span<const types::Node> nodes, std::string_view query) const;
  // Ascending, without repeats: the nodes with a mark named `name` or one of its suffixes. A
  // candidate list: callers check each node.
  std::vector<std::uint32_t> marked(std::string_view name) const;

  void build(std::span<const types::Node> nodes);
};

// Whether the node has a key and `query` selects it by that key and its path.
bool answers(const types::Node& node, std::string_view query);
// The answer of `KeyIndex::first` without an index.
std::optional<std::uint32_t> scan_first(std::span<const types::Node> nodes, std::string_view query);
// Whether a node has a named mark that `name` or one of its suffixes names; the full check that
// `marked`'s candidates and a scan without an index apply.
bool has_mark(const types::Node& node, std::string_view name);
// Two paths are the same keyed path when their segments, index segments ("#2") left out, match.
bool keyed_path_equal(std::string_view a, std::string_view b);

}  // namespace kivra::runtime::key_index

namespace kivra::runtime::reveal {

// The key that reveals `row` of the list at `list_path`: the path's keyed segments (those not
// starting with "#"), "/" and the row key; the row key alone when no segment is keyed.
std::string list_row_key(std::string_view list_path, std::string_view row);

}  // namespace kivra::runtime::reveal
