// Leaving nodes: whether a node exits, and the element it is drawn from while it leaves. Every
// phase after the commit asks, so the answers live with the nodes, below the phases.

#include <algorithm>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

bool NodeSteps::is_exiting(const RuntimeCore& rt, std::uint32_t node) {
  static_cast<void>(rt.arena_.nodes.at(node));
  if (rt.paint_.exit_mask.current(rt.arena_.commit_count, rt.arena_.nodes.size())) return (rt.paint_.exit_mask.mask[node] & 1U) != 0;
  for (std::uint32_t at = node;;) {
    const types::Node& n = rt.arena_.nodes[at];
    if (rt.motion_.scene.leaving(n.id)) return true;
    if (!n.parented()) return false;
    at = n.parent;
  }
}

const el::El* NodeSteps::painted_element(const RuntimeCore& rt, std::uint32_t node) {
  if (node >= rt.arena_.nodes.size()) return nullptr;
  if (!rt.arena_.nodes[node].leaving) return node < rt.commit_.retained_tree.nodes.size() ? &rt.commit_.retained_tree.nodes[node].element() : nullptr;
  const auto kept = std::ranges::find(rt.presence_.leaving_elements, rt.arena_.nodes[node].id, &std::pair<types::NodeId, el::El>::first);
  return kept != rt.presence_.leaving_elements.end() ? &kept->second : nullptr;
}

}  // namespace kivra::runtime
