// Pointer press, move and release: the one press in progress, by element key, turned into
// queued actions. No handler runs here; the dispatcher runs the queued actions later.

#include <algorithm>
#include <cmath>

#include "kivra/el/events.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_spec.hpp"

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

bool RuntimeCore::drag_out_takes_over(const el::handler_set::Handlers* h) const {
  return drag_out_on && h != nullptr && h->rare && h->rare->on_drag_start;
}

void RuntimeCore::queue_drag(std::uint32_t node, std::uint8_t phase, float x, float y, std::uint8_t flag) {
  const Press& p = *press;
  action::Drag drag{.path = p.key, .word = std::uint32_t{p.button} | (std::uint32_t{p.other} << 16)};
  drag.pointer = local_point(node, x, y);
  drag.size = p.size;
  drag.press_point = p.local;
  drag.delta = action::Point{x - press_start.x, y - press_start.y};
  drag.clicks = p.clicks;
  drag.phase = phase;
  drag.flag = flag;
  queue_action<action::Kind::drag>(actions, std::move(drag));
}

void RuntimeCore::cancel_drag_out_session() {
  if (!drag_out_session) return;
  queue_action<action::Kind::drag_end>(
      actions, action::DragEnd{std::exchange(drag_out_session, std::nullopt)->key, drag_out::DragOutcome{}});
}

bool RuntimeCore::try_drag_out(float x, float y) {
  // 1 and 2. One attempt a press, strictly beyond the threshold.
  const float dx = x - press_start.x;
  const float dy = y - press_start.y;
  if (!drag_out_armed || dx * dx + dy * dy <= press_threshold * press_threshold) return false;
  drag_out_armed = false;
  // 3 and 4. The element and its item; none, or an empty one, leaves the press as it was.
  const std::optional<std::uint32_t> n = find_keyed(press->key);
  const el::handler_set::Handlers* h = n ? press_handlers(nodes[*n]) : nullptr;
  if (h == nullptr || !h->rare || !h->rare->on_drag_start) return false;
  std::optional<drag_out::DragItem> item = (*h->rare->on_drag_start)(states().as_ref());
  if (!item || item->empty()) return false;
  // 5. The element's box, and the part of it its screen clip shows.
  Rect box = nodes[*n].box;
  if (*n < paint_scratch.screen.size() && *n < paint_scratch.visible.size() && paint_scratch.visible[*n] != 0) {
    const render::Vec4& drawn = paint_scratch.screen[*n];
    box = Rect{drawn[0], drawn[1], drawn[0] + drawn[2], drawn[1] + drawn[3]};
  }
  const Rect image = visible_part(*n, box);
  // 6 to 9. The log line, the older session's end, the start and the new session.
  const std::string key = press->key;
  if (event_logging || tracker) log_event("drag-out " + key);
  cancel_drag_out_session();
  queue_action<action::Kind::drag_start>(actions, action::Target{key});
  drag_out_session = DragOutSession{key, std::move(*item), image, box, press_start, action::Point{x, y}};
  // 10. The platform owns the pointer now: the press, hover and the pointer are forgotten.
  press.reset();
  dragged_path.reset();
  pointer_inside = false;
  pointer_left();
  return true;
}

double RuntimeCore::clock_seconds() const {
  if (!origin) return now;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - *origin).count();
}

void RuntimeCore::pointer_down(float x, float y) {
  const action::Point at{x, y};
  // A release still kept for a held press comes first: the press it ends came first.
  end_held_press();
  press_hold.reset();
  // 1. A primary press during another button's press only moves the pointer.
  if (press && press->button != 0) {
    pointer = at;
    return;
  }
  // 2. A drag out of the window still waiting for the host ends.
  cancel_drag_out_session();
  if (pending_drag_out) {
    actions.push(action::Action::make<action::Kind::drag_end>(
        action::DragEnd{*std::exchange(pending_drag_out, std::nullopt), drag_out::DragOutcome{}}));
  }
  // 3 to 5. The pointer, the hover flags and the tool tip.
  pointer = at;
  if (!pointer_moved_in_motion && animating) pointer_moved_in_motion = true;
  hover_held = false;
  clear_help();
  std::erase_if(flips, [](const Flip& f) { return f.on; });
  hover_on_hold = true;
  // 6 and 7. The node under the pointer.
  const std::optional<std::uint32_t> hit = hit_test(x, y);
  const bool on_input = hit && edits_text(nodes[*hit]);
  if (!on_input) clear_click_tracking();
  // Rings hide after pointer use, except that a click into a text field keeps what the keyboard
  // showed.
  if (!on_input) focus_visible = false;
  // 8. A press outside a modal scope goes no further than its dismiss handler.
  if (const std::optional<std::uint32_t> scope = focus_scope(); scope && (!hit || !in_focus_scope(*hit, scope))) {
    const el::handler_set::Handlers* h = press_handlers(nodes[*scope]);
    if (h != nullptr && h->dismiss_mode == 1 && nodes[*scope].path) {
      queue_action<action::Kind::dismiss>(actions, action::Target{*nodes[*scope].path});
    }
    return;
  }
  // 10. A press on selectable text starts or extends the selection; any other press clears it.
  text_press(at, clock_seconds());
  // 11. A press on empty space blurs the focused element.
  if (!hit || !nodes[*hit].path) {
    if (focused_path) queue_action<action::Kind::focus_release>(actions, action::Nothing{});
    return;
  }
  const std::uint32_t n = *hit;
  const std::string& key = *nodes[n].path;
  const el::handler_set::Handlers* h = press_handlers(nodes[n]);
  // 13 and 14. A press on a link of the hit text is kept for the release to activate; every
  // press consumes the pending first click.
  pressed_link.reset();
  if (const std::optional<std::size_t> link = link_at(n, x, y)) pressed_link.emplace(key, static_cast<std::uint32_t>(*link));
  const std::optional<FirstClick> first = std::exchange(first_click, std::nullopt);
  // 16 and 17. Click counting and the double press.
  const double time = clock_seconds();
  press_start = at;
  const std::uint32_t clicks = press_clicks.press(key, time, at.x, at.y, double_click_interval);
  double_press_armed = h != nullptr && h->on_double_press && first && first->key == key &&
                       time - first->time <= double_click_interval && same_press_place(first->at, at);
  press_time = time;
  moved_past_slop = false;
  scroll_cancelled = false;
  const action::Point local = local_point(n, x, y);
  if (on_input) {
    // 19. A text input takes the press itself; its click record tells the dispatcher the count.
    input_click.record(input_click::ClickRecord{key, 0, static_cast<std::uint8_t>(std::min<std::uint32_t>(clicks, 255))});
    input_click.dragging = key;
    input_click.press = 1;
    queue_action<action::Kind::text_input_press>(actions, action::PointerAt{key, local, at});
  } else {
    // 18. Focus follows the press unless the element leaves it alone.
    const std::optional<std::uint32_t> scope = focus_scope();
    const auto chain = [&](auto&& test) {
      for (std::uint32_t a = n;;) {
        const el::El* e = element_of(a);
        if ((e != nullptr && e->hidden) || !in_focus_scope(a, scope)) return false;
        if (test(a)) return true;
        if (!nodes[a].parented()) return false;
        a = nodes[a].parent;
      }
    };
    const auto focus_flag = [&](bool el::focus::FocusSpec::*flag) {
      return chain([&](std::uint32_t a) { return nodes[a].focus && (*nodes[a].focus).*flag; });
    };
    const bool selectable = nodes[n].text && nodes[n].text->selectable;
    std::optional<std::uint32_t> target;
    // A press on a link leaves focus where it is.
    if (!pressed_link && !focus_flag(&el::focus::FocusSpec::leave_focus_on_press)) {
      if (nodes[n].focus && nodes[n].focus->take_focus_on_press && !selectable) {
        target = n;
      } else if (!selectable) {
        chain([&](std::uint32_t a) {
          const auto& f = nodes[a].focus;
          if (f && (f->focusable || f->take_focus_on_press) && can_focus(a)) target = a;
          return target.has_value();
        });
      }
      if (target && nodes[*target].path) {
        queue_action<action::Kind::focus_press>(actions, action::FocusKey{*nodes[*target].path});
      } else if (focused_path && !focus_flag(&el::focus::FocusSpec::keep_focus_on_press) &&
                 !chain([&](std::uint32_t a) { return a != n && edits_text(nodes[a]); })) {
        queue_action<action::Kind::focus_release>(actions, action::Nothing{});
      }
    }
  }
  press = Press{key, local, {nodes[n].box.width(), nodes[n].box.height()}, local, clicks, 0, 0};
  press_on_input = on_input;
  pointer_inside = true;
  if (!on_input && h != nullptr && h->rare && h->rare->hold_press > 0.0F) {
    press_hold = PressHold{key, time + static_cast<double>(h->rare->hold_press)};
  }
  if (!on_input) {
    // 18. Drag setup: drag-out is armed, or an element drag starts with `Down`.
    drag_out_armed = drag_out_takes_over(h);
    press_threshold = h != nullptr && h->rare && h->rare->drag_threshold ? *h->rare->drag_threshold : 4.0F;
    if (!drag_out_armed && h != nullptr && h->on_drag) {
      dragged_path = key;
      queue_drag(n, 0, x, y, 0);
    }
  }
  interaction_states_now();
}

void RuntimeCore::pointer_move(bool moved, float x, float y) {
  const action::Point at{x, y};
  // 1 and 2. The pointer and the hover flags.
  if (pointer != at) {
    hover_on_hold = false;
    if (!pointer_moved_in_motion && animating) pointer_moved_in_motion = true;
    hover_held = false;
  }
  pointer = at;
  if (x >= 0.0F && y >= 0.0F && x < width && y < height) left_during_press = false;
  // 3. Every painted element under the pointer that hears moves, in paint order.
  for (const std::uint32_t position : regions_at(x, y)) {
    const paint::Region& region = display.hits[position];
    const auto found = id_index.find(region.id);
    if (found == id_index.end() || found->second >= nodes.size()) continue;
    const types::Node& node = nodes[found->second];
    const el::handler_set::Handlers* h = press_handlers(node);
    if (h == nullptr || !h->rare || !h->rare->on_pointer_move_local || !node.path) continue;
    queue_action<action::Kind::pointer_move>(actions, action::PointerAt{*node.path, local_point(found->second, x, y), at});
  }
  // 4. Hover, queued after the moves.
  update_hover(x, y);
  // 5 and 7. The press, past the slop once it moved far enough. A held press whose release is
  // kept is over for the user: the pointer moves on without dragging it.
  const bool pressing = press && !pending_release();
  // 6. A drag-out ends the press and the move.
  if (pressing && !press_on_input && try_drag_out(x, y)) {
    interaction_states_now();
    return;
  }
  if (pressing) {
    if (std::fabs(x - press_start.x) > kSlop || std::fabs(y - press_start.y) > kSlop) moved_past_slop = true;
    // 8. A selection drag follows the pointer.
    if (selection.selecting) selection_drag_step(at);
    // 9. Whether the pointer is still inside the pressed element.
    if (!press_on_input) {
      if (const std::optional<std::uint32_t> n = find_keyed(press->key)) {
        bool in = false;
        if (!scroll_cancelled) {
          bool painted = false;
          for (const paint::Region& region : display.hits) {
            if (region.id != nodes[*n].id) continue;
            painted = true;
            in = in || hit_contains(*n, x, y);
          }
          if (!painted) {
            const Rect& b = nodes[*n].box;
            in = b.x0 <= x && x < b.x1 && b.y0 <= y && y < b.y1;
          }
        }
        pointer_inside = in;
        press->current = local_point(*n, x, y);
        // Element drags have no threshold: every real move reaches the handler.
        const el::handler_set::Handlers* h = press_handlers(nodes[*n]);
        if (moved && h != nullptr && h->on_drag && !drag_out_takes_over(h)) queue_drag(*n, 1, x, y, 0);
      }
    }
  }
  interaction_states_now();
}

void RuntimeCore::pointer_up(float x, float y) {
  const action::Point at{x, y};
  // 1 and 2. The release moves the pointer first.
  const bool left = left_during_press;
  pointer_move(pointer != at, x, y);
  // 4 and 5. The press ends.
  held_press.reset();
  press_hold.reset();
  const bool on_input = std::exchange(press_on_input, false);
  if (on_input) input_click.end_press();
  drag_out_armed = false;
  dragged_path.reset();
  // 8. The drag ends before the press is reported.
  if (press && !on_input) {
    if (const std::optional<std::uint32_t> n = find_keyed(press->key)) {
      const el::handler_set::Handlers* h = press_handlers(nodes[*n]);
      if (h != nullptr && h->on_drag && !drag_out_takes_over(h)) queue_drag(*n, 2, x, y, 0);
    }
  }
  std::optional<Press> taken = std::exchange(press, std::nullopt);
  if (taken) {
    // 6. Hover is what lies under the pointer again.
    refresh_hover();
    const bool armed = std::exchange(double_press_armed, false);
    // A release that ends a drag which selected something is no click.
    const bool dragged = selection.selecting && end_selection_drag(moved_past_slop);
    if (moved_past_slop) press_clicks.clear();
    // 8. The pressed element, found again by its key.
    const std::optional<std::uint32_t> n = on_input ? std::nullopt : find_keyed(taken->key);
    if (n) {
      const el::handler_set::Handlers* h = press_handlers(nodes[*n]);
      // The pressed link is activated when the release, still inside, lands on that same link.
      if (pressed_link && pressed_link->first == taken->key && pointer_inside) {
        if (const std::optional<std::size_t> link = link_at(*n, x, y); link && *link == pressed_link->second) {
          queue_action<action::Kind::link>(actions, action::Link{taken->key, pressed_link->second, at});
        }
      }
      pressed_link.reset();
      if (h != nullptr && (h->on_press || h->on_click) && pointer_inside && !dragged) {
        queue_action<action::Kind::press>(actions, action::Target{taken->key, false,
                                                           std::uint32_t{taken->button} | (std::uint32_t{taken->other} << 16)});
      }
      if (!moved_past_slop && h != nullptr && h->on_double_press && taken->button == 0 && pointer_inside &&
          clock_seconds() - press_time <= double_click_interval) {
        if (armed) {
          queue_action<action::Kind::double_press>(actions, action::Target{taken->key});
        } else {
          first_click = FirstClick{taken->key, press_time, press_start};
        }
      }
    }
    pointer_inside = false;
    interaction_states_now();
  }
  selection.selecting = false;
  // 9 and 10. A pointer that left the window during the press is gone now.
  left_during_press = false;
  if (!left && (!pointer || (pointer->x >= 0.0F && pointer->y >= 0.0F && pointer->x < width && pointer->y < height))) return;
  pointer_left();
}

void RuntimeCore::release_primary(float x, float y) {
  if (press && press->button != 0) {
    pointer = action::Point{x, y};
    return;
  }
  if (hold_release(x, y)) return;
  pointer_up(x, y);
}

bool RuntimeCore::hold_release(float x, float y) {
  if (!press_hold || !press || press->button != 0 || press_on_input || press->key != press_hold->key) return false;
  if (clock_seconds() + kHoldTolerance >= press_hold->until) return false;
  press_hold->release_pending = true;
  press_hold->release = action::Point{x, y};
  // The host wakes for the held press's end as for any other wake.
  timer_wake::insert_wake(wakes, press_hold->until);
  return true;
}

void RuntimeCore::end_held_press() {
  if (!pending_release()) return;
  const PressHold hold = *std::exchange(press_hold, std::nullopt);
  if (!press || press->button != 0 || press->key != hold.key) return;
  // The pointer may have moved on since the release; it is there again after the release.
  const std::optional<action::Point> now_at = pointer;
  pointer_up(hold.release.x, hold.release.y);
  if (now_at && pointer && *now_at != hold.release) pointer_move(true, now_at->x, now_at->y);
}

void RuntimeCore::button_down(std::uint16_t button, std::uint16_t other, float x, float y) {
  if (button == 0) {
    pointer_down(x, y);
    return;
  }
  end_held_press();
  if (button == 1) {
    if (!press) secondary_press(x, y);
    pointer = action::Point{x, y};
    return;
  }
  if (press) {
    pointer = action::Point{x, y};
    return;
  }
  pointer = action::Point{x, y};
  clear_help();
  const std::uint8_t bit = static_cast<std::uint8_t>(1U << std::min<std::uint16_t>(button - 2, 3));
  std::optional<std::uint32_t> top;
  for (auto it = display.hits.rbegin(); it != display.hits.rend() && !top; ++it) {
    if (!(it->rect.x0 <= x && x < it->rect.x1 && it->rect.y0 <= y && y < it->rect.y1)) continue;
    const auto found = id_index.find(it->id);
    if (found != id_index.end() && found->second < nodes.size()) top = found->second;
  }
  if (!top) return;
  const std::optional<std::uint32_t> scope = focus_scope();
  for (std::uint32_t a = *top;;) {
    const el::El* e = element_of(a);
    if (is_exiting(a) || (e != nullptr && e->hidden) || !in_focus_scope(a, scope)) return;
    const el::handler_set::Handlers* h = press_handlers(nodes[a]);
    if (h != nullptr && h->rare && (h->rare->buttons & bit) != 0 && (h->on_press || h->on_click || h->on_drag) &&
        nodes[a].path) {
      double_press_armed = false;
      first_click.reset();
      press_clicks.clear();
      press_start = action::Point{x, y};
      press_time = clock_seconds();
      moved_past_slop = false;
      scroll_cancelled = false;
      const action::Point local = local_point(a, x, y);
      press = Press{*nodes[a].path, local, {nodes[a].box.width(), nodes[a].box.height()}, local, 1, button, other};
      press_on_input = false;
      pointer_inside = true;
      drag_out_armed = false;
      if (h->on_drag) {
        dragged_path = *nodes[a].path;
        queue_drag(a, 0, x, y, 0);
      }
      interaction_states_now();
      return;
    }
    if (!nodes[a].parented()) return;
    a = nodes[a].parent;
  }
}

void RuntimeCore::button_up(std::uint16_t button, std::uint16_t other, float x, float y) {
  if (button == 0) {
    release_primary(x, y);
    return;
  }
  if (button == 1) {
    secondary_release(x, y);
    return;
  }
  if (press && press->button == button && (button != 5 || press->other == other)) {
    pointer_up(x, y);
    return;
  }
  pointer = action::Point{x, y};
}

void RuntimeCore::cancel_pointer() {
  cancel_drag();
  // A cancelled press ends a selection drag where it is.
  selection.selecting = false;
  cancel_drag_out_session();
  if (pending_drag_out) {
    actions.push(action::Action::make<action::Kind::drag_end>(
        action::DragEnd{*std::exchange(pending_drag_out, std::nullopt), drag_out::DragOutcome{}}));
  }
  clear_click_tracking();
  press.reset();
  press_hold.reset();
  secondary_key.reset();
  secondary_link.reset();
  press_on_input = false;
  pointer_inside = false;
  pointer_left();
  if (file_drag_hovering) {
    file_drag_hovering = false;
    file_drag_paths.clear();
    file_drag_target.reset();
    queue_action<action::Kind::file_drag>(actions, action::FileDrag{3, {}, {}});
  }
  interaction_states_now();
}

void RuntimeCore::pointer_left() {
  if (press) {
    left_during_press = true;
    return;
  }
  pointer.reset();
  hover_target.reset();
  left_during_press = false;
  refresh_hover();
  interaction_states_now();
}

}  // namespace kivra::runtime
