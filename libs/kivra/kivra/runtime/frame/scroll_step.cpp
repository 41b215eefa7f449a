// The per-frame scroll step: each scroll container's extents, touch momentum with its rubber
// band, inertia after a fling, glides, and the vertical bottom following with its slack.

#include <algorithm>
#include <array>
#include <cmath>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/scroll/scroll_offset.hpp"
#include "kivra_motion/scene.hpp"
#include "kivra_motion/spring.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {
constexpr float kStepGlideDuration = 0.32F;
// Inertia decays by e^(-2.002 t): a fling of v points per second travels just under v / 2.002.
constexpr float kStepDecay = 2.002F;
// The rubber band's critically damped pull back into range, per second.
constexpr double kStepBand = 14.0;
constexpr float kStepRestSpeed = 1.0F;
// A slack this small is not worth relaxing; a larger one waits this long after the stack's last
// change.
constexpr float kSlackRest = 1.0F / 128.0F;
constexpr double kSlackQuiet = 0.12;

// The largest edge `Edge` of the boxes of the nodes at `first` to `last`, at least `start`; a NaN
// edge counts for nothing. Four running maxima keep the pass from waiting on each comparison.
template <float Rect::*Edge>
float farthest(const types::Node* nodes, const std::uint32_t* first, const std::uint32_t* last, float start) {
  float m0 = start;
  float m1 = start;
  float m2 = start;
  float m3 = start;
  const std::uint32_t* c = first;
  for (; last - c >= 4; c += 4) {
    m0 = std::max(m0, nodes[c[0]].box.*Edge);
    m1 = std::max(m1, nodes[c[1]].box.*Edge);
    m2 = std::max(m2, nodes[c[2]].box.*Edge);
    m3 = std::max(m3, nodes[c[3]].box.*Edge);
  }
  for (; c != last; ++c) m0 = std::max(m0, nodes[*c].box.*Edge);
  return std::max(std::max(m0, m1), std::max(m2, m3));
}

double step_max_zero(double extent) { return extent > 0.0 ? extent : 0.0; }  // NaN gives 0

// Inertia of one axis; answers whether the axis moved.
bool step_coast(double& offset, float& velocity, double maximum, float decay) {
  if (std::fabs(velocity) <= kStepRestSpeed) {
    velocity = 0.0F;
    return false;
  }
  offset += static_cast<double>((1.0F - decay) * velocity / kStepDecay);
  velocity = offset > 0.0 && offset < maximum ? decay * velocity : 0.0F;
  return true;
}
}  // namespace

namespace scroll_offset {
bool glide_axis(double& offset, std::uint8_t& active, float& velocity, float duration, float bounce, double target,
                float dt) {
  if (active == 0) return false;
  const auto [p, v] = kivra_motion::spring::Spring::new_(duration, bounce)
                          .sample(static_cast<float>(offset - target), velocity, 0.0F, dt);
  if (std::fabs(p) < 0.1F && std::fabs(v) < 4.0F) {
    offset = target;
    active = 0;
    return false;
  }
  offset = target + p;
  velocity = v;
  return true;
}
}  // namespace scroll_offset

namespace scroll_bottom {
bool glide(types::ScrollState& st, float dt) {
  const double end = st.bottom_target ? std::min(*st.bottom_target, st.y_max) : st.y_max;
  if (st.y >= st.y_max && end >= st.y_max) {
    st.y = st.y_max;
    st.bottom_glide = 0;
  } else if (st.bottom_glide != 0) {
    const auto [duration, bounce] = st.spring.value_or(std::pair{kStepGlideDuration, 0.0F});
    if (scroll_offset::glide_axis(st.y, st.bottom_glide, st.bottom_speed, duration, bounce, end, dt)) return true;
  }
  st.bottom_target.reset();
  return false;
}
}  // namespace scroll_bottom

bool FrameSteps::live_child(const RuntimeCore& rt, std::uint32_t child) {
  // One scene lookup answers both: the node is in the scene and not leaving it.
  if (rt.arena_.nodes[child].leaving) return false;
  const auto phase = rt.motion_.scene.phase(rt.arena_.nodes[child].id);
  return phase && phase->first != static_cast<std::uint32_t>(kivra_motion::scene::Phase::Leaving);
}

// How far a child reaches down past the container's top: a row stack as far as its rows are
// shown, not as far as they are laid out.
double FrameSteps::reach_down(const RuntimeCore& rt, std::uint32_t n, std::uint32_t c) {
  const Rect& child = rt.arena_.nodes[c].box;
  if ((rt.arena_.nodes[c].flags & types::Node::row_stack) != 0) {
    if (const auto track = rt.growth_.grow_tracks.find(rt.arena_.nodes[c].id); track != rt.growth_.grow_tracks.end() && rt.growth_.stacks.contains(rt.arena_.nodes[c].id)) {
      return track->second.current + (child.y0 - rt.arena_.nodes[n].box.y0);
    }
  }
  return child.y1 - rt.arena_.nodes[n].box.y0;
}

RuntimeCore::ChildFacts FrameSteps::child_facts(const RuntimeCore& rt, std::uint32_t n) {
  RuntimeCore::ChildFacts f;
  for (std::uint32_t c = n + 1; c < rt.arena_.nodes.size() && rt.arena_.nodes[c].parented() && rt.arena_.nodes[c].parent >= n; ++c) {
    if (rt.arena_.nodes[c].parent != n || !FrameSteps::live_child(rt, c)) continue;
    if ((rt.arena_.nodes[c].flags & types::Node::row_stack) != 0 && !f.stack_child) f.stack_child = c;
    const double down = FrameSteps::reach_down(rt, n, c);
    f.reach_x = std::max(f.reach_x, static_cast<double>(rt.arena_.nodes[c].box.x1 - rt.arena_.nodes[n].box.x0));
    f.reach_y = std::max(f.reach_y, down);
    if (!f.lowest || std::strong_order(down, f.lowest_bottom) >= 0) {
      f.lowest = c;
      f.lowest_bottom = down;
    }
    f.content_bottom = std::max(f.content_bottom.value_or(rt.arena_.nodes[c].box.y1), static_cast<double>(rt.arena_.nodes[c].box.y1));
  }
  return f;
}

void FrameSteps::index_scroll_containers(RuntimeCore& rt) {
  records::Scrolling::ScrollIndex& index = rt.scrolling_.scroll_index;
  index.containers.clear();
  index.children.clear();
  index.stacks.clear();
  const auto size = static_cast<std::uint32_t>(rt.arena_.nodes.size());
  for (std::uint32_t n = 0; n < size; ++n) {
    if ((rt.arena_.nodes[n].flags & types::Node::scroll_box) == 0 || rt.arena_.nodes[n].leaving || NodeSteps::painted_element(rt, n) == nullptr) continue;
    records::Scrolling::ScrollIndex::Container& entry = index.containers.emplace_back();
    entry.node = n;
    entry.axes = NodeSteps::painted_element(rt, n)->scroll_axis;
    entry.children_begin = static_cast<std::uint32_t>(index.children.size());
    entry.stacks_begin = static_cast<std::uint32_t>(index.stacks.size());
    // The subtree is the run after n whose parents lie inside it; its direct children are those
    // whose parent is n.
    for (std::uint32_t c = n + 1; c < size && rt.arena_.nodes[c].parented() && rt.arena_.nodes[c].parent >= n; ++c) {
      if (rt.arena_.nodes[c].parent != n) continue;
      ((rt.arena_.nodes[c].flags & types::Node::row_stack) != 0 ? index.stacks : index.children).push_back(c);
    }
    entry.children_end = static_cast<std::uint32_t>(index.children.size());
    entry.stacks_end = static_cast<std::uint32_t>(index.stacks.size());
  }
  index.arena = key_index::ArenaIdentity{rt.arena_.arena_generation, rt.arena_.nodes.size(), rt.arena_.nodes.data()};
}

RuntimeCore::ChildFacts FrameSteps::reach_of(RuntimeCore& rt, records::Scrolling::ScrollIndex::Container& container) {
  const std::uint32_t n = container.node;
  const Rect box = rt.arena_.nodes[n].box;
  const bool across = container.axes != 0;
  const bool down = container.axes != 1;
  // The farthest right and bottom edges of the plain children, compared as laid out: subtracting
  // the container's edge afterwards gives the same largest reach, as rounding keeps the order.
  // The children that reach that far are found afterwards, so that the pass only compares.
  const types::Node* const at = rt.arena_.nodes.data();
  const std::uint32_t* const first = rt.scrolling_.scroll_index.children.data() + container.children_begin;
  const std::uint32_t* const last = rt.scrolling_.scroll_index.children.data() + container.children_end;
  const float right = across ? farthest<&Rect::x1>(at, first, last, box.x0) : box.x0;
  const float bottom = down ? farthest<&Rect::y1>(at, first, last, box.y0) : box.y0;
  // Any child that reaches the farthest decides it; rows share a width and grow downwards, so
  // the widest is looked for from the first and the tallest from the last.
  std::uint32_t widest = types::none_position;
  std::uint32_t tallest = types::none_position;
  if (across && right > box.x0) widest = *std::find_if(first, last, [&](std::uint32_t c) { return at[c].box.x1 == right; });
  if (down && bottom > box.y0) {
    tallest = *std::find_if(std::reverse_iterator(last), std::reverse_iterator(first),
                            [&](std::uint32_t c) { return at[c].box.y1 == bottom; });
  }
  double reach_x = widest != types::none_position ? static_cast<double>(right - box.x0) : 0.0;
  double reach_y = tallest != types::none_position ? static_cast<double>(bottom - box.y0) : 0.0;
  // Row stacks reach as far down as their rows are shown.
  for (std::uint32_t k = container.stacks_begin; k < container.stacks_end; ++k) {
    const std::uint32_t c = rt.scrolling_.scroll_index.stacks[k];
    const double x = at[c].box.x1 - box.x0;
    const double y = FrameSteps::reach_down(rt, n, c);
    if (across && x > reach_x) {
      reach_x = x;
      widest = c;
    }
    if (down && y > reach_y) {
      reach_y = y;
      tallest = c;
    }
  }
  const std::uint32_t stack = container.stacks_begin < container.stacks_end ? rt.scrolling_.scroll_index.stacks[container.stacks_begin]
                                                                            : types::none_position;
  // A child that decided a fact but is leaving sends the container through the careful scan.
  const std::array<std::uint32_t, 3> deciding{widest, tallest, stack};
  if (container.live != deciding || container.live_at != rt.motion_.scene.departures()) {
    if ((widest != types::none_position && !FrameSteps::live_child(rt, widest)) ||
        (tallest != types::none_position && tallest != widest && !FrameSteps::live_child(rt, tallest)) ||
        (stack != types::none_position && stack != widest && stack != tallest && !FrameSteps::live_child(rt, stack))) {
      container.live_at.reset();
      RuntimeCore::ChildFacts careful = FrameSteps::child_facts(rt, n);
      if (!across) careful.reach_x = 0.0;
      if (!down) careful.reach_y = 0.0;
      return careful;
    }
    container.live = deciding;
    container.live_at = rt.motion_.scene.departures();
  }
  RuntimeCore::ChildFacts f;
  f.reach_x = reach_x;
  f.reach_y = reach_y;
  if (stack != types::none_position) f.stack_child = stack;
  return f;
}

double FrameSteps::scroll_extent_x(const RuntimeCore& rt, std::uint32_t n) { return FrameSteps::child_facts(rt, n).reach_x - rt.arena_.nodes[n].box.width(); }

double FrameSteps::scroll_extent_y(const RuntimeCore& rt, std::uint32_t n) { return FrameSteps::child_facts(rt, n).reach_y - rt.arena_.nodes[n].box.height(); }

std::optional<std::uint32_t> FrameSteps::first_stack_child(const RuntimeCore& rt, std::uint32_t n) { return FrameSteps::child_facts(rt, n).stack_child; }

std::optional<std::uint32_t> FrameSteps::bottom_child(const RuntimeCore& rt, std::uint32_t n) {
  const RuntimeCore::ChildFacts f = FrameSteps::child_facts(rt, n);
  return f.stack_child ? f.stack_child : f.lowest;
}

std::optional<double> FrameSteps::presented_drop(const RuntimeCore& rt, std::uint32_t n, std::uint32_t b, float line) {
  const auto shown = rt.motion_.scene.presented(rt.arena_.nodes[b].id);
  if (!shown) return std::nullopt;
  return static_cast<double>(shown->rect.y - rt.arena_.nodes[b].box.y0) - static_cast<double>(line - rt.arena_.nodes[n].box.y1);
}

std::optional<double> FrameSteps::pinned_shown_offset(const RuntimeCore& rt, std::uint32_t n, float line) {
  const auto found = rt.scrolling_.scrolls.find(rt.arena_.nodes[n].id);
  const el::El* element = NodeSteps::painted_element(rt, n);
  if (found == rt.scrolling_.scrolls.end() || !found->second.pinned || element == nullptr || element->scroll_kind != 1) return std::nullopt;
  const types::ScrollState& st = found->second;
  const RuntimeCore::ChildFacts facts = FrameSteps::child_facts(rt, n);
  const auto b = facts.stack_child ? facts.stack_child : facts.lowest;
  const auto d = b ? FrameSteps::presented_drop(rt, n, *b, line) : std::nullopt;
  // The content's bottom: row stacks keep no space below their rows yet, so it is the lowest
  // laid-out bottom.
  if (!d || !facts.content_bottom) return std::nullopt;
  const double cap = st.stack_busy == 1 && st.y <= st.stack_bottom + 0.000001 ? st.stack_bottom : HUGE_VAL;
  const double gap = rt.arena_.nodes[n].box.y1 - *facts.content_bottom;
  const double extent = facts.reach_y - rt.arena_.nodes[n].box.height();
  if (st.shown_in_step && (gap <= 0.5 || *d - gap >= -0.5)) return *d + std::min(extent, cap);
  if (st.y_max > 0.0) return std::max(*d + std::min(st.y_max, cap), 0.0);
  const double out = *d + std::min(extent, cap);
  return out > 0.0 ? std::optional(out) : std::nullopt;
}

records::Scrolling::Momentum records::Scrolling::step_touch_momentum(types::NodeId id, std::uint8_t axis, double extent, float dt) {
  if (scroll_grab.axis != axis || scroll_grab.container != id) return Momentum::not_applicable;
  const auto found = scrolls.find(id);
  if (found == scrolls.end()) return Momentum::not_applicable;
  types::ScrollState& st = found->second;
  const double m = step_max_zero(extent);
  double& o = axis == 0 ? st.y : st.x;
  float& v = axis == 0 ? st.y_velocity : st.x_velocity;
  (axis == 0 ? st.y_max : st.x_max) = m;
  if (scroll_grab.dragging) {
    st.scrolling = true;
    st.scrolled = true;
    return Momentum::settled;
  }
  st.scrolling = std::fabs(v) > kStepRestSpeed;
  st.scrolled = st.scrolled || st.scrolling;
  st.nudged = false;
  const double c = std::clamp(o, 0.0, m);
  if (o == c) {
    const float decay = std::exp(-kStepDecay * dt);
    o += static_cast<double>((1.0F - decay) * v / kStepDecay);
    v *= decay;
  } else {
    // Past an end a critically damped spring pulls the offset back.
    const double d = o - c;
    const double l = kStepBand * d + v;
    const double n = std::exp(-kStepBand * dt);
    o = c + n * (d + l * dt);
    v = static_cast<float>(n * (v - kStepBand * l * dt));
    if (std::fabs(o - c) < 0.1 && std::fabs(v) < 1.0F) {
      o = c;
      v = 0.0F;
    }
  }
  if (std::fabs(v) > kStepRestSpeed || o < 0.0 || o > m) return Momentum::moving;
  scroll_grab.axis = 2;
  return Momentum::settled;
}

bool FrameSteps::step_vertical(RuntimeCore& rt, std::uint32_t n, types::ScrollState& st, const RuntimeCore::ChildFacts& facts, double extent,
                                float dt, float decay, float slack_time) {
  const el::El* element = NodeSteps::painted_element(rt, n);
  const bool follows = element->scroll_kind == 1;
  const bool vertical = element->scroll_axis != 1;
  // 1. and 2. A row stack under the container: whether it moves, and the laid-out bottom s of
  // the content that the view settles to while it does.
  bool busy = false;
  bool growing = false;
  double s = 0.0;
  const types::Stack* stack = nullptr;
  RuntimeCore::ChildFacts full;
  if (facts.stack_child) {
    const auto entry = rt.growth_.stacks.find(rt.arena_.nodes[*facts.stack_child].id);
    if (entry != rt.growth_.stacks.end()) stack = &entry->second;
  }
  if (stack != nullptr) {
    full = FrameSteps::child_facts(rt, n);
    const std::string& path = *rt.arena_.nodes[n].path;
    const bool listed = std::ranges::any_of(rt.scrolling_.keeps, [&](const sticky::Keep& k) { return k.container == path; }) ||
                        std::ranges::any_of(rt.scrolling_.reveals, [&](const sticky::Reveal& r) { return r.container == path; });
    growing = listed && stack->changed;
    if (vertical) {
      busy = stack->busy();
      s = std::max(full.content_bottom.value_or(rt.arena_.nodes[n].box.y1) - rt.arena_.nodes[n].box.y1, 0.0);
      const bool blocked = listed || rt.scrolling_.instant_motion;
      if (st.bottom_glide == 0) st.settling = false;
      st.busy_seen = busy && (st.busy_seen || st.nudged || std::fabs(st.y_velocity) > kStepRestSpeed);
      if (st.settling) {
        if (blocked || st.busy_seen) {
          st.bottom_glide = 0;
          st.bottom_target.reset();
          st.settling = false;
        } else if (st.y > s) {
          st.bottom_target = s;
        }
      } else if (!blocked && busy && !st.busy_seen && st.bottom_glide == 0 && !st.pinned && st.y <= extent &&
                 st.y - s > 0.5) {
        // Content that shrank under a moving stack: the view glides up to the laid-out bottom.
        st.bottom_glide = 1;
        st.bottom_speed = 0.0F;
        st.bottom_target = s;
        st.spring.reset();
        st.settling = true;
      }
    }
  }
  // 3. to 5.
  st.scrolling = st.nudged || std::fabs(st.y_velocity) > kStepRestSpeed || std::fabs(st.x_velocity) > kStepRestSpeed;
  st.scrolled = st.scrolled || st.scrolling;
  st.nudged = false;
  st.y_max = step_max_zero(extent);
  bool moving = false;
  if (st.pinned && follows) {
    st.y = busy && st.y <= s + 0.000001 ? std::min(s, st.y_max) : st.y_max;
    st.y_velocity = 0.0F;
    st.bottom_glide = 0;
  } else if (st.bottom_glide != 0) {
    moving = scroll_bottom::glide(st, dt);
  } else {
    moving = step_coast(st.y, st.y_velocity, st.y_max, decay);
  }
  st.y = std::clamp(st.y, 0.0, st.y_max);
  // 6. Pinning: while the stack moves above its animated end, only the very end pins.
  if (follows && std::fabs(st.y_velocity) <= kStepRestSpeed && !growing) {
    const double within = busy && s < st.y_max - 0.5 ? 0.001 : 0.5;
    if (st.y >= st.y_max - within) st.pinned = true;
  }
  // 7. and 8.
  st.stack_busy = busy ? 1 : 0;
  if (facts.stack_child) st.stack_bottom = s;
  if (slack_time > 0.0F && vertical) moving = FrameSteps::step_slack(rt, n, st, stack != nullptr ? full : facts, slack_time) || moving;
  return moving;
}

bool FrameSteps::step_slack(RuntimeCore& rt, std::uint32_t n, types::ScrollState& st, const RuntimeCore::ChildFacts& facts, float t) {
  types::Slack& slack = st.slack;
  // 1. Nothing to follow: a resting slack under a container that does not follow its bottom.
  if (!st.pinned && slack.amount() <= 0.0F && !slack.changed) {
    slack.has_last = false;
    return false;
  }
  // 2. and 3. Only an animated row stack that is shown keeps a slack; else it lands.
  // Without a row stack the bottom child has no stack to animate: a container with any live
  // child lands its slack.
  if (!facts.stack_child) {
    if (facts.reach_y <= 0.0) return slack.amount() > 0.0F;
    slack = types::Slack::landed(slack.landed_top, slack.landed_bottom);
    return false;
  }
  const std::optional<std::uint32_t> b = facts.stack_child;
  const el::El* child = NodeSteps::painted_element(rt, *b);
  const el::GrowthSpec* spec = child != nullptr && child->rare && child->rare->growth_spec ? &*child->rare->growth_spec : nullptr;
  const auto entry = rt.growth_.stacks.find(rt.arena_.nodes[*b].id);
  const auto shown = rt.motion_.scene.presented(rt.arena_.nodes[n].id);
  if (spec == nullptr || entry == rt.growth_.stacks.end() || spec->kind == 2 || !shown || rt.scrolling_.instant_motion) {
    slack = types::Slack::landed(slack.landed_top, slack.landed_bottom);
    return false;
  }
  types::Stack& stack = entry->second;
  // 4. The growth since the last step, and a change restarts the wait.
  const float g = std::exchange(stack.growth, 0.0F);
  if (stack.changed) {
    slack.changed_at = rt.clock_.now;
    slack.running = false;
    slack.track.velocity = 0.0F;
  }
  // 5. A pinned container takes the growth out of the slack and follows its own presented
  // movement into it.
  const float a = slack.amount();
  const float top = shown->rect.y;
  const float bottom = shown->rect.y + shown->rect.height;
  if (st.pinned) {
    float amount = a - g;
    if (slack.has_last && st.shown_in_step && !slack.hold) {
      const Rect& bb = rt.arena_.nodes[*b].box;
      const float extra = std::max(stack.tail_space, 0.0F);
      const float gap = rt.arena_.nodes[n].box.y1 - (bb.y1 - extra);
      const auto b_shown = rt.motion_.scene.presented(rt.arena_.nodes[*b].id);
      const float at = (b_shown ? b_shown->rect.y : top) + (bb.height() - extra);
      const float lo = gap <= 0.5F ? slack.last_bottom : std::min(slack.last_bottom, at);
      const float hi = gap <= 0.5F ? bottom : std::min(bottom, at);
      amount += (hi - lo) - std::max(top - slack.last_top, 0.0F);
    }
    slack.track.current = std::max(amount, 0.0F);
  }
  slack.has_last = true;
  slack.last_top = top;
  slack.last_bottom = bottom;
  // 6. The presented box caught up with the laid-out one.
  if (slack.hold && std::fabs(top - rt.arena_.nodes[n].box.y0) < 0.01F && std::fabs(bottom - rt.arena_.nodes[n].box.y1) < 0.01F) {
    slack.hold = false;
  }
  // 7. A slack too small to see goes at once; a larger one waits for the stack to be quiet for
  // 0.12 s, then relaxes in fixed sub-steps.
  const auto rest = [&] {
    slack.track = growth::GrowTrack{};
    slack.running = false;
  };
  if (slack.amount() <= kSlackRest) {
    rest();
  } else {
    if (!slack.running && !stack.changed) {
      if (rt.clock_.now - slack.changed_at >= kSlackQuiet) {
        slack.running = true;
        slack.track.velocity = 0.0F;
        slack.track.elapsed = 0.0F;
        slack.acc = t;
      }
    } else if (slack.running) {
      slack.acc += t;
    }
    const growth::Params params = RuntimeCore::growth_params(*spec);
    for (; slack.running && slack.acc >= growth::kStep; slack.acc -= growth::kStep) slack.track.step(params, false);
    if (slack.track.at_rest()) rest();
  }
  // 8.
  slack.changed = std::fabs(slack.amount() - a) > 0.00001F;
  return slack.amount() > 0.0F || slack.changed;
}

bool FrameSteps::step_container(RuntimeCore& rt, std::uint32_t n, const RuntimeCore::ChildFacts& facts, float dt, float decay, float slack_time) {
  const el::El* element = NodeSteps::painted_element(rt, n);
  const types::NodeId id = rt.arena_.nodes[n].id;
  auto found = rt.scrolling_.scrolls.find(id);
  // A new container starts at rest; one that follows its bottom starts pinned to it.
  if (found == rt.scrolling_.scrolls.end()) found = rt.scrolling_.scrolls.emplace(id, types::ScrollState::fresh(element->scroll_kind == 1)).first;
  types::ScrollState& st = found->second;
  const std::uint8_t axes = element->scroll_axis;
  bool moving = false;
  if (axes != 0) {
    const double e = facts.reach_x - rt.arena_.nodes[n].box.width();
    const records::Scrolling::Momentum touch = rt.scrolling_.step_touch_momentum(id, 1, e, dt);
    if (touch != records::Scrolling::Momentum::not_applicable) {
      moving = touch == records::Scrolling::Momentum::moving;
    } else {
      st.x_max = step_max_zero(e);
      if (st.x_glide != 0) {
        const auto [duration, bounce] = st.spring.value_or(std::pair{kStepGlideDuration, 0.0F});
        moving = scroll_offset::glide_axis(st.x, st.x_glide, st.x_speed, duration, bounce,
                                           std::min(st.x_target.value_or(st.x_max), st.x_max), dt);
      } else {
        moving = step_coast(st.x, st.x_velocity, st.x_max, decay);
      }
      st.x = std::clamp(st.x, 0.0, st.x_max);
    }
  }
  const double ey = axes == 1 ? 0.0 : facts.reach_y - rt.arena_.nodes[n].box.height();
  const records::Scrolling::Momentum touch = rt.scrolling_.step_touch_momentum(id, 0, ey, dt);
  if (touch != records::Scrolling::Momentum::not_applicable) return touch == records::Scrolling::Momentum::moving || moving;
  return FrameSteps::step_vertical(rt, n, st, facts, ey, dt, decay, slack_time) || moving;
}

bool RuntimeCore::step_scrolling(float dt) {
  const float slack_time = std::exchange(scrolling_.pending_slack_time, 0.0F);
  // Nodes kept while they leave come after the committed ones, which the step reads; without
  // a committed tree for them (a commit stopped half way) nothing steps.
  if (arena_.nodes.empty() || commit_.retained_tree.nodes.size() > arena_.nodes.size()) return false;
  const float decay = std::exp(-kStepDecay * dt);
  if (scrolling_.scroll_index.arena != key_index::ArenaIdentity{arena_.arena_generation, arena_.nodes.size(), arena_.nodes.data()}) FrameSteps::index_scroll_containers(*this);
  bool moving = false;
  for (records::Scrolling::ScrollIndex::Container& container : scrolling_.scroll_index.containers) {
    if (container.node >= commit_.retained_tree.nodes.size()) continue;
    moving = FrameSteps::step_container(*this, container.node, FrameSteps::reach_of(*this, container), dt, decay, slack_time) || moving;
  }
  const std::size_t containers = scrolling_.scroll_index.containers.size();
  // States of containers that left the arena go with them.
  if (scrolling_.scrolls.size() > containers) std::erase_if(scrolling_.scrolls, [this](const auto& entry) { return !arena_.id_index.contains(entry.first); });
  return moving;
}

}  // namespace kivra::runtime
