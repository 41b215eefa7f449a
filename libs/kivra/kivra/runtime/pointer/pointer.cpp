// Pointer press, move and release: the one press in progress, by element key, turned into
// queued actions. No handler runs here; the dispatcher runs the queued actions later.

#include <algorithm>
#include <cmath>

#include "kivra/el/events.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {

// Two presses are at the same place, and a press has not moved, within this many points on
// each axis.
constexpr float kSlop = press_clicks::kClickSlop;
// A release this close before a held press's end is no longer kept.
constexpr double kHoldTolerance = 0.000001;

bool same_press_place(action::Point a, action::Point b) { return std::fabs(a.x - b.x) <= kSlop && std::fabs(a.y - b.y) <= kSlop; }

const el::handler_set::Handlers* press_handlers(const types::Node& n) {
  return n.cold && n.cold->handlers ? n.cold->handlers.get() : nullptr;
}

bool edits_text(const types::Node& n) { return n.cold && n.cold->text_input; }

template <action::Kind K, class Payload>
void queue_action(action::ActionQueue& actions, Payload payload) {
  actions.push(action::Action::make<K>(std::move(payload)));
}

}  // namespace

bool records::Pointer::drag_out_takes_over(const el::handler_set::Handlers* h) const {
  return drag_out_on && h != nullptr && h->rare && h->rare->on_drag_start;
}

void PointerSteps::queue_drag(RuntimeCore& rt, std::uint32_t node, std::uint8_t phase, float x, float y, std::uint8_t flag) {
  const records::Pointer::Press& p = *rt.pointer_.press;
  action::Drag drag{.path = p.key, .word = std::uint32_t{p.button} | (std::uint32_t{p.other} << 16)};
  drag.pointer = NodeSteps::local_point(rt, node, x, y);
  drag.size = p.size;
  drag.press_point = p.local;
  drag.delta = action::Point{x - rt.pointer_.press_start.x, y - rt.pointer_.press_start.y};
  drag.clicks = p.clicks;
  drag.phase = phase;
  drag.flag = flag;
  queue_action<action::Kind::drag>(rt.frame_.actions, std::move(drag));
}

void PointerSteps::cancel_drag_out_session(RuntimeCore& rt) {
  if (!rt.pointer_.drag_out_session) return;
  queue_action<action::Kind::drag_end>(
      rt.frame_.actions, action::DragEnd{std::exchange(rt.pointer_.drag_out_session, std::nullopt)->key, drag_out::DragOutcome{}});
}

bool PointerSteps::try_drag_out(RuntimeCore& rt, float x, float y) {
  // 1 and 2. One attempt a press, strictly beyond the threshold.
  const float dx = x - rt.pointer_.press_start.x;
  const float dy = y - rt.pointer_.press_start.y;
  if (!rt.pointer_.drag_out_armed || dx * dx + dy * dy <= rt.pointer_.press_threshold * rt.pointer_.press_threshold) return false;
  rt.pointer_.drag_out_armed = false;
  // 3 and 4. The element and its item; none, or an empty one, leaves the press as it was.
  const std::optional<std::uint32_t> n = rt.find_keyed(rt.pointer_.press->key);
  const el::handler_set::Handlers* h = n ? press_handlers(rt.arena_.nodes[*n]) : nullptr;
  if (h == nullptr || !h->rare || !h->rare->on_drag_start) return false;
  std::optional<drag_out::DragItem> item = (*h->rare->on_drag_start)(rt.states().as_ref());
  if (!item || item->empty()) return false;
  // 5. The element's box, and the part of it its screen clip shows.
  Rect box = rt.arena_.nodes[*n].box;
  if (*n < rt.paint_.paint_scratch.screen.size() && *n < rt.paint_.paint_scratch.visible.size() && rt.paint_.paint_scratch.visible[*n] != 0) {
    const render::Vec4& drawn = rt.paint_.paint_scratch.screen[*n];
    box = Rect{drawn[0], drawn[1], drawn[0] + drawn[2], drawn[1] + drawn[3]};
  }
  const Rect image = TextSteps::visible_part(rt, *n, box);
  // 6 to 9. The log line, the older session's end, the start and the new session.
  const std::string key = rt.pointer_.press->key;
  if (rt.tooling_.event_logging || rt.tooling_.tracker) rt.log_event("drag-out " + key);
  PointerSteps::cancel_drag_out_session(rt);
  queue_action<action::Kind::drag_start>(rt.frame_.actions, action::Target{key});
  rt.pointer_.drag_out_session = records::Pointer::DragOutSession{key, std::move(*item), image, box, rt.pointer_.press_start, action::Point{x, y}};
  // 10. The platform owns the pointer now: the press, hover and the pointer are forgotten.
  rt.pointer_.press.reset();
  rt.pointer_.dragged_path.reset();
  rt.pointer_.pointer_inside = false;
  rt.pointer_left();
  return true;
}

double records::Clock::clock_seconds() const {
  if (!origin) return now;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - *origin).count();
}

void RuntimeCore::pointer_down(float x, float y) {
  const action::Point at{x, y};
  // A release still kept for a held press comes first: the press it ends came first.
  PointerSteps::end_held_press(*this);
  pointer_.press_hold.reset();
  // 1. A primary press during another button's press only moves the pointer.
  if (pointer_.press && pointer_.press->button != 0) {
    pointer_.pointer = at;
    return;
  }
  // 2. A drag out of the window still waiting for the host ends.
  PointerSteps::cancel_drag_out_session(*this);
  if (pointer_.pending_drag_out) {
    frame_.actions.push(action::Action::make<action::Kind::drag_end>(
        action::DragEnd{*std::exchange(pointer_.pending_drag_out, std::nullopt), drag_out::DragOutcome{}}));
  }
  // 3 to 5. The pointer, the hover flags and the tool tip.
  pointer_.pointer = at;
  if (!hover_.pointer_moved_in_motion && frame_.animating) hover_.pointer_moved_in_motion = true;
  hover_.hover_held = false;
  clear_help();
  std::erase_if(hover_.flips, [](const records::Hover::Flip& f) { return f.on; });
  hover_.hover_on_hold = true;
  // 6 and 7. The node under the pointer.
  const std::optional<std::uint32_t> hit = hit_test(x, y);
  const bool on_input = hit && edits_text(arena_.nodes[*hit]);
  if (!on_input) pointer_.clear_click_tracking();
  // Rings hide after pointer use, except that a click into a text field keeps what the keyboard
  // showed.
  if (!on_input) focus_.focus_visible = false;
  // 8. A press outside a modal scope goes no further than its dismiss handler.
  if (const std::optional<std::uint32_t> scope = KeySteps::focus_scope(*this); scope && (!hit || !focus_.in_focus_scope(*hit, scope))) {
    const el::handler_set::Handlers* h = press_handlers(arena_.nodes[*scope]);
    if (h != nullptr && h->dismiss_mode == 1 && arena_.nodes[*scope].path) {
      queue_action<action::Kind::dismiss>(frame_.actions, action::Target{*arena_.nodes[*scope].path});
    }
    return;
  }
  // 10. A press on selectable text starts or extends the selection; any other press clears it.
  SelectionSteps::text_press(*this, at, PointerSteps::hit_target(*this, at.x, at.y), clock_.clock_seconds());
  // 11. A press on empty space blurs the focused element.
  if (!hit || !arena_.nodes[*hit].path) {
    if (focus_.focused_path) queue_action<action::Kind::focus_release>(frame_.actions, action::Nothing{});
    return;
  }
  const std::uint32_t n = *hit;
  const std::string& key = *arena_.nodes[n].path;
  const el::handler_set::Handlers* h = press_handlers(arena_.nodes[n]);
  // 13 and 14. A press on a link of the hit text is kept for the release to activate; every
  // press consumes the pending first click.
  pointer_.pressed_link.reset();
  if (const std::optional<std::size_t> link = TextSteps::link_at(*this, n, x, y)) pointer_.pressed_link.emplace(key, static_cast<std::uint32_t>(*link));
  const std::optional<records::Pointer::FirstClick> first = std::exchange(pointer_.first_click, std::nullopt);
  // 16 and 17. Click counting and the double press.
  const double time = clock_.clock_seconds();
  pointer_.press_start = at;
  const std::uint32_t clicks = pointer_.press_clicks.press(key, time, at.x, at.y, pointer_.double_click_interval);
  pointer_.double_press_armed = h != nullptr && h->on_double_press && first && first->key == key &&
                       time - first->time <= pointer_.double_click_interval && same_press_place(first->at, at);
  pointer_.press_time = time;
  pointer_.moved_past_slop = false;
  pointer_.scroll_cancelled = false;
  const action::Point local = NodeSteps::local_point(*this, n, x, y);
  if (on_input) {
    // 19. A text input takes the press itself; its click record tells the dispatcher the count.
    // A single Shift+press in the focused input extends its selection from the anchor.
    const bool extends = clicks == 1 && (keys_.modifiers.shift || keys_.shift_held) && focus_.focused_path == key;
    pointer_.input_click.record(input_click::ClickRecord{key, static_cast<std::uint8_t>(extends ? 1 : 0),
                                                         static_cast<std::uint8_t>(std::min<std::uint32_t>(clicks, 255))});
    pointer_.input_click.dragging = key;
    pointer_.input_click.press = 1;
    queue_action<action::Kind::text_input_press>(frame_.actions, action::PointerAt{key, local, at});
  } else {
    // 18. Focus follows the press unless the element leaves it alone.
    const std::optional<std::uint32_t> scope = KeySteps::focus_scope(*this);
    const auto chain = [&](auto&& test) {
      for (std::uint32_t a = n;;) {
        const el::El* e = element_of(a);
        if ((e != nullptr && e->hidden) || !focus_.in_focus_scope(a, scope)) return false;
        if (test(a)) return true;
        if (!arena_.nodes[a].parented()) return false;
        a = arena_.nodes[a].parent;
      }
    };
    const auto focus_flag = [&](bool el::focus::FocusSpec::*flag) {
      return chain([&](std::uint32_t a) { return arena_.nodes[a].focus && (*arena_.nodes[a].focus).*flag; });
    };
    const bool selectable = arena_.nodes[n].text && arena_.nodes[n].text->selectable;
    std::optional<std::uint32_t> target;
    // A press on a link leaves focus where it is.
    if (!pointer_.pressed_link && !focus_flag(&el::focus::FocusSpec::leave_focus_on_press)) {
      if (arena_.nodes[n].focus && arena_.nodes[n].focus->take_focus_on_press && !selectable) {
        target = n;
      } else if (!selectable) {
        chain([&](std::uint32_t a) {
          const auto& f = arena_.nodes[a].focus;
          if (f && (f->focusable || f->take_focus_on_press) && KeySteps::can_focus(*this, a)) target = a;
          return target.has_value();
        });
      }
      if (target && arena_.nodes[*target].path) {
        queue_action<action::Kind::focus_press>(frame_.actions, action::FocusKey{*arena_.nodes[*target].path});
      } else if (focus_.focused_path && !focus_flag(&el::focus::FocusSpec::keep_focus_on_press) &&
                 !chain([&](std::uint32_t a) { return a != n && edits_text(arena_.nodes[a]); })) {
        queue_action<action::Kind::focus_release>(frame_.actions, action::Nothing{});
      }
    }
  }
  pointer_.press = records::Pointer::Press{key, local, {arena_.nodes[n].box.width(), arena_.nodes[n].box.height()}, local, clicks, 0, 0};
  pointer_.press_on_input = on_input;
  pointer_.pointer_inside = true;
  if (!on_input && h != nullptr && h->rare && h->rare->hold_press > 0.0F) {
    pointer_.press_hold = records::Pointer::PressHold{key, time + static_cast<double>(h->rare->hold_press)};
  }
  if (!on_input) {
    // 18. Drag setup: drag-out is armed, or an element drag starts with `Down`.
    pointer_.drag_out_armed = pointer_.drag_out_takes_over(h);
    pointer_.press_threshold = h != nullptr && h->rare && h->rare->drag_threshold ? *h->rare->drag_threshold : 4.0F;
    if (!pointer_.drag_out_armed && h != nullptr && h->on_drag) {
      pointer_.dragged_path = key;
      PointerSteps::queue_drag(*this, n, 0, x, y, 0);
    }
  }
  PointerSteps::interaction_states_now(*this);
}

void RuntimeCore::pointer_move(bool moved, float x, float y) {
  const action::Point at{x, y};
  // 1 and 2. The pointer and the hover flags.
  if (pointer_.pointer != at) {
    hover_.hover_on_hold = false;
    if (!hover_.pointer_moved_in_motion && frame_.animating) hover_.pointer_moved_in_motion = true;
    hover_.hover_held = false;
  }
  pointer_.pointer = at;
  if (x >= 0.0F && y >= 0.0F && x < window_.width && y < window_.height) pointer_.left_during_press = false;
  // 3. Every painted element under the pointer that hears moves, in paint order.
  for (const std::uint32_t position : regions_at(x, y)) {
    const paint::Region& region = paint_.display.hits[position];
    const auto found = arena_.id_index.find(region.id);
    if (found == arena_.id_index.end() || found->second >= arena_.nodes.size()) continue;
    const types::Node& node = arena_.nodes[found->second];
    const el::handler_set::Handlers* h = press_handlers(node);
    if (h == nullptr || !h->rare || !h->rare->on_pointer_move_local || !node.path) continue;
    queue_action<action::Kind::pointer_move>(frame_.actions, action::PointerAt{*node.path, NodeSteps::local_point(*this, found->second, x, y), at});
  }
  // 4. Hover, queued after the moves.
  PointerSteps::update_hover(*this, x, y);
  // 5 and 7. The press, past the slop once it moved far enough. A held press whose release is
  // kept is over for the user: the pointer moves on without dragging it.
  const bool pressing = pointer_.press && !pointer_.pending_release();
  // 6. A drag-out ends the press and the move.
  if (pressing && !pointer_.press_on_input && PointerSteps::try_drag_out(*this, x, y)) {
    PointerSteps::interaction_states_now(*this);
    return;
  }
  if (pressing) {
    if (std::fabs(x - pointer_.press_start.x) > kSlop || std::fabs(y - pointer_.press_start.y) > kSlop) pointer_.moved_past_slop = true;
    // 8. A selection drag follows the pointer, in selectable text or in the pressed input.
    if (selection_.selection.selecting) SelectionSteps::selection_drag_step(*this, at);
    if (moved && pointer_.press_on_input && pointer_.input_click.dragging == pointer_.press->key) {
      pointer_.input_click.record(input_click::ClickRecord{pointer_.press->key, 2, 1});
      queue_action<action::Kind::text_input_press>(
          frame_.actions, action::PointerAt{pointer_.press->key, action::Point{}, at});
    }
    // 9. Whether the pointer is still inside the pressed element.
    if (!pointer_.press_on_input) {
      if (const std::optional<std::uint32_t> n = find_keyed(pointer_.press->key)) {
        bool in = false;
        if (!pointer_.scroll_cancelled) {
          bool painted = false;
          for (const paint::Region& region : paint_.display.hits) {
            if (region.id != arena_.nodes[*n].id) continue;
            painted = true;
            in = in || PointerSteps::hit_contains(*this, *n, x, y);
          }
          if (!painted) {
            const Rect& b = arena_.nodes[*n].box;
            in = b.x0 <= x && x < b.x1 && b.y0 <= y && y < b.y1;
          }
        }
        pointer_.pointer_inside = in;
        pointer_.press->current = NodeSteps::local_point(*this, *n, x, y);
        // Element drags have no threshold: every real move reaches the handler.
        const el::handler_set::Handlers* h = press_handlers(arena_.nodes[*n]);
        if (moved && h != nullptr && h->on_drag && !pointer_.drag_out_takes_over(h)) PointerSteps::queue_drag(*this, *n, 1, x, y, 0);
      }
    }
  }
  PointerSteps::interaction_states_now(*this);
}

void RuntimeCore::pointer_up(float x, float y) {
  const action::Point at{x, y};
  // 1 and 2. The release moves the pointer first.
  const bool left = pointer_.left_during_press;
  pointer_move(pointer_.pointer != at, x, y);
  // 4 and 5. The press ends.
  pointer_.held_press.reset();
  pointer_.press_hold.reset();
  const bool on_input = std::exchange(pointer_.press_on_input, false);
  if (on_input) pointer_.input_click.end_press();
  pointer_.drag_out_armed = false;
  pointer_.dragged_path.reset();
  // 8. The drag ends before the press is reported.
  if (pointer_.press && !on_input) {
    if (const std::optional<std::uint32_t> n = find_keyed(pointer_.press->key)) {
      const el::handler_set::Handlers* h = press_handlers(arena_.nodes[*n]);
      if (h != nullptr && h->on_drag && !pointer_.drag_out_takes_over(h)) PointerSteps::queue_drag(*this, *n, 2, x, y, 0);
    }
  }
  std::optional<records::Pointer::Press> taken = std::exchange(pointer_.press, std::nullopt);
  if (taken) {
    // 6. Hover is what lies under the pointer again.
    PointerSteps::refresh_hover(*this);
    const bool armed = std::exchange(pointer_.double_press_armed, false);
    // A release that ends a drag which selected something is no click.
    const bool dragged = selection_.selection.selecting && SelectionSteps::end_selection_drag(*this, pointer_.moved_past_slop);
    if (pointer_.moved_past_slop) pointer_.press_clicks.clear();
    // 8. The pressed element, found again by its key.
    const std::optional<std::uint32_t> n = on_input ? std::nullopt : find_keyed(taken->key);
    if (n) {
      const el::handler_set::Handlers* h = press_handlers(arena_.nodes[*n]);
      // The pressed link is activated when the release, still inside, lands on that same link.
      if (pointer_.pressed_link && pointer_.pressed_link->first == taken->key && pointer_.pointer_inside) {
        if (const std::optional<std::size_t> link = TextSteps::link_at(*this, *n, x, y); link && *link == pointer_.pressed_link->second) {
          queue_action<action::Kind::link>(frame_.actions, action::Link{taken->key, pointer_.pressed_link->second, at});
        }
      }
      pointer_.pressed_link.reset();
      if (h != nullptr && (h->on_press || h->on_click) && pointer_.pointer_inside && !dragged) {
        queue_action<action::Kind::press>(frame_.actions, action::Target{taken->key, false,
                                                           std::uint32_t{taken->button} | (std::uint32_t{taken->other} << 16)});
      }
      if (!pointer_.moved_past_slop && h != nullptr && h->on_double_press && taken->button == 0 && pointer_.pointer_inside &&
          clock_.clock_seconds() - pointer_.press_time <= pointer_.double_click_interval) {
        if (armed) {
          queue_action<action::Kind::double_press>(frame_.actions, action::Target{taken->key});
        } else {
          pointer_.first_click = records::Pointer::FirstClick{taken->key, pointer_.press_time, pointer_.press_start};
        }
      }
    }
    pointer_.pointer_inside = false;
    PointerSteps::interaction_states_now(*this);
  }
  selection_.selection.selecting = false;
  // 9 and 10. A pointer that left the window during the press is gone now.
  pointer_.left_during_press = false;
  if (!left && (!pointer_.pointer || (pointer_.pointer->x >= 0.0F && pointer_.pointer->y >= 0.0F && pointer_.pointer->x < window_.width && pointer_.pointer->y < window_.height))) return;
  pointer_left();
}

void PointerSteps::release_primary(RuntimeCore& rt, float x, float y) {
  if (rt.pointer_.press && rt.pointer_.press->button != 0) {
    rt.pointer_.pointer = action::Point{x, y};
    return;
  }
  if (rt.hold_release(x, y)) return;
  rt.pointer_up(x, y);
}

bool RuntimeCore::hold_release(float x, float y) {
  if (!pointer_.press_hold || !pointer_.press || pointer_.press->button != 0 || pointer_.press_on_input || pointer_.press->key != pointer_.press_hold->key) return false;
  if (clock_.clock_seconds() + kHoldTolerance >= pointer_.press_hold->until) return false;
  pointer_.press_hold->release_pending = true;
  pointer_.press_hold->release = action::Point{x, y};
  // The host wakes for the held press's end as for any other wake.
  timer_wake::insert_wake(clock_.wakes, pointer_.press_hold->until);
  return true;
}

void PointerSteps::end_held_press(RuntimeCore& rt) {
  if (!rt.pointer_.pending_release()) return;
  const records::Pointer::PressHold hold = *std::exchange(rt.pointer_.press_hold, std::nullopt);
  if (!rt.pointer_.press || rt.pointer_.press->button != 0 || rt.pointer_.press->key != hold.key) return;
  // The pointer may have moved on since the release; it is there again after the release.
  const std::optional<action::Point> now_at = rt.pointer_.pointer;
  rt.pointer_up(hold.release.x, hold.release.y);
  if (now_at && rt.pointer_.pointer && *now_at != hold.release) rt.pointer_move(true, now_at->x, now_at->y);
}

void RuntimeCore::button_down(std::uint16_t button, std::uint16_t other, float x, float y) {
  if (button == 0) {
    pointer_down(x, y);
    return;
  }
  PointerSteps::end_held_press(*this);
  if (button == 1) {
    if (!pointer_.press) secondary_press(x, y);
    pointer_.pointer = action::Point{x, y};
    return;
  }
  if (pointer_.press) {
    pointer_.pointer = action::Point{x, y};
    return;
  }
  pointer_.pointer = action::Point{x, y};
  clear_help();
  const std::uint8_t bit = static_cast<std::uint8_t>(1U << std::min<std::uint16_t>(button - 2, 3));
  std::optional<std::uint32_t> top;
  for (auto it = paint_.display.hits.rbegin(); it != paint_.display.hits.rend() && !top; ++it) {
    if (!(it->rect.x0 <= x && x < it->rect.x1 && it->rect.y0 <= y && y < it->rect.y1)) continue;
    const auto found = arena_.id_index.find(it->id);
    if (found != arena_.id_index.end() && found->second < arena_.nodes.size()) top = found->second;
  }
  if (!top) return;
  const std::optional<std::uint32_t> scope = KeySteps::focus_scope(*this);
  for (std::uint32_t a = *top;;) {
    const el::El* e = element_of(a);
    if (NodeSteps::is_exiting(*this, a) || (e != nullptr && e->hidden) || !focus_.in_focus_scope(a, scope)) return;
    const el::handler_set::Handlers* h = press_handlers(arena_.nodes[a]);
    if (h != nullptr && h->rare && (h->rare->buttons & bit) != 0 && (h->on_press || h->on_click || h->on_drag) &&
        arena_.nodes[a].path) {
      pointer_.double_press_armed = false;
      pointer_.first_click.reset();
      pointer_.press_clicks.clear();
      pointer_.press_start = action::Point{x, y};
      pointer_.press_time = clock_.clock_seconds();
      pointer_.moved_past_slop = false;
      pointer_.scroll_cancelled = false;
      const action::Point local = NodeSteps::local_point(*this, a, x, y);
      pointer_.press = records::Pointer::Press{*arena_.nodes[a].path, local, {arena_.nodes[a].box.width(), arena_.nodes[a].box.height()}, local, 1, button, other};
      pointer_.press_on_input = false;
      pointer_.pointer_inside = true;
      pointer_.drag_out_armed = false;
      if (h->on_drag) {
        pointer_.dragged_path = *arena_.nodes[a].path;
        PointerSteps::queue_drag(*this, a, 0, x, y, 0);
      }
      PointerSteps::interaction_states_now(*this);
      return;
    }
    if (!arena_.nodes[a].parented()) return;
    a = arena_.nodes[a].parent;
  }
}

void RuntimeCore::button_up(std::uint16_t button, std::uint16_t other, float x, float y) {
  if (button == 0) {
    PointerSteps::release_primary(*this, x, y);
    return;
  }
  if (button == 1) {
    secondary_release(x, y);
    return;
  }
  if (pointer_.press && pointer_.press->button == button && (button != 5 || pointer_.press->other == other)) {
    pointer_up(x, y);
    return;
  }
  pointer_.pointer = action::Point{x, y};
}

void RuntimeCore::cancel_pointer() {
  cancel_drag();
  // A cancelled press ends a selection drag where it is.
  selection_.selection.selecting = false;
  PointerSteps::cancel_drag_out_session(*this);
  if (pointer_.pending_drag_out) {
    frame_.actions.push(action::Action::make<action::Kind::drag_end>(
        action::DragEnd{*std::exchange(pointer_.pending_drag_out, std::nullopt), drag_out::DragOutcome{}}));
  }
  pointer_.clear_click_tracking();
  pointer_.press.reset();
  pointer_.press_hold.reset();
  pointer_.secondary_key.reset();
  pointer_.secondary_link.reset();
  pointer_.press_on_input = false;
  pointer_.pointer_inside = false;
  pointer_left();
  if (file_drag_.file_drag_hovering) {
    file_drag_.file_drag_hovering = false;
    file_drag_.file_drag_paths.clear();
    file_drag_.file_drag_target.reset();
    queue_action<action::Kind::file_drag>(frame_.actions, action::FileDrag{3, {}, {}});
  }
  PointerSteps::interaction_states_now(*this);
}

void RuntimeCore::pointer_left() {
  if (pointer_.press) {
    pointer_.left_during_press = true;
    return;
  }
  pointer_.pointer.reset();
  hover_.hover_target.reset();
  pointer_.left_during_press = false;
  PointerSteps::refresh_hover(*this);
  PointerSteps::interaction_states_now(*this);
}

}  // namespace kivra::runtime
