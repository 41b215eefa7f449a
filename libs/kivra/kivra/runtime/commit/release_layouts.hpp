#pragma once
// Before a new node list replaces the old one, the old nodes let go of their laid-out texts, so
// that the text system may lay an unchanged text out again in place, and the layouts of edited
// texts are marked superseded, so that the end of the commit drops them.

#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivra/runtime/nodes/memo_reuse.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime::text_layout {

// One side of a commit: the nodes (their ids) and what was built for them (their texts).
struct KeptTexts {
  std::span<const types::Node> nodes;
  std::span<const BuiltNode> built;
};

using NewPositions = std::unordered_map<types::NodeId, std::uint32_t, kivra_motion::props::NodeIdHash>;

// Whether `after` is an edit of `before` rather than another text: their common prefix and
// suffix together keep at least half of the longer one.
bool supersedes(std::string_view before, std::string_view after);

// Releases the old nodes' layouts: those of reused spans wholesale, the others when their id is
// in the new list, marking an edited text's hash superseded in the text system.
void release_kept_layouts(std::vector<text::SharedLayout>& old_layouts, KeptTexts old_side, KeptTexts new_side,
                          const NewPositions& new_positions, std::span<const memo_reuse::ReusedSpan> spans,
                          text::TextSystem& text, std::vector<std::pair<std::uint64_t, std::uint64_t>>& scratch);

}  // namespace kivra::runtime::text_layout
