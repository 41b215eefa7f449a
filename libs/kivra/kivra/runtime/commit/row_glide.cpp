// Rows of a growth list that changed places with the rows around them glide from where they
// showed among the rows that stayed, instead of jumping to their new places. The jumps are the
// ones the growth commit measured for this commit; rows that came or went open and close their
// space through their own height tracks, so they add nothing here.

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime {

void CommitSteps::glide_reordered_rows(RuntimeCore& rt, const StepContext& step) {
  if (step.snap || rt.window_.reduced_motion) return;
  for (const auto& [list, stack] : rt.growth_.stacks) {
    for (const auto& [row, jump] : stack.reorder.jumps) {
      const auto at = rt.arena_.id_index.find(row);
      if (at == rt.arena_.id_index.end() || at->second >= rt.arena_.nodes.size() || at->second >= rt.commit_.retained_tree.nodes.size()) continue;
      const std::uint32_t i = at->second;
      // A row that enters now has no place it showed at; one that leaves goes where it is.
      if (rt.arena_.nodes[i].id != row || rt.arena_.nodes[i].leaving || rt.presence_.entered_now.contains(row) || rt.motion_.scene.leaving(row)) continue;
      const std::optional<std::uint32_t> slot = rt.motion_.scene.slot(row);
      if (!slot) continue;
      const el::El& e = rt.commit_.retained_tree.nodes[i].element();
      const auto timing = e.motion_timing.value_or(std::pair{0.3F, 0.0F});
      if (timing.first == 1e-6F && timing.second == 0.0F) continue;  // a node that moves at once
      const auto spring = step.transition.value_or(timing);
      const kivra_motion::scene::Rect to = rt.motion_.scene.node(*slot).frame;
      kivra_motion::scene::Rect from = to;
      from.y += jump;
      rt.motion_.scene.set_frame(row, from);
      kivra_motion::scene::LayoutAnim glide;
      glide.vertical = kivra_motion::scene::spring_spec(spring.first, spring.second);
      rt.motion_.scene.set_frame_drawn(row, to, glide, {});
    }
  }
}

}  // namespace kivra::runtime
