#pragma once
// The nodes of the previous build found by id, as a commit pairs its new nodes with them.

#include <cstddef>
#include <optional>
#include <span>
#include <unordered_map>

#include "kivra/runtime/nodes/types.hpp"
#include "kivra_motion/scene.hpp"

namespace kivra::runtime::last_build {

// The previous build's nodes by id, for one commit. An unchanged tree keeps its order, so the
// cursor answers almost every question; the table is built only once the order changed.
class LastBuild {
 public:
  std::optional<std::size_t> find(std::span<const types::Node> previous, std::size_t count, types::NodeId id);
  // The caller skipped previous nodes up to `next` (a span paired as a whole): the cursor expects
  // the node after them.
  void follow(std::size_t next) { cursor_ = next; }
  bool table_built() const { return built_; }

 private:
  std::size_t cursor_ = 0;
  bool built_ = false;
  // Misses answered by a walk of the previous nodes; past a few, the table pays for itself.
  std::size_t walks_ = 0;
  std::unordered_map<types::NodeId, std::size_t, kivra_motion::props::NodeIdHash> table_;
};

}  // namespace kivra::runtime::last_build
