// Content slides across a commit: when a row of a growth list changes height, the content inside
// it is laid out at its new place at once (a row whose content sits at its bottom moves it by the
// whole growth). The row's list keeps that content where it showed and lets it slide there with
// the row's growth, instead of jumping.

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime {
namespace {

// Moves within a 64th of a point are layout's rounding, not a jump worth sliding.
constexpr float kSlideMove = 1.0F / 64.0F;

}  // namespace

void CommitSteps::note_content_slide(RuntimeCore& rt, std::uint32_t i, float shown_y, const kivra_motion::scene::Rect& frame) {
  const types::Node& node = rt.arena_.nodes[i];
  // Only a row's first child stands for the row's content; the row is a direct row of a list.
  if (!node.parented() || node.parent + 1 != i) return;
  const types::Node& row = rt.arena_.nodes[node.parent];
  if (!row.parented() || row.parent >= node.parent) return;
  const types::Node& list = rt.arena_.nodes[row.parent];
  if (!list.cold || !list.cold->growth) return;
  const float delta = shown_y - frame.y;
  if (!(std::fabs(delta) > kSlideMove)) return;
  rt.motion_.slide_handoffs.push_back(records::Motion::SlideHandoff{i, row.id, list.id, delta, frame});
}

void CommitSteps::follow_content_slides(RuntimeCore& rt) {
  for (const records::Motion::SlideHandoff& h : rt.motion_.slide_handoffs) {
    if (h.node >= rt.arena_.nodes.size()) continue;
    const auto stack = rt.growth_.stacks.find(h.list);
    if (stack == rt.growth_.stacks.end() || std::ranges::find(stack->second.rows, h.row.value) == stack->second.rows.end()) continue;
    const auto track = rt.growth_.row_tracks.find(h.row.value);
    if (track == rt.growth_.row_tracks.end()) continue;
    // The row is both the owner and the content: its children move together.
    if (stack->second.slides.follow(h.row.value, h.row.value, track->second, h.delta) != 0.0F) continue;
    // The slide shows the way there; a layout move in the scene as well would carry it twice.
    rt.motion_.scene.set_frame_drawn(rt.arena_.nodes[h.node].id, h.frame, kivra_motion::scene::LayoutAnim::instant(), {});
    stack->second.moving = true;
  }
  rt.motion_.slide_handoffs.clear();
}

}  // namespace kivra::runtime
