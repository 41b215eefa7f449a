// Wheel and gesture input: wheel events grouped into gestures and locked to one axis, offered to
// the elements under the pointer that take the wheel, else scrolling the container there; pinch,
// rotate and double-tap gestures for the elements that handle them; and scripted flings.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/rebuild/steps.hpp"

namespace kivra::runtime {

namespace {
// A begin within this long of an end continues the gesture.
constexpr double kWheelContinue = 0.05;
// Quiet time after which the next wheel event starts a new gesture, without and with a begin.
constexpr double kWheelGap = 0.1;
constexpr double kWheelGapBegun = 1.0;
constexpr std::uint8_t kWheelUndecided = 2;

const el::handler_set::Handlers* handlers_of(const types::Node& node) {
  return node.cold ? node.cold->handlers.get() : nullptr;
}

bool inside(const Rect& r, float x, float y) { return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1; }

std::string wheel_number(const char* format, float v) {
  char out[48];
  std::snprintf(out, sizeof out, format, static_cast<double>(v));
  return out;
}
}  // namespace

std::optional<std::uint32_t> FrameSteps::scroll_container_at(const RuntimeCore& rt, float x, float y, std::uint8_t axis) {
  const std::size_t painted = rt.paint_.paint_scratch.screen.size();
  for (std::uint32_t i = static_cast<std::uint32_t>(rt.arena_.nodes.size()); i-- > 0;) {
    const el::El* element = rt.element_of(i);
    if (element == nullptr || element->scroll_kind == 2 || rt.arena_.nodes[i].leaving || rt.arena_.nodes[i].hidden) continue;
    const std::uint8_t axes = element->scroll_axis;
    if ((axis == 0 && axes == 1) || (axis == 1 && axes == 0)) continue;
    // The box where paint drew it, cut by the clips above it; before the first paint, the
    // laid-out box moved by the offsets above it.
    Rect box = RebuildSteps::read_box(rt, i, true);
    if (i < painted) {
      const render::Vec4& s = rt.paint_.paint_scratch.screen[i];
      box = Rect{s[0], s[1], s[0] + s[2], s[1] + s[3]};
      if (i < rt.arena_.inherited.size()) box = types::input_part(box, rt.arena_.inherited[i], rt.window_.pixel_scale);
    }
    if (inside(box, x, y)) return i;
  }
  return std::nullopt;
}

std::vector<std::string> FrameSteps::wheel_targets(const RuntimeCore& rt, float x, float y) {
  // The topmost element that reacts under the point, and the innermost scroll container there.
  std::optional<std::uint32_t> hit;
  for (auto it = rt.paint_.display.hits.rbegin(); it != rt.paint_.display.hits.rend(); ++it) {
    if (!inside(it->rect, x, y)) continue;
    const auto found = rt.arena_.id_index.find(it->id);
    if (found != rt.arena_.id_index.end()) hit = found->second;
    break;
  }
  const std::optional<std::uint32_t> container = FrameSteps::scroll_container_at(rt, x, y, 2);
  // The container when it lies inside the hit element, else the hit element.
  std::optional<std::uint32_t> start = hit;
  if (container && (!hit || *container >= *hit)) {
    bool within = !hit;
    for (std::uint32_t at = *container; !within;) {
      if (at == *hit) within = true;
      if (!rt.arena_.nodes[at].parented()) break;
      at = rt.arena_.nodes[at].parent;
    }
    if (within) start = container;
  }
  std::vector<std::string> out;
  if (!start) return out;
  for (std::uint32_t at = *start;;) {
    const types::Node& node = rt.arena_.nodes[at];
    if (node.leaving || node.hidden) break;
    const auto* h = handlers_of(node);
    if (h != nullptr && h->rare && h->rare->on_wheel && node.path) out.push_back(*node.path);
    const el::El* element = rt.element_of(at);
    if ((element != nullptr && element->scroll_kind != 2) || !node.parented()) break;
    at = node.parent;
  }
  return out;
}

void FrameSteps::wheel_began(RuntimeCore& rt) {
  scroll_x::WheelLock& lock = rt.scrolling_.wheel_lock;
  bool queued_any = false;
  bool queued_this = false;
  for (const action::Queued& q : rt.frame_.actions.items()) {
    if (q.action.kind() != action::Kind::wheel) continue;
    queued_any = true;
    queued_this = queued_this || q.action.get<action::Kind::wheel>().counter == lock.counter;
  }
  // A gesture that decided nothing yet, or that continued another, gives way to a new one; else
  // a begin soon after an end continues the gesture.
  bool fresh = lock.seen == lock.counter
                   ? lock.continued || (lock.axis == kWheelUndecided && !lock.owner && !queued_this)
                   : !queued_this || lock.continued;
  bool continued = false;
  if (!fresh) {
    continued = lock.ended && rt.clock_.now - lock.ended_at <= kWheelContinue;
    fresh = !continued;
  }
  if (fresh) {
    ++lock.counter;
    if (!queued_any) {
      lock.seen = lock.counter;
      lock.axis = kWheelUndecided;
      lock.container.reset();
      lock.owner.reset();
    }
  }
  lock.continued = continued;
  lock.began = true;
  lock.active = true;
  lock.ended = false;
  lock.last_event_at = rt.clock_.now;
}

void RuntimeCore::wheel_input(const input::canvas_input::WheelEvent& event) {
  scroll_x::WheelLock& lock = scrolling_.wheel_lock;
  if (event.phase == 0) FrameSteps::wheel_began(*this);
  const bool still = event.dx == 0.0F && event.dy == 0.0F;
  if (still && event.phase == 1) return;
  if (!still) {
    // A wheel step dismisses the tool tip and supersedes the scrolls the program asked for.
    clear_help();
    frame_.pending.scrolls.clear();
    frame_.pending.reveals.clear();
    scrolling_.reveals.clear();
  }
  bool queued_any = false;
  const auto queued_this = [&] {
    for (const action::Queued& q : frame_.actions.items()) {
      if (q.action.kind() != action::Kind::wheel) continue;
      queued_any = true;
      if (q.action.get<action::Kind::wheel>().counter == lock.counter) return true;
    }
    return false;
  };
  queued_this();
  if (!still) {
    const double gap = clock_.now - lock.last_event_at;
    const float locked_delta = lock.axis == 1 ? event.dx : event.dy;
    const bool fresh = lock.ended || !lock.active || gap > (lock.began ? kWheelGapBegun : kWheelGap) ||
                       (!lock.began && lock.seen == lock.counter && lock.axis != kWheelUndecided && locked_delta == 0.0F);
    if (fresh && event.phase != 0) {
      ++lock.counter;
      if (!queued_any) {
        lock.owner.reset();
        lock.container.reset();
        lock.seen = lock.counter;
        lock.axis = kWheelUndecided;
      }
      lock.began = false;
      lock.ended = false;
    }
    lock.active = true;
    lock.last_event_at = clock_.now;
  }
  const action::Point at{event.x, event.y};
  std::vector<std::string> candidates;
  bool direct = false;
  if (lock.seen == lock.counter && lock.owner) {
    // The owner takes the rest of its gesture: the action carries no candidates.
  } else if (lock.seen == lock.counter && !queued_this() && lock.axis != kWheelUndecided) {
    direct = true;
  } else {
    candidates = FrameSteps::wheel_targets(*this, event.x, event.y);
    direct = candidates.empty() && !queued_this() && !lock.owner;
  }
  if (direct) {
    FrameSteps::scroll_by_wheel(*this, lock.counter, event.x, event.y, event.dx, event.dy);
  } else {
    action::Wheel wheel{std::move(candidates), lock.counter, event.dx,    event.dy,         at,
                        event.phase,           event.modifiers, event.extra, lock.continued, event.precise};
    frame_.actions.push(action::Action::make<action::Kind::wheel>(std::move(wheel)));
  }
  if (event.phase == 2) {
    lock.ended = true;
    lock.ended_at = clock_.now;
  }
}

void FrameSteps::cancel_press_for_scroll(RuntimeCore& rt, std::uint32_t container) {
  if (!rt.pointer_.pressed_path) return;
  const auto pressed = rt.find_path(*rt.pointer_.pressed_path);
  if (!pressed) return;
  const auto* h = handlers_of(rt.arena_.nodes[*pressed]);
  if (h != nullptr && h->on_drag) return;
  for (std::uint32_t at = *pressed;; at = rt.arena_.nodes[at].parent) {
    if (at == container) {
      // The content moved under the press: its release is no click.
      rt.scrolling_.scroll_cancelled_press = true;
      rt.pointer_.pressed_path.reset();
      return;
    }
    if (!rt.arena_.nodes[at].parented()) return;
  }
}

void FrameSteps::scroll_by_wheel(RuntimeCore& rt, std::uint64_t counter, float x, float y, float dx, float dy) {
  if (dx == 0.0F && dy == 0.0F) return;
  scroll_x::WheelLock& lock = rt.scrolling_.wheel_lock.sync_gesture(counter);
  const float locked = lock.axis == 1 ? dx : dy;
  if (lock.axis == kWheelUndecided || (!lock.began && locked == 0.0F)) {
    const auto across = std::fabs(dx) > std::fabs(dy) ? FrameSteps::scroll_container_at(rt, x, y, 1) : std::nullopt;
    lock.axis = across ? 1 : 0;
    lock.container = across ? std::optional(rt.arena_.nodes[*across].id) : std::nullopt;
  }
  if (lock.axis == 1) {
    if (dx == 0.0F) return;
    rt.clear_help();
    std::optional<std::uint32_t> target;
    if (lock.container) {
      const auto found = rt.arena_.id_index.find(*lock.container);
      if (found != rt.arena_.id_index.end() && !rt.arena_.nodes[found->second].leaving && !rt.arena_.nodes[found->second].hidden) target = found->second;
    }
    if (!target) target = FrameSteps::scroll_container_at(rt, x, y, 1);
    if (!target) return;
    const auto st = rt.scrolling_.scrolls.find(rt.arena_.nodes[*target].id);
    if (st == rt.scrolling_.scrolls.end()) return;
    const double before = st->second.x;
    st->second.x = std::clamp(st->second.x - dx, 0.0, st->second.x_max);
    st->second.x_velocity = 0.0F;
    st->second.x_glide = 0;
    st->second.nudged = true;
    if (rt.logging()) rt.log_event(wheel_number("wheel-x %.1f", dx));
    if (st->second.x != before) FrameSteps::cancel_press_for_scroll(rt, *target);
    return;
  }
  if (dy == 0.0F) return;
  rt.clear_help();
  rt.frame_.pending.scrolls.clear();
  rt.frame_.pending.reveals.clear();
  const auto target = FrameSteps::scroll_container_at(rt, x, y, 0);
  if (!target) return;
  const auto st = rt.scrolling_.scrolls.find(rt.arena_.nodes[*target].id);
  if (st == rt.scrolling_.scrolls.end()) return;
  types::ScrollState& s = st->second;
  const double before = s.y;
  s.y = std::clamp(s.y - dy, 0.0, s.y_max);
  s.y_velocity = 0.0F;
  s.bottom_glide = 0;
  s.bottom_target.reset();
  s.nudged = true;
  const el::El* element = rt.element_of(*target);
  s.pinned = element != nullptr && element->scroll_kind == 1 && s.y >= s.y_max - 0.5;
  if (rt.logging()) rt.log_event(wheel_number("wheel %.1f", dy));
  if (s.y != before) FrameSteps::cancel_press_for_scroll(rt, *target);
}

std::optional<bool> FrameSteps::deliver_wheel(RuntimeCore& rt, std::string_view path, const input::canvas_input::WheelEvent& event,
                                               el::tx::Tx& tx) {
  const auto at = rt.find_path(path);
  if (!at) return std::nullopt;
  const auto* h = handlers_of(rt.arena_.nodes[*at]);
  if (h == nullptr || !h->rare || !h->rare->on_wheel) return std::nullopt;
  // The handler reads the pointer in its element's own points.
  input::canvas_input::WheelEvent local = event;
  const Rect box = RebuildSteps::read_box(rt, *at, true);
  local.x -= box.x0;
  local.y -= box.y0;
  const bool handled = (*h->rare->on_wheel)(rt.states(), local, tx);
  if (!handled) tx.local_only = false;
  return handled;
}

bool FrameSteps::run_wheel(RuntimeCore& rt, const action::Wheel& wheel, el::tx::Tx& frame_tx) {
  scroll_x::WheelLock& lock = rt.scrolling_.wheel_lock.sync_gesture(wheel.counter);
  const input::canvas_input::WheelEvent event{wheel.dx,        wheel.dy,    wheel.at.x,     wheel.at.y,   wheel.phase,
                                              wheel.modifiers, wheel.extra, wheel.precise, wheel.continued};
  const auto turn = [&](std::string_view path) -> std::optional<bool> {
    el::tx::Tx tx = rt.new_tx();
    const std::optional<bool> handled = FrameSteps::deliver_wheel(rt, path, event, tx);
    if (handled) {
      window_requests::serve(rt, tx);
      action::merge(frame_tx, std::move(tx));
    }
    return handled;
  };
  if (lock.owner) {
    // The owner keeps the gesture, even when it answers that it did not handle a step.
    const std::string owner = *lock.owner;
    if (turn(owner)) return true;
    lock.owner.reset();
  } else if (lock.axis == kWheelUndecided) {
    for (const std::string& path : wheel.paths) {
      if (turn(path).value_or(false)) {
        lock.owner = path;
        return true;
      }
    }
  }
  FrameSteps::scroll_by_wheel(rt, wheel.counter, wheel.at.x, wheel.at.y, wheel.dx, wheel.dy);
  return false;
}

void RuntimeCore::gesture_input(std::uint8_t kind, float delta, float x, float y, std::uint8_t phase) {
  std::vector<std::string> paths;
  // The start node as for the wheel, then every element up to the root that takes the gesture.
  std::optional<std::uint32_t> start;
  for (auto it = paint_.display.hits.rbegin(); it != paint_.display.hits.rend() && !start; ++it) {
    if (!inside(it->rect, x, y)) continue;
    const auto found = arena_.id_index.find(it->id);
    if (found == arena_.id_index.end()) break;
    start = found->second;
  }
  if (const auto container = FrameSteps::scroll_container_at(*this, x, y, 2); container && (!start || *container > *start)) {
    bool within = !start;
    for (std::uint32_t at = *container; !within && arena_.nodes[at].parented();) {
      at = arena_.nodes[at].parent;
      within = at == *start;
    }
    if (within) start = container;
  }
  for (std::optional<std::uint32_t> at = start; at;) {
    const types::Node& node = arena_.nodes[*at];
    if (node.leaving || node.hidden) break;
    const auto* h = handlers_of(node);
    const bool takes = h != nullptr && h->rare &&
                       (kind == 0 ? static_cast<bool>(h->rare->on_magnify)
                                  : kind == 1 ? static_cast<bool>(h->rare->on_rotate) : static_cast<bool>(h->rare->on_smart_magnify));
    if (takes && node.path) paths.push_back(*node.path);
    at = node.parented() ? std::optional(node.parent) : std::nullopt;
  }
  if (paths.empty()) return;
  frame_.actions.push(action::Action::make<action::Kind::gesture>(action::Gesture{kind, delta, std::move(paths), {x, y}, phase}));
}

bool FrameSteps::run_gesture(RuntimeCore& rt, const action::Gesture& gesture, el::tx::Tx& frame_tx) {
  for (const std::string& path : gesture.paths) {
    const auto at = rt.find_path(path);
    if (!at) continue;
    const auto* h = handlers_of(rt.arena_.nodes[*at]);
    if (h == nullptr || !h->rare) continue;
    const Rect box = RebuildSteps::read_box(rt, *at, true);
    el::tx::Tx tx = rt.new_tx();
    bool handled = false;
    if (gesture.kind == 0 && h->rare->on_magnify) {
      handled = (*h->rare->on_magnify)(rt.states(), {gesture.value, gesture.at.x - box.x0, gesture.at.y - box.y0, gesture.phase}, tx);
    } else if (gesture.kind == 1 && h->rare->on_rotate) {
      handled = (*h->rare->on_rotate)(rt.states(), {gesture.value, gesture.at.x - box.x0, gesture.at.y - box.y0, gesture.phase}, tx);
    } else if (gesture.kind == 2 && h->rare->on_smart_magnify) {
      (*h->rare->on_smart_magnify)(rt.states(), tx);
      handled = true;
    } else {
      continue;
    }
    window_requests::serve(rt, tx);
    action::merge(frame_tx, std::move(tx));
    if (handled) return true;
  }
  return false;
}

void RuntimeCore::fling_x(float x, float y, float vx, float vy) {
  clear_help();
  const auto across = std::fabs(vx) > std::fabs(vy) ? FrameSteps::scroll_container_at(*this, x, y, 1) : std::nullopt;
  if (!across) {
    fling_y(x, y, vy);
    return;
  }
  const auto st = scrolling_.scrolls.find(arena_.nodes[*across].id);
  if (st == scrolling_.scrolls.end()) return;
  st->second.x_velocity = -vx;
  st->second.x_glide = 0;
  if (logging()) log_event(wheel_number("fling-x %g", vx));
  if (vx != 0.0F) FrameSteps::cancel_press_for_scroll(*this, *across);
}

void RuntimeCore::fling_y(float x, float y, float vy) {
  clear_help();
  const auto target = FrameSteps::scroll_container_at(*this, x, y, 0);
  if (!target) return;
  const auto st = scrolling_.scrolls.find(arena_.nodes[*target].id);
  if (st == scrolling_.scrolls.end()) return;
  st->second.y_velocity = -vy;
  st->second.pinned = false;
  st->second.bottom_glide = 0;
  st->second.bottom_target.reset();
  if (logging()) log_event(wheel_number("fling %g", vy));
  if (vy != 0.0F) FrameSteps::cancel_press_for_scroll(*this, *target);
}

}  // namespace kivra::runtime

// --- Touch.

namespace kivra::runtime {

namespace {
// A finger must move this far before the touch decides between pointing and scrolling.
constexpr float kTouchSlop = 8.0F;
// The rubber band: overscroll is scaled by 0.55 and approaches 300 points.
constexpr double kBandScale = 0.55;
constexpr double kBandLimit = 300.0;
constexpr float kFlingCap = 8000.0F;
// A lift this long after the last move is no fling.
constexpr double kFlingWindow = 0.1;

input::InputEvent pointer_event(input::InputEvent::Kind kind) {
  input::InputEvent e;
  e.kind = kind;
  return e;
}
}  // namespace

void RuntimeCore::touch_input(std::uint64_t id, std::uint8_t phase, float x, float y, double time) {
  using K = input::InputEvent::Kind;
  const auto state_of = [this](types::NodeId node) -> types::ScrollState* {
    const auto found = scrolling_.scrolls.find(node);
    return found == scrolling_.scrolls.end() ? nullptr : &found->second;
  };
  // The touch's presses, moves and releases go through the window's pointer intake.
  const auto pointer = [this](K kind, float px, float py) { apply_input(pointer_event(kind), px, py); };
  if (phase == 0) {
    if (scrolling_.touch.state != 0) return;  // a second finger is ignored
    bool regrabbed = false;
    if (const auto across = FrameSteps::scroll_container_at(*this, x, y, 1)) {
      if (types::ScrollState* st = state_of(arena_.nodes[*across].id)) {
        st->x_velocity = 0.0F;
        if (scrolling_.scroll_grab.axis == 1 && scrolling_.scroll_grab.container == arena_.nodes[*across].id) {
          scrolling_.scroll_grab.dragging = true;
          scrolling_.scroll_grab.offset = st->x;
          regrabbed = true;
        }
      }
    }
    const auto down = FrameSteps::scroll_container_at(*this, x, y, 0);
    if (down) {
      if (types::ScrollState* st = state_of(arena_.nodes[*down].id)) {
        st->y_velocity = 0.0F;
        st->bottom_glide = 0;
        st->bottom_target.reset();
        if (!regrabbed) scrolling_.scroll_grab = records::Scrolling::ScrollGrab{arena_.nodes[*down].id, 0, true, st->y};
      }
    }
    pointer(K::pointer_move, x, y);
    pointer(K::pointer_down, x, y);
    scrolling_.touch = records::Scrolling::Touch{static_cast<std::uint8_t>(down ? 1 : 2), down ? arena_.nodes[*down].id : types::NodeId{}, id, x, y, time, 0.0F,
                  0.0F, false, 0};
    return;
  }
  if (scrolling_.touch.state == 0 || scrolling_.touch.id != id) return;
  if (phase == 1) {
    const float dx = x - scrolling_.touch.start_x;
    const float dy = y - scrolling_.touch.start_y;
    if (scrolling_.touch.mode == 0) {
      if (std::hypot(dx, dy) <= kTouchSlop) return;
      const auto pressed = pointer_.pressed_path ? find_path(*pointer_.pressed_path) : std::nullopt;
      const auto* h = pressed ? handlers_of(arena_.nodes[*pressed]) : nullptr;
      const auto across = std::fabs(dy) < std::fabs(dx) ? FrameSteps::scroll_container_at(*this, scrolling_.touch.start_x, scrolling_.touch.start_y, 1) : std::nullopt;
      types::ScrollState* across_state = across ? state_of(arena_.nodes[*across].id) : nullptr;
      if (h != nullptr && h->on_drag) {
        scrolling_.touch.mode = 1;
      } else if (across_state != nullptr) {
        scrolling_.scroll_grab = records::Scrolling::ScrollGrab{arena_.nodes[*across].id, 1, true, across_state->x};
        scrolling_.touch.container = arena_.nodes[*across].id;
        scrolling_.touch.horizontal = true;
        scrolling_.touch.mode = 2;
      } else if (scrolling_.scroll_grab.axis == 1) {
        scrolling_.scroll_grab.dragging = false;
        if (types::ScrollState* st = scrolling_.touch.state == 1 ? state_of(scrolling_.touch.container) : nullptr) {
          scrolling_.scroll_grab = records::Scrolling::ScrollGrab{scrolling_.touch.container, 0, true, st->y};
        }
        scrolling_.touch.mode = 2;
      } else {
        scrolling_.touch.mode = scrolling_.touch.state == 1 ? 2 : 1;
      }
    }
    const float u = scrolling_.touch.horizontal ? dx : dy;
    if (time > scrolling_.touch.last_time) scrolling_.touch.velocity = static_cast<float>((u - scrolling_.touch.last_u) / (time - scrolling_.touch.last_time));
    scrolling_.touch.last_u = u;
    scrolling_.touch.last_time = time;
    if (scrolling_.touch.mode == 1) {
      pointer(K::pointer_move, x, y);
      return;
    }
    if (scrolling_.scroll_grab.axis == 2 || scrolling_.scroll_grab.container != scrolling_.touch.container) return;
    types::ScrollState* st = state_of(scrolling_.touch.container);
    if (st == nullptr) return;
    const double raw = scrolling_.scroll_grab.offset - u;
    const double maximum = scrolling_.touch.horizontal ? st->x_max : st->y_max;
    const double inside = std::clamp(raw, 0.0, maximum);
    const double over = raw - inside;
    const double shown = inside + over * kBandScale / (std::fabs(over) * kBandScale / kBandLimit + 1.0);
    (scrolling_.touch.horizontal ? st->x : st->y) = shown;
    if (!scrolling_.touch.horizontal) st->pinned = false;
    st->nudged = true;
    const auto at = arena_.id_index.find(scrolling_.touch.container);
    if (at != arena_.id_index.end()) FrameSteps::cancel_press_for_scroll(*this, at->second);
    return;
  }
  // Ended (2) or cancelled (3).
  const records::Scrolling::Touch ended = std::exchange(scrolling_.touch, records::Scrolling::Touch{});
  // The touch's own grabbed container coasts on along the grab axis, or stops.
  types::ScrollState* own = scrolling_.scroll_grab.container == ended.container ? state_of(ended.container) : nullptr;
  const auto coast_at = [&](float v) {
    if (own != nullptr) (scrolling_.scroll_grab.axis == 1 ? own->x_velocity : own->y_velocity) = v;
  };
  scrolling_.scroll_grab.dragging = false;
  float release_x = x;
  float release_y = y;
  if (ended.mode == 2) {
    if (phase == 3) {
      coast_at(0.0F);
      cancel_pointer();
      return;
    }
    const float finger = time - ended.last_time < kFlingWindow ? ended.velocity : 0.0F;
    coast_at(-std::clamp(finger, -kFlingCap, kFlingCap));
    release_x = ended.start_x;
    release_y = ended.start_y;
  } else {
    coast_at(0.0F);
    if (phase == 3) {
      cancel_pointer();
      return;
    }
    if (ended.mode == 1) pointer(K::pointer_move, x, y);
  }
  pointer(K::pointer_up, release_x, release_y);
}

}  // namespace kivra::runtime
