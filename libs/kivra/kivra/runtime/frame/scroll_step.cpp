// The per-frame scroll step: each scroll container's extents, touch momentum with its rubber
// band, inertia after a fling, glides, and the vertical bottom following with its slack.

#include <algorithm>
#include <cmath>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/scroll_offset.hpp"
#include "kivra_motion/scene.hpp"
#include "kivra_motion/spring.hpp"

namespace kivra::runtime {

namespace {
constexpr float kStepGlideDuration = 0.32F;
// Inertia decays by e^(-2.002 t): a fling of v points per second travels just under v / 2.002.
constexpr float kStepDecay = 2.002F;
// The rubber band's critically damped pull back into range, per second.
constexpr double kStepBand = 14.0;
constexpr float kStepRestSpeed = 1.0F;
constexpr std::uint8_t kStepNoScroll = 2;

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

bool RuntimeCore::live_child(std::uint32_t child) const {
  // One scene lookup answers both: the node is in the scene and not leaving it.
  if (nodes[child].leaving) return false;
  const auto phase = scene.phase(nodes[child].id);
  return phase && phase->first != static_cast<std::uint32_t>(kivra_motion::scene::Phase::Leaving);
}

double RuntimeCore::child_reach(std::uint32_t n, bool horizontal) const {
  std::uint32_t end = n + 1;
  while (end < nodes.size() && nodes[end].parented() && nodes[end].parent >= n) ++end;
  const Rect& box = nodes[n].box;
  double reach = 0.0;
  // From the last child back, the scene is asked only about a child that would reach further:
  // in a list of rows, the last one alone. A stack child's animated height comes with the row
  // stacks; until then its laid-out one counts.
  for (std::uint32_t c = end; c-- > n + 1;) {
    if (nodes[c].parent != n) continue;
    const double r = horizontal ? nodes[c].box.x1 - box.x0 : nodes[c].box.y1 - box.y0;
    if (r > reach && live_child(c)) reach = r;
  }
  return reach;
}

double RuntimeCore::scroll_extent_x(std::uint32_t n) const { return child_reach(n, true) - nodes[n].box.width(); }

double RuntimeCore::scroll_extent_y(std::uint32_t n) const { return child_reach(n, false) - nodes[n].box.height(); }

std::optional<std::uint32_t> RuntimeCore::first_stack_child(std::uint32_t n) const {
  for (std::uint32_t c = n + 1; c < nodes.size() && nodes[c].parented() && nodes[c].parent >= n; ++c) {
    if (nodes[c].parent != n || !live_child(c)) continue;
    const el::El* element = element_of(c);
    if (element != nullptr && element->rare && element->rare->growth_spec) return c;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> RuntimeCore::bottom_child(std::uint32_t n) const {
  if (const auto stack = first_stack_child(n)) return stack;
  std::optional<std::uint32_t> best;
  double lowest = 0.0;
  for (std::uint32_t c = n + 1; c < nodes.size() && nodes[c].parented() && nodes[c].parent >= n; ++c) {
    if (nodes[c].parent != n || !live_child(c)) continue;
    const double bottom = static_cast<double>(nodes[c].box.height()) + (nodes[c].box.y0 - nodes[n].box.y0);
    if (!best || std::strong_order(bottom, lowest) >= 0) {
      best = c;
      lowest = bottom;
    }
  }
  return best;
}

std::optional<double> RuntimeCore::presented_drop(std::uint32_t n, std::uint32_t b, float line) const {
  const auto shown = scene.presented(nodes[b].id);
  if (!shown) return std::nullopt;
  return static_cast<double>(shown->rect.y - nodes[b].box.y0) - static_cast<double>(line - nodes[n].box.y1);
}

std::optional<double> RuntimeCore::pinned_shown_offset(std::uint32_t n, float line) const {
  const auto found = scrolls.find(nodes[n].id);
  const el::El* element = element_of(n);
  if (found == scrolls.end() || !found->second.pinned || element == nullptr || element->scroll_kind != 1) return std::nullopt;
  const types::ScrollState& st = found->second;
  const auto b = bottom_child(n);
  const auto d = b ? presented_drop(n, *b, line) : std::nullopt;
  if (!d) return std::nullopt;
  // The content's bottom; the space a row stack keeps below its rows comes with the stacks.
  std::optional<double> content;
  for (std::uint32_t c = n + 1; c < nodes.size() && nodes[c].parented() && nodes[c].parent >= n; ++c) {
    if (nodes[c].parent == n && live_child(c)) content = std::max(content.value_or(nodes[c].box.y1), static_cast<double>(nodes[c].box.y1));
  }
  if (!content) return std::nullopt;
  const double cap = st.stack_busy == 1 && st.y <= st.stack_bottom + 0.000001 ? st.stack_bottom : HUGE_VAL;
  const double gap = nodes[n].box.y1 - *content;
  const double extent = scroll_extent_y(n);
  if (st.shown_in_step && (gap <= 0.5 || *d - gap >= -0.5)) return *d + std::min(extent, cap);
  if (st.y_max > 0.0) return std::max(*d + std::min(st.y_max, cap), 0.0);
  const double out = *d + std::min(extent, cap);
  return out > 0.0 ? std::optional(out) : std::nullopt;
}

RuntimeCore::Momentum RuntimeCore::step_touch_momentum(types::NodeId id, std::uint8_t axis, double extent, float dt) {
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

bool RuntimeCore::step_vertical(std::uint32_t n, types::ScrollState& st, double extent, float dt, float slack_time) {
  const el::El* element = element_of(n);
  const bool follows = element != nullptr && element->scroll_kind == 1;
  const bool vertical = element != nullptr && element->scroll_axis != 1;
  // Row stacks report busy and growth once they are recorded; until then a stack child is quiet.
  const bool busy = false;
  const bool growing = false;
  bool moving = false;
  if (st.bottom_glide == 0) st.settling = false;
  st.busy_seen = false;
  st.scrolling = st.nudged || std::fabs(st.y_velocity) > kStepRestSpeed || std::fabs(st.x_velocity) > kStepRestSpeed;
  st.scrolled = st.scrolled || st.scrolling;
  st.nudged = false;
  st.y_max = step_max_zero(extent);
  if (st.pinned && follows) {
    st.y = st.y_max;
    st.y_velocity = 0.0F;
    st.bottom_glide = 0;
  } else if (st.bottom_glide != 0) {
    moving = scroll_bottom::glide(st, dt);
  } else {
    moving = step_coast(st.y, st.y_velocity, st.y_max, std::exp(-kStepDecay * dt));
  }
  st.y = std::clamp(st.y, 0.0, st.y_max);
  if (follows && std::fabs(st.y_velocity) <= kStepRestSpeed && st.y >= st.y_max - 0.5 && !growing) st.pinned = true;
  st.stack_busy = busy ? 1 : 0;
  if (slack_time > 0.0F && vertical) {
    // The slack relaxes only under an animated row stack; until stacks are recorded every
    // container with content lands it.
    if (!st.pinned && st.bottom_slack <= 0.0F && !st.slack.changed) {
      st.slack.has_last = false;
    } else if (bottom_child(n)) {
      st.slack = types::Slack::landed(st.slack.landed_top, st.slack.landed_bottom);
      st.bottom_slack = 0.0F;
    }
  }
  return moving || st.bottom_slack > 0.0F;
}

bool RuntimeCore::step_scrolling(float dt) {
  const float slack_time = std::exchange(pending_slack_time, 0.0F);
  if (nodes.empty()) return false;
  const float decay = std::exp(-kStepDecay * dt);
  bool moving = false;
  std::size_t containers = 0;
  for (std::uint32_t n = 0; n < nodes.size(); ++n) {
    const el::El* element = element_of(n);
    if (element == nullptr || element->scroll_kind == kStepNoScroll || nodes[n].leaving) continue;
    ++containers;
    const types::NodeId id = nodes[n].id;
    auto found = scrolls.find(id);
    // A new container starts at rest; one that follows its bottom starts pinned to it.
    if (found == scrolls.end()) {
      types::ScrollState fresh;
      fresh.pinned = element->scroll_kind == 1;
      found = scrolls.emplace(id, fresh).first;
    }
    types::ScrollState& st = found->second;
    const std::uint8_t axes = element->scroll_axis;
    if (axes != 0) {
      const double e = scroll_extent_x(n);
      const Momentum touch = step_touch_momentum(id, 1, e, dt);
      if (touch != Momentum::not_applicable) {
        moving = moving || touch == Momentum::moving;
      } else {
        st.x_max = step_max_zero(e);
        if (st.x_glide != 0) {
          const auto [duration, bounce] = st.spring.value_or(std::pair{kStepGlideDuration, 0.0F});
          moving = scroll_offset::glide_axis(st.x, st.x_glide, st.x_speed, duration, bounce,
                                             std::min(st.x_target.value_or(st.x_max), st.x_max), dt) ||
                   moving;
        } else {
          moving = step_coast(st.x, st.x_velocity, st.x_max, decay) || moving;
        }
        st.x = std::clamp(st.x, 0.0, st.x_max);
      }
    }
    const double ey = axes == 1 ? 0.0 : scroll_extent_y(n);
    const Momentum touch = step_touch_momentum(id, 0, ey, dt);
    if (touch != Momentum::not_applicable) {
      moving = moving || touch == Momentum::moving;
      continue;
    }
    moving = step_vertical(n, st, ey, dt, slack_time) || moving;
  }
  // States of containers that left the arena go with them.
  if (scrolls.size() > containers) std::erase_if(scrolls, [this](const auto& entry) { return !id_index.contains(entry.first); });
  return moving;
}

}  // namespace kivra::runtime
