#include "kivra/overlay/overlay.hpp"

#include "kivra/runtime/runtime.hpp"

namespace kivra::overlay {

void OverlayShared::wake() {
  std::shared_ptr<const WakeFn> callback;
  {
    auto guard = wake_lock.lock();
    callback = wake_fn;
  }
  // Called with no lock held: the callback may itself use the handle or take the app's locks.
  if (callback && *callback) (*callback)();
}

void OverlayShared::refresh() {
  bool was = false;
  {
    auto guard = requests_lock.lock();
    was = std::exchange(requests.refresh, true);
  }
  if (!was) wake();
}

Requests OverlayShared::take() {
  auto guard = requests_lock.lock();
  return std::exchange(requests, Requests{});
}

void OverlayShared::set_wake(WakeFn wake) {
  auto guard = wake_lock.lock();
  wake_fn = std::make_shared<const WakeFn>(std::move(wake));
}

void OverlayHandleBase::show() {
  shared_->record([](Requests& r) {
    r.visible = true;
    r.visibility_delay.reset();
  });
}

void OverlayHandleBase::hide() {
  shared_->record([](Requests& r) {
    r.visible = false;
    r.visibility_delay.reset();
  });
}

void OverlayHandleBase::hide_after(Duration delay) {
  shared_->record([delay](Requests& r) {
    r.visible = false;
    r.visibility_delay = delay;
  });
}

void OverlayHandleBase::set_level(std::int64_t level) {
  shared_->record([level](Requests& r) { r.level = level; });
}

void OverlayHandleBase::set_screen(placement::Screen screen) {
  shared_->record([&](Requests& r) {
    r.screen.reset();  // the previous choice goes before the new one is stored
    r.screen = std::move(screen);
  });
}

void OverlayHandleBase::place(placement::Mode mode) {
  shared_->record([&](Requests& r) { r.placement = mode; });
}

void OverlayHandleBase::resize(float width, float height) {
  shared_->record([=](Requests& r) { r.size = std::pair{width, height}; });
}

void OverlayHandleBase::set_vertical_edge(bool bottom, float inset) {
  shared_->record([=](Requests& r) {
    r.bottom = bottom;
    r.vertical_inset = inset;
  });
}

void OverlayHandleBase::set_horizontal_edge(std::uint8_t align, float inset) {
  shared_->record([=](Requests& r) { r.horizontal = std::pair{align, inset}; });
}

void OverlayHandleBase::set_follow_pointer(bool follow) {
  shared_->record([=](Requests& r) { r.follow_pointer = follow; });
}

void OverlayHandleBase::set_capture_excluded(bool excluded) {
  shared_->record([=](Requests& r) { r.capture_excluded = excluded; });
}

void OverlayHandleBase::set_input(InputMode input) {
  shared_->record([=](Requests& r) { r.input = input; });
}

void OverlayHandleBase::focus() {
  shared_->record([](Requests& r) { r.focus = true; });
}

void pointer_button(runtime::RuntimeCore& r, const input::physical_input::Flags& m, bool pressed,
                    std::optional<std::pair<float, float>> click) {
  using K = input::InputEvent::Kind;
  const auto at = [&](K kind, runtime::action::Point p) {
    input::InputEvent event;
    event.kind = kind;
    r.apply_input(event, p.x, p.y);
  };
  if (pressed) {
    if (click) at(K::pointer_move, {click->first, click->second});
    if (r.pointer().pointer) {
      at(K::pointer_down, *r.pointer().pointer);
      const auto input =
          input::physical_input::PhysicalInput::modifiers({m.shift, m.command, m.option, m.control, m.command});
      r.note_physical_input(input);
      r.post_action(runtime::action::Action::make<runtime::action::Kind::key_input>(runtime::action::KeyInput{input}));
    }
  } else if (click) {
    at(K::pointer_up, {click->first, click->second});
  } else if (r.pointer().pointer) {
    at(K::pointer_up, *r.pointer().pointer);
  }
}

}  // namespace kivra::overlay
