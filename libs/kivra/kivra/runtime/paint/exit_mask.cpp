// The exit mask: the build of the frame pass and the hover delay filter of hit testing. Its
// reader, `NodeSteps::is_exiting`, lives with the nodes (nodes/leaving.cpp).

#include "kivra/runtime/paint/exit_mask.hpp"

#include <algorithm>
#include <cmath>

#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

void RuntimeCore::build_exit_mask() {
  exit_mask::ExitMask& kept = paint_.exit_mask;
  if (kept.none_exiting && kept.generation == arena_.commit_count && kept.mask.size() == arena_.nodes.size() &&
      kept.arena == arena_.arena_generation && kept.departures == motion_.scene.departures() && kept.vacated == motion_.scene.vacated()) {
    kept.valid = true;
    return;
  }
  // Every node that begins leaving counts a departure: while none exited at the last mask and none
  // began since, none exits now, whatever the commit changed, and the mask is all clear.
  if (kept.none_exiting && kept.departures == motion_.scene.departures()) {
    kept.mask.assign(arena_.nodes.size(), 0);
    kept.valid = true;
    kept.generation = arena_.commit_count;
    kept.arena = arena_.arena_generation;
    kept.vacated = motion_.scene.vacated();
    return;
  }
  // Questions asked while the mask is built walk.
  std::vector<std::uint8_t> mask = std::move(paint_.exit_mask.mask);
  paint_.exit_mask.valid = false;
  paint_.exit_mask.mask.clear();
  mask.clear();
  mask.reserve(arena_.nodes.size());
  for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
    const types::Node& n = arena_.nodes[i];
    bool exiting = false;
    if (n.parented() && n.parent < i) {
      exiting = (mask[n.parent] & 1U) != 0;
    } else if (n.parented()) {
      exiting = NodeSteps::is_exiting(*this, n.parent);
    }
    if (!exiting) exiting = motion_.scene.leaving(n.id);
    mask.push_back(exiting ? 1 : 0);
  }
  kept.none_exiting = std::ranges::none_of(mask, [](std::uint8_t m) { return m != 0; });
  kept.mask = std::move(mask);
  kept.valid = true;
  kept.generation = arena_.commit_count;
  kept.arena = arena_.arena_generation;
  kept.departures = motion_.scene.departures();
  kept.vacated = motion_.scene.vacated();
}

void PaintSteps::hover_delay_filter(const RuntimeCore& rt, std::span<const std::string> paths, std::vector<std::string>& out) {
  const auto chain_in_scene = [&](std::uint32_t at) {
    for (;;) {
      const types::Node& n = rt.arena_.nodes[at];
      if (!rt.motion_.scene.contains(n.id)) return false;
      if (!n.parented()) return true;
      at = n.parent;
    }
  };
  for (const std::string& path : paths) {
    for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
      const types::Node& n = rt.arena_.nodes[i];
      if (!n.path || *n.path != path) continue;
      if (NodeSteps::is_exiting(rt, i) || !chain_in_scene(i)) continue;
      // The first node that is really there decides; a NaN delay counts as a delay.
      const el::handler_set::Handlers* handlers = n.cold ? n.cold->handlers.get() : nullptr;
      const el::handler_set::RareHandlers* rare = handlers ? handlers->rare.get() : nullptr;
      const float in = rare ? rare->hover_in_delay : 0.0F;
      const float out_delay = rare ? rare->hover_out_delay : 0.0F;
      if (in != 0.0F || out_delay != 0.0F || std::isnan(in) || std::isnan(out_delay)) out.push_back(path);
      break;
    }
  }
}

}  // namespace kivra::runtime
