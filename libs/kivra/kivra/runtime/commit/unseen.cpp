#include "kivra/runtime/commit/unseen.hpp"

#include <algorithm>

namespace kivra::runtime::motion {

namespace {

constexpr float kSeenMargin = 32.0F;

types::Rect intersect(const types::Rect& a, const types::Rect& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

bool meets(const types::Rect& box, const types::Rect& clip) {
  return box.x0 - kSeenMargin < clip.x1 && box.x1 + kSeenMargin > clip.x0 && box.y0 - kSeenMargin < clip.y1 &&
         box.y1 + kSeenMargin > clip.y0;
}

}  // namespace

void unseen_presence(const UnseenInput& in, std::vector<std::uint8_t>& unseen) {
  unseen.clear();
  if (in.old_index == nullptr || in.old_drawn.size() < in.old_nodes.size()) return;
  const bool all_drawn = std::ranges::all_of(in.old_drawn.first(in.old_nodes.size()), [](std::uint8_t d) { return d != 0; });
  if (all_drawn) return;
  const auto n = static_cast<std::uint32_t>(in.new_nodes.size());
  auto had_old = [&](std::uint32_t i) {
    const auto at = in.old_index->find(in.new_nodes[i].id);
    return at != in.old_index->end() && at->second < in.old_nodes.size() &&
           in.old_nodes[at->second].id == in.new_nodes[i].id;
  };
  // Nothing to decide when every node the last paint left out is unchanged in this commit.
  std::unordered_map<types::NodeId, std::uint32_t, kivra_motion::props::NodeIdHash> new_at;
  bool all_clean = true;
  for (std::size_t i = 0; i < in.old_nodes.size() && all_clean; ++i) {
    if (in.old_drawn[i] != 0) continue;
    if (new_at.empty()) {
      for (std::uint32_t k = 0; k < n; ++k) new_at.emplace(in.new_nodes[k].id, k);
    }
    const auto at = new_at.find(in.old_nodes[i].id);
    all_clean = at != new_at.end() && memo_reuse::is_in_clean_spans(in.clean, at->second);
  }
  if (all_clean) return;
  // Clips in tree order, then whether each node (or something below it) can be seen.
  std::vector<types::Rect> clips(n);
  std::vector<std::uint8_t> seen(n, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    const types::Node& node = in.new_nodes[i];
    if (!node.parented() || node.parent >= i) {
      clips[i] = in.viewport;
      continue;
    }
    const std::uint32_t p = node.parent;
    const bool clips_kids = p < in.new_clips.size() && in.new_clips[p] != 0;
    clips[i] = clips_kids ? intersect(clips[p], in.new_nodes[p].box) : clips[p];
  }
  for (std::uint32_t i = n; i-- > 0;) {
    if (meets(in.new_nodes[i].box, clips[i])) seen[i] = 1;
    const types::Node& node = in.new_nodes[i];
    if (seen[i] != 0 && node.parented() && node.parent < i) seen[node.parent] = 1;
  }
  unseen.assign(n, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    const types::Node& node = in.new_nodes[i];
    const bool parent_existed = node.parented() && node.parent < i && had_old(node.parent);
    if (seen[i] == 0 && parent_existed && !had_old(i)) unseen[i] = 1;
  }
}

}  // namespace kivra::runtime::motion
