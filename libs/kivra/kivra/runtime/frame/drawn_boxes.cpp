// Drawn boxes after the last paint: bound drawn rectangles written into their sources, and the
// resting-box watch that reports a node's drawn rectangle once it moved and came to rest.

#include <cmath>

#include "kivra/el/handler_set.hpp"
#include "kivra/live/live.hpp"
#include "kivra/runtime/layout/layout_hooks.hpp"
#include "kivra/runtime/rebuild/layout_read.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {


namespace {
// An (x, y, width, height) rectangle as the box the layout reads compare.
layout_read::OptionalBox as_box(const std::optional<std::array<float, 4>>& r) {
  if (!r) return std::nullopt;
  return types::Rect{(*r)[0], (*r)[1], (*r)[0] + (*r)[2], (*r)[1] + (*r)[3]};
}
// The motion channels whose running track keeps a node and what hangs from it from resting:
// frame, travel, presence, offset, scale, press scale, scale and rotation.
constexpr std::uint16_t kMotionChannels[] = {1, 11, 10, 2, 3, 79, 89, 4};
// Frames after a scroll view moved in which every move is reported.
constexpr std::uint32_t kQuietAfter = 3;

}  // namespace

const el::handler_set::RareHandlers* rare_of(const types::Node& node) {
  if ((node.flags & types::Node::rare_handlers) == 0) return nullptr;
  return node.cold && node.cold->handlers && node.cold->handlers->rare ? node.cold->handlers->rare.get() : nullptr;
}

bool FrameSteps::publish_drawn_rects(RuntimeCore& rt) {
  if (!rt.reads_.drawn_boxes) return false;
  bool changed = false;
  const std::size_t n = std::min(rt.arena_.nodes.size(), rt.paint_.paint_scratch.screen.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    const el::handler_set::RareHandlers* rare = rare_of(rt.arena_.nodes[i]);
    if (rare == nullptr || !rare->drawn_rect || NodeSteps::is_exiting(rt, i)) continue;
    const render::Vec4& r = rt.paint_.paint_scratch.screen[i];
    changed = live::publish_rect(*rare->drawn_rect, {r[0], r[1], r[2], r[3]}) || changed;
  }
  // A hidden window still writes and notifies, but asks for no refresh of its own.
  if (!changed || !rt.window_.visible) return false;
  return rt.live_.live_refresh || (rt.live_.live_wake && rt.live_.live_wake->is_pending());
}

bool FrameSteps::watch_resting_boxes(RuntimeCore& rt) {
  if (!rt.reads_.drawn_boxes && rt.reads_.resting_boxes.empty()) return false;
  const bool quiet = rt.reads_.quiet_frames > kQuietAfter;
  std::unordered_map<std::uint64_t, records::Reads::RestingEntry> old = std::move(rt.reads_.resting_boxes);
  rt.reads_.resting_boxes = {};
  rt.reads_.resting_boxes.reserve(old.size());
  bool queued = false;
  const std::size_t n = std::min(rt.arena_.nodes.size(), rt.paint_.paint_scratch.screen.size());
  const auto in_motion = [&](std::uint32_t at) {
    const types::Node& node = rt.arena_.nodes[at];
    for (const std::uint16_t channel : kMotionChannels) {
      if (rt.motion_.scene.store.has_live_track(node.id, kivra_motion::props::PropId{channel})) return true;
    }
    if (rt.scrolling_.scrolls.empty()) return false;
    const auto st = rt.scrolling_.scrolls.find(node.id);
    return st != rt.scrolling_.scrolls.end() && (st->second.slack.amount() > 0.0F || st->second.bottom_glide);
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    const el::handler_set::RareHandlers* rare = rare_of(rt.arena_.nodes[i]);
    if (rare == nullptr || !rare->on_resting_box || NodeSteps::is_exiting(rt, i) || !rt.arena_.nodes[i].path) continue;
    const render::Vec4& screen = rt.paint_.paint_scratch.screen[i];
    if (screen[0] == 0 && screen[1] == 0 && screen[2] == 0 && screen[3] == 0) continue;
    const std::array<float, 4> drawn{screen[0], screen[1], screen[2], screen[3]};
    const std::uint64_t id = rt.arena_.nodes[i].id.value;
    const auto found = old.find(id);
    // An anchored node steps up to its anchor: it moves and zooms with what it hangs beside.
    bool moving = false;
    float k = 1.0F;
    float s = 0.0F;
    for (std::uint32_t at = i;;) {
      moving = moving || in_motion(at);
      const el::El& e = rt.commit_.retained_tree.nodes[at].element();
      if (e.rare) k *= e.rare->scale;
      s += e.visual.rotation;
      const auto up = anchor::step_up(rt, at);
      if (!up || *up >= at) break;
      at = *up;
    }
    if (moving) {
      if (found != old.end()) rt.reads_.resting_boxes.emplace(id, found->second);
      continue;
    }
    const types::Rect& b = rt.arena_.nodes[i].box;
    const std::array<float, 4> computed{s + k * b.x0, s + k * b.y0, k * b.width(), k * b.height()};
    const std::optional<std::array<float, 4>> old_drawn =
        found != old.end() ? std::optional(found->second.drawn) : std::nullopt;
    if (!layout_read::moved(as_box(old_drawn), as_box(drawn))) {
      rt.reads_.resting_boxes.emplace(id, found != old.end() ? found->second : records::Reads::RestingEntry{drawn, computed});
      continue;
    }
    bool report = !quiet;
    bool alone = false;
    if (found != old.end()) {
      const bool own = layout_read::moved(as_box(found->second.computed), as_box(computed));
      report = !(quiet && own);
      alone = !own;
    }
    rt.reads_.resting_boxes.emplace(id, records::Reads::RestingEntry{drawn, computed});
    if (!report) continue;
    // One report waits per node: a later move replaces the rectangle of the earlier one.
    std::vector<action::Queued> items = rt.frame_.actions.take();
    std::erase_if(items, [&](const action::Queued& q) {
      return q.action.kind() == action::Kind::resting_box && q.action.get<action::Kind::resting_box>().path == *rt.arena_.nodes[i].path;
    });
    rt.frame_.actions.store(std::move(items));
    rt.frame_.actions.push(action::Action::make<action::Kind::resting_box>(
        action::RestingBox{*rt.arena_.nodes[i].path, action::Rect{drawn[0], drawn[1], drawn[0] + drawn[2], drawn[1] + drawn[3]},
                           static_cast<std::uint8_t>(alone ? 1 : 0)}));
    queued = true;
  }
  return queued;
}

}  // namespace kivra::runtime
