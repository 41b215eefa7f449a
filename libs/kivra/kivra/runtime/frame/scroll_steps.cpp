// The scroll steps of the frame pass: scroll watchers, kept positions and reveals after each
// paint, and the at-end and far-from-end reports.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/nodes/flatten.hpp"
#include "kivra/runtime/scroll/reveal.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/scroll/scroll_watch.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/scroll/steps.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace scroll_watch {
namespace {
thread_local WatchState current;
}  // namespace

WatchState scroll_watch_state() { return current; }
Scope::Scope(WatchState state) : saved_(current) { current = state; }
Scope::~Scope() { current = saved_; }
}  // namespace scroll_watch

namespace {
// Drifts and jumps below this much of a point are left alone.
constexpr double kLeastMove = 1.0 / 64.0;
// A container zoomed this far down has no meaningful content coordinates.
constexpr float kLeastZoom = 0.0001F;
// A glide without a period of its own.
constexpr double kDefaultPeriod = 0.32;
constexpr std::uint8_t kNotScrolling = 2;

void stop_glide(types::ScrollState& st) {
  st.bottom_glide = false;
  st.bottom_target.reset();
  st.pending_scroll = 0;
}
}  // namespace

std::optional<std::uint32_t> FrameSteps::scroll_container(const RuntimeCore& rt, std::uint32_t node) {
  for (std::uint32_t at = node; rt.arena_.nodes[at].parented() && rt.arena_.nodes[at].parent < at;) {
    at = rt.arena_.nodes[at].parent;
    if (at < rt.commit_.retained_tree.nodes.size() && rt.commit_.retained_tree.nodes[at].element().scroll_kind != kNotScrolling) return at;
  }
  return std::nullopt;
}

void FrameSteps::run_scroll_watch(RuntimeCore& rt, bool frame_flag) {
  if (rt.scrolling_.scrolls.empty()) return;
  struct Due {
    Rc<const std::function<void(const el::layout_watch::ScrollPos&)>> watcher;
    el::layout_watch::ScrollPos pos;
    bool user;
  };
  std::vector<Due> due;
  for (const types::Node& node : rt.arena_.nodes) {
    const el::handler_set::RareHandlers* rare = rare_of(node);
    if (rare == nullptr || !rare->on_scroll) continue;
    const auto found = rt.scrolling_.scrolls.find(node.id);
    if (found == rt.scrolling_.scrolls.end()) continue;
    types::ScrollState& st = found->second;
    // Until the scene presents sizes of its own, the presented size is the laid-out one.
    const float w = node.box.width();
    const float h = node.box.height();
    const el::layout_watch::ScrollPos pos{static_cast<float>(st.x),     static_cast<float>(st.y) + st.slack.amount(),
                                          static_cast<float>(st.x_max), static_cast<float>(st.y_max),
                                          w,                            h,
                                          w,                            h};
    const bool user_scrolled = std::exchange(st.user_scrolled, false);
    if (st.delivered && *st.delivered == pos && st.delivered_to == rare->on_scroll.get()) continue;
    const bool user = st.delivered && user_scrolled &&
                      (std::abs(pos.x - st.delivered->x) > 0.01F || std::abs(pos.y - st.delivered->y) > 0.01F);
    st.delivered = pos;
    st.delivered_to = rare->on_scroll.get();
    due.push_back({rare->on_scroll, pos, user});
  }
  // Called outside the walk, so that a watcher may change anything.
  for (const Due& d : due) {
    const scroll_watch::Scope scope({d.user, frame_flag, rt.clock_.now});
    (*d.watcher)(d.pos);
  }
}

bool FrameSteps::anchor_and_reveal(RuntimeCore& rt) {
  bool moved = false;
  const std::size_t n = std::min(rt.arena_.nodes.size(), rt.paint_.paint_scratch.screen.size());
  const auto zoom_of = [&](std::uint32_t i) { return i < rt.arena_.inherited.size() ? rt.arena_.inherited[i].zoom : 1.0F; };
  const auto container_of = [&](std::uint32_t i, std::string_view key) -> std::optional<std::uint32_t> {
    const auto c = FrameSteps::scroll_container(rt, i);
    if (!c || !rt.arena_.nodes[*c].path || *rt.arena_.nodes[*c].path != key) return std::nullopt;
    return c;
  };
  FrameSteps::forget_settled_stuck_rows(rt);
  // Anchoring: a kept element stays where it was inside its scroll view.
  for (const sticky::Keep& keep : rt.scrolling_.keeps) {
    std::optional<std::uint32_t> element;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (rt.arena_.nodes[i].path && *rt.arena_.nodes[i].path == keep.key && !NodeSteps::is_exiting(rt, i)) {
        element = i;
        break;
      }
    }
    if (!element) continue;
    const auto c = container_of(*element, keep.container);
    if (!c) continue;
    const float z = zoom_of(*c);
    if (z <= kLeastZoom) continue;
    const double d = (rt.paint_.paint_scratch.unsnapped_top(*element) - rt.paint_.paint_scratch.unsnapped_top(*c) - keep.offset) / z;
    if (std::abs(d) < kLeastMove) continue;
    const auto st = rt.scrolling_.scrolls.find(rt.arena_.nodes[*c].id);
    if (st == rt.scrolling_.scrolls.end()) continue;
    types::ScrollState& s = st->second;
    const double wanted = std::clamp(s.y + d, 0.0, s.y_max);
    if (std::abs(wanted - s.y) < 0.00001) continue;
    s.y = wanted;
    stop_glide(s);
    s.pinned = d >= 0 && rt.commit_.retained_tree.nodes[*c].element().scroll_kind == 1 && wanted >= s.y_max - 0.5;
    s.nudged = true;
    moved = true;
  }
  // Reveals: the target is brought into its scroll view, centred or to the nearest edge.
  for (sticky::Reveal& reveal : rt.scrolling_.reveals) {
    std::optional<std::uint32_t> target;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!rt.arena_.nodes[i].named(reveal.key) || NodeSteps::is_exiting(rt, i)) continue;
      const bool parent_ok = !rt.arena_.nodes[i].parented() || !reveal.scope ||
                             (rt.arena_.nodes[rt.arena_.nodes[i].parent].path && flatten::in_scope(*rt.arena_.nodes[rt.arena_.nodes[i].parent].path, reveal.scope));
      if (parent_ok) {
        target = i;
        break;
      }
    }
    // Where the target is painted: the element, or else the mark of that name inside a text,
    // placed by its text's paint.
    std::optional<std::pair<double, double>> painted;
    if (target) {
      painted = std::pair{double(rt.paint_.paint_scratch.screen[*target][1]), double(rt.paint_.paint_scratch.screen[*target][3])};
    } else if (const auto mark = TextSteps::mark_rect(rt, reveal.key, reveal.scope ? std::optional<std::string_view>(*reveal.scope) : std::nullopt);
               mark && mark->first < n && !NodeSteps::is_exiting(rt, mark->first)) {
      target = mark->first;
      const double z = zoom_of(*target);
      painted = std::pair{z * (mark->second.y0 - rt.arena_.nodes[*target].box.y0) + rt.paint_.paint_scratch.screen[*target][1],
                          z * std::max(double(mark->second.y1) - mark->second.y0, 0.0)};
    }
    if (!target) continue;
    const auto c = container_of(*target, reveal.container);
    if (!c) continue;
    const float zc = zoom_of(*c);
    if (zc <= kLeastZoom) continue;
    const auto st = rt.scrolling_.scrolls.find(rt.arena_.nodes[*c].id);
    if (st == rt.scrolling_.scrolls.end()) continue;
    types::ScrollState& s = st->second;
    // A target that shows whole in a stuck row needs nothing moved.
    const std::optional<double> covered = ScrollingSteps::covered_top(rt, reveal.container, reveal.key);
    if (!covered) continue;
    const double cover = *covered / zc;
    const render::Vec4& view = rt.paint_.paint_scratch.screen[*c];
    const double V = view[3] / zc;
    const double H = painted->second / zc;
    const double cur = s.y;
    const double top = (painted->first - view[1]) / zc + cur;
    const double margin = rt.commit_.retained_tree.nodes[*c].element().rare ? rt.commit_.retained_tree.nodes[*c].element().rare->reveal_margin : 0.0F;
    const double wanted = reveal::vertical_target(reveal::Placement{
        cur, top, H, V, cover, reveal::margin_for(margin, V, H, cover), reveal.centre, s.y_max});
    if (s.bottom_glide) {
      if (!s.bottom_target || std::abs(*s.bottom_target - wanted) >= kLeastMove) {
        s.bottom_target = wanted;
        const double period = s.spring ? s.spring->first : kDefaultPeriod;
        const double limit = 2.0 * std::numbers::pi / period * std::abs(cur - wanted);
        const bool toward = (wanted - cur) * s.y_velocity > 0;
        if (toward && std::abs(s.y_velocity) > limit) s.y_velocity = static_cast<float>(std::copysign(limit, s.y_velocity));
      }
      s.bottom_glide = true;
      continue;
    }
    // While the container's row stack has just changed, the reveal does not pin the container.
    const auto stack_child = FrameSteps::first_stack_child(rt, *c);
    const auto stack = stack_child ? rt.growth_.stacks.find(rt.arena_.nodes[*stack_child].id) : rt.growth_.stacks.end();
    const bool held = stack != rt.growth_.stacks.end() && stack->second.changed;
    if (std::abs(wanted - cur) >= kLeastMove) {
      s.y = wanted;
      stop_glide(s);
      s.pinned = !held && rt.commit_.retained_tree.nodes[*c].element().scroll_kind == 1 && wanted >= s.y_max - 0.5;
      s.nudged = true;
      moved = true;
    } else if (held) {
      s.pinned = false;
    }
  }
  // A kept element the bottom following moved further down lets go of its place.
  std::erase_if(rt.scrolling_.keeps, [&](const sticky::Keep& keep) { return !FrameSteps::keep_still_valid(rt, keep); });
  return moved;
}

void FrameSteps::scroll_edges(RuntimeCore& rt) {
  if (rt.scrolling_.scrolls.empty()) return;
  // A container without an end watch still knows whether it sits at its end, which its fold
  // holds read; a watched one learns it below, with the watch's own margin.
  if (!rt.growth_.fold_holds.empty()) {
    for (auto& [id, st] : rt.scrolling_.scrolls) {
      const auto at = rt.arena_.id_index.find(id);
      if (at == rt.arena_.id_index.end() || at->second >= rt.arena_.nodes.size()) continue;
      const el::handler_set::RareHandlers* rare = rare_of(rt.arena_.nodes[at->second]);
      if (rare == nullptr || !rare->on_scroll_end) st.at_end = st.y >= st.y_max - 0.5 ? 1 : 0;
    }
  }
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    const el::handler_set::RareHandlers* rare = rare_of(rt.arena_.nodes[i]);
    if (rare == nullptr || (!rare->on_scroll_end && !rare->on_scroll_distance) || NodeSteps::is_exiting(rt, i)) continue;
    const auto found = rt.scrolling_.scrolls.find(rt.arena_.nodes[i].id);
    if (found == rt.scrolling_.scrolls.end() || !rt.arena_.nodes[i].path) continue;
    types::ScrollState& st = found->second;
    if (rare->on_scroll_end) {
      const bool at = st.y >= st.y_max - 1.0;
      if (st.at_end == 2 || (st.at_end == 1) != at) {
        st.at_end = at ? 1 : 0;
        rt.frame_.actions.push(action::Action::make<action::Kind::threshold_watch>(action::Target{*rt.arena_.nodes[i].path, at}));
      }
    }
    if (rare->on_scroll_distance) {
      const double end = st.pending_target ? std::min(*st.pending_target, st.y_max) : st.y_max;
      const bool far = end - st.y > std::max<double>(rare->far_from_end, rt.arena_.nodes[i].box.height());
      if (st.far_from_end == 2 || (st.far_from_end == 1) != far) {
        st.far_from_end = far ? 1 : 0;
        rt.frame_.actions.push(action::Action::make<action::Kind::threshold_watch_second>(action::Target{*rt.arena_.nodes[i].path, far}));
      }
    }
  }
}

}  // namespace kivra::runtime
