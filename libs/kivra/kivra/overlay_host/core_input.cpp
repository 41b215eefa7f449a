// The overlay host's requests and input: the runtime's requests applied to the window, and the
// window's events, pointer, drags and keys handed to the runtime.

#include "kivra/overlay_host/core.hpp"

#include <cstring>

#include "kivra/runtime/runtime.hpp"
#include "kivra/window/windows.hpp"

namespace kivra::overlay {

// --- Requests and input.

void OverlayHostCore::apply_input_mode() {
  if (rt_.pointer().pressed_path) return;
  if (!pending_input_) return;
  if (win_ && win_->pointer_captured()) return;
  input_mode_ = *std::exchange(pending_input_, std::nullopt);
  if (!win_) return;
  win_->set_input(resolved(input_mode_));
  set_regions();
}

void OverlayHostCore::apply_requests(Instant now) {
  if (rt_.take_clipboard_answers(clipboard_)) {
    redraw_pending_ = true;
    tick(now);
  }
  // A finished drag reaches its element's drag-end handler with the next frame.
  if (take_drag_out_end() && ((!visible_ && !hiding()) || occluded_)) tick(now);
  if (rt_.window().visible && (rt_.has_pending_work() || (rt_.live().live_wake && rt_.live().live_wake->is_pending()))) redraw_pending_ = true;
  Requests r = shared_->take();
  if (r.input) {
    pending_input_ = *r.input;
    apply_input_mode();
  }
  if (r.capture_excluded) {
    settings_.capture_excluded = *r.capture_excluded;
    if (win_) {
      const std::uint8_t answer = win_->set_capture_exclusion(*r.capture_excluded);
      auto guard = shared_->status_lock.lock();
      shared_->status.capture_excluded = answer;
    }
  }
  if (r.reserved) settings_.reserved = *r.reserved;
  if (r.follow_pointer) {
    settings_.follow_pointer = *r.follow_pointer;
    if (win_) win_->set_follow_pointer(*r.follow_pointer);
  }
  if (r.placement) placement_.mode = *r.placement;
  if (r.screen) placement_.screen = *r.screen;

  // Updates, in the order they were queued; the block's copy drops whatever a throw leaves.
  bool changed = false;
  for (auto& update : r.queue) {
    void* state = state_;
    changed = rt_.run_with_tx([&update, state](states::States&, el::tx::Tx& tx) { return update(state, tx); }) ||
              changed;
  }
  const bool quiet = !visible_ && !hiding();
  if (r.refresh || changed) {
    if (r.refresh) rt_.request_rebuild();
    end_turn();
    redraw_pending_ = true;
    if (quiet || occluded_) tick(now);
  } else {
    end_turn();
    if (!rt_.frame().actions.empty()) {
      redraw_pending_ = true;
      if (quiet || occluded_) tick(now);
    }
  }

  placement::Layout next = layout_;
  if (r.size) {
    size_ = *r.size;
  }
  if (r.vertical_inset) next.vertical_inset = *r.vertical_inset;
  if (r.horizontal) {
    next.align = r.horizontal->first;
    next.horizontal_inset = r.horizontal->second;
  }
  if (r.bottom) next.bottom = *r.bottom;
  const bool layout_changed = r.size || next.vertical_inset != layout_.vertical_inset ||
                              next.horizontal_inset != layout_.horizontal_inset || next.align != layout_.align ||
                              next.bottom != layout_.bottom;
  if (layout_changed || r.screen || r.placement) {
    const auto before = std::pair{layout_.width, layout_.height};
    layout_.vertical_inset = next.vertical_inset;
    layout_.horizontal_inset = next.horizontal_inset;
    layout_.align = next.align;
    layout_.bottom = next.bottom;
    resolve_size();
    if (before == std::pair{layout_.width, layout_.height}) {
      if (win_) {
        place();
        resize(win_->scale(), now);
      }
    } else {
      apply_size(now);
    }
  }
  if (settings_.prewarm && shared_->window_state.load(std::memory_order_acquire) == 0 &&
      !(prewarm_due_ && now < *prewarm_due_))
    open_window(false, now);
  if (r.level) {
    level_ = *r.level;
    if (win_) win_->set_level(*r.level);
  }
  if (r.visible) {
    const Duration delay = r.visibility_delay.value_or(Duration::zero());
    if (!*r.visible) {
      hide(delay, now);
    } else if (!visible_) {
      show(delay, now);
    }
  }
  apply_input_mode();
  if (visible_) {
    {
      auto guard = shared_->status_lock.lock();
      shared_->status.pointer = win_ ? win_->global_pointer() : 1;
    }
    if (r.focus && settings_.takes_keys && win_) win_->request_keys();
  }
}

bool OverlayHostCore::owns_window(window::WindowId id) const { return win_ && win_->id() == id; }

void OverlayHostCore::window_event(const window::WindowEvent& event, Instant now) {
  using K = window::WindowEvent::Kind;
  // Any event but a redraw request means the loop did not sleep through the next frame's turn.
  if (event.kind != K::redraw_requested) meter_.mark_waited();
  if (event.kind == K::occluded) {
    const bool covered = win_ ? win_->occluded() : event.pressed;
    // A covered overlay that is fading out stays as it is until the fade ends.
    if (!covered) {
      set_occluded(false);
    } else if (!hiding()) {
      set_occluded(true);
    }
    occlusion_checked_ = true;
    return;
  }
  if (event.kind == K::focused || event.kind == K::unfocused) {
    const bool focused = event.kind == K::focused;
    // The panel's own focus state came first: an event that disagrees with it is stale.
    if (win_ && win_->is_key() != focused) return;
    rt_.window_focus_changed(focused);
    if (a11y_adapter_) a11y_adapter_->focus(focused);
    switch (rt_.take_window_focus_request()) {
      case 0:
        hide(Duration::zero(), now);
        break;
      case 1:
        exit_requested_ = true;
        break;
      default:
        break;
    }
  }
  if (event.kind == K::resized || event.kind == K::moved || event.kind == K::scale_changed) (void)sync_screen_origin();
  if (!visible_) return;
  const platform::x11::OverlayInput mode = resolved(input_mode_);
  const bool pointer_on = mode != platform::x11::OverlayInput::None;
  const float scale = live_scale_ > 0.0F ? live_scale_ : 1.0F;
  switch (event.kind) {
    case K::resized:
    case K::redraw_requested:
      take_appearance();
      redraw_pending_ = true;
      break;
    case K::focused:
    case K::unfocused:
      redraw_pending_ = true;
      break;
    case K::keyboard_input:
      // Only a key-taking overlay ever holds the keyboard; anything else is dropped.
      if (!settings_.takes_keys) break;
      modifiers_ = event.modifiers;
      key_event(event);
      break;
    case K::modifiers_changed:
      modifiers_ = event.modifiers;
      if (settings_.takes_keys) key_event(event);
      break;
    case K::cursor_moved:
      if (!pointer_on) break;
      if (rt_.help_pointer_moved(static_cast<float>(event.x) / scale, static_cast<float>(event.y) / scale)) {
        redraw_pending_ = true;
      }
      if (!rt_.frame().actions.empty() || rt_.frame().repaint_requested) redraw_pending_ = true;
      begin_drag_out();
      break;
    case K::cursor_left:
      if (!pointer_on) break;
      rt_.pointer_left();
      redraw_pending_ = true;
      break;
    case K::mouse_button: {
      if (event.button != 1) break;
      // An X button event carries the modifiers held with it.
      modifiers_ = event.modifiers;
      const auto click = win_ ? win_->take_click(event.pressed) : std::nullopt;
      if (pointer_on) pointer_button(event.pressed, click);
      if (!event.pressed && win_) win_->pointer_released();
      apply_input_mode();
      break;
    }
    case K::scale_changed:
      resize(static_cast<float>(event.scale), now);
      break;
    default:
      break;
  }
}

void OverlayHostCore::pointer_button(bool pressed, std::optional<std::pair<float, float>> click) {
  input::InputEvent in;
  if (pressed) {
    if (click) {
      in.kind = input::InputEvent::Kind::pointer_move;
      rt_.apply_input(in, click->first, click->second);
    }
    if (rt_.pointer().pointer) {
      in.kind = input::InputEvent::Kind::pointer_down;
      rt_.apply_input(in, rt_.pointer().pointer->x, rt_.pointer().pointer->y);
      // The press's handlers see the modifiers held with it, also on an overlay without the keyboard.
      rt_.set_modifiers(el::tx::Modifiers{modifiers_.shift, modifiers_.command, modifiers_.option, modifiers_.control, false});
      const input::physical_input::Flags held{modifiers_.shift, modifiers_.command, modifiers_.option,
                                              modifiers_.control, modifiers_.command};
      rt_.post_action(runtime::action::Action::make<runtime::action::Kind::key_input>(
          runtime::action::KeyInput{input::physical_input::PhysicalInput::modifiers(held)}));
    }
  } else {
    std::optional<runtime::action::Point> at = rt_.pointer().pointer;
    if (click) at = runtime::action::Point{click->first, click->second};
    if (at) {
      in.kind = input::InputEvent::Kind::pointer_up;
      rt_.apply_input(in, at->x, at->y);
    }
  }
  redraw_pending_ = true;
}

void OverlayHostCore::begin_drag_out() {
  auto session = rt_.take_drag_out();
  if (!session) return;
  redraw_pending_ = true;
  const auto cancelled = [&](std::string key) {
    rt_.pointer().drag_out_outcomes->push_back(
        runtime::action::DragOutEnd{std::move(key), drag_out::DragOutcome{drag_out::DragOutcome::Kind::Cancelled}});
  };
  // A drag still running ends before the next begins; its element hears of it.
  if (drag_) {
    drag_->cancel();
    const auto end = drag_->take_end();
    rt_.pointer().drag_out_outcomes->push_back(runtime::action::DragOutEnd{std::move(drag_key_), end.value_or(drag_out::DragOutcome{})});
    drag_.reset();
  }
  if (!win_) {
    cancelled(std::move(session->key));
    apply_input_mode();
    return;
  }
  // The element's own pixels follow the pointer, read from the frame the overlay shows, unless
  // the item brings its own picture.
  const auto& seen = session->image;
  std::optional<drag_out::DragImage> snapshot;
  if (!session->item.image) snapshot = win_->snapshot(rt_, {seen.x0, seen.y0, seen.width(), seen.height()});
  const runtime::action::Point at = session->pointer_at;
  auto picture = drag_out::pointer_picture(session->item, std::move(snapshot),
                                           {session->press_start.x, session->press_start.y}, {at.x, at.y},
                                           rt_.window().pixel_scale);
  drag_ = win_->begin_drag(session->item, std::move(picture), [weak = std::weak_ptr<OverlayShared>(shared_)] {
    if (auto shared = weak.lock()) shared->wake();
  });
  if (drag_) {
    drag_key_ = std::move(session->key);
  } else {
    cancelled(std::move(session->key));
  }
  win_->pointer_released();
  apply_input_mode();
  sync_cursor();
}

bool OverlayHostCore::take_drag_out_end() {
  if (!drag_) return false;
  const std::optional<drag_out::DragOutcome> end = drag_->take_end();
  if (!end) return false;
  rt_.pointer().drag_out_outcomes->push_back(runtime::action::DragOutEnd{std::move(drag_key_), *end});
  drag_.reset();
  redraw_pending_ = true;
  return true;
}

void OverlayHostCore::take_pointer_samples() {
  const bool pressing = rt_.pointer().press.has_value();
  // A release the window library lost (it left the window under the press) waits in the panel's
  // queue; one it delivered was taken with its event. When even the panel's own event came too
  // late (a slow frame kept it while the button was seen up), the panel dropped the capture and
  // kept where the press ended: the press ends there, and without one that place is forgotten.
  std::optional<std::pair<float, float>> release = pressing ? win_->take_click(false) : std::nullopt;
  const std::optional<std::pair<float, float>> dropped = win_->take_dropped_release();
  if (pressing && !release) release = dropped;
  if (release) {
    pointer_button(false, release);
    win_->pointer_released();
    apply_input_mode();
  }
  const auto sample = win_->take_pointer();
  if (!sample || !win_) return;
  const runtime::action::Point at{sample->first, sample->second};
  if (rt_.pointer().pointer && rt_.pointer().pointer->x == at.x && rt_.pointer().pointer->y == at.y) return;
  const bool inside = at.x >= 0.0F && at.y >= 0.0F && at.x < layout_.width && at.y < layout_.height;
  if (rt_.pointer().press || inside) {
    if (resolved(input_mode_) == platform::x11::OverlayInput::None && !rt_.pointer().press) return;
    if (rt_.help_pointer_moved(at.x, at.y)) redraw_pending_ = true;
    if (!rt_.frame().actions.empty() || rt_.frame().repaint_requested) redraw_pending_ = true;
    begin_drag_out();
  } else if (rt_.pointer().pointer) {
    rt_.pointer_left();
    redraw_pending_ = true;
  }
}

void OverlayHostCore::key_event(const window::WindowEvent& event) {
  namespace pi = input::physical_input;
  using IK = input::InputEvent::Kind;
  // Physical Control is the Command group, as in the app's windows.
  const pi::Flags held{event.modifiers.shift, event.modifiers.command, event.modifiers.option, event.modifiers.control,
                       event.modifiers.command};
  if (event.kind == window::WindowEvent::Kind::modifiers_changed) {
    rt_.note_physical_input(pi::PhysicalInput::modifiers(held));
    redraw_pending_ = true;
    return;
  }
  const auto physical = pi::PhysicalInput::key(pi::from_scancode(event.physical), event.pressed, held, event.repeat);
  auto mapped = window::keys::map_key(event.key, event.modifiers);
  input::InputEvent in;
  if (!event.pressed || !mapped) {
    in.kind = IK::physical;
    in.physical = physical;
    rt_.apply_input(in, 0, 0);
    if (!event.pressed && mapped) {
      mapped->pressed = false;
      if (rt_.queue_key_up(std::make_shared<const edit::keys::KeyEvent>(std::move(*mapped)))) redraw_pending_ = true;
    }
    redraw_pending_ = true;
    return;
  }
  mapped->pressed = true;
  mapped->repeat = event.repeat;
  const std::uint32_t value = window::keys::key_base(event.base).value_or(0);
  std::optional<std::string> logical;
  if (event.key.kind == window::keys::LogicalKey::Kind::character) logical = event.key.value;
  auto key = std::make_shared<const edit::keys::KeyEvent>(std::move(*mapped));
  if (event.physical == 0) {
    rt_.queue_key(key, event.repeat);
  } else {
    rt_.note_physical_input(physical);
    rt_.queue_physical_key(physical, key, value, std::nullopt, logical);
  }
  redraw_pending_ = true;
}

}  // namespace kivra::overlay
