#include "kivra/overlay/overlay.hpp"

#include "kivra/runtime/runtime.hpp"

namespace kivra::overlay {

OverlayOptions OverlayHandle::options() const {
  std::lock_guard lock(state_->mutex);
  return state_->options;
}

bool OverlayHandle::shown() const {
  std::lock_guard lock(state_->mutex);
  return state_->shown;
}

void OverlayHandle::request_show() {
  std::lock_guard lock(state_->mutex);
  state_->shown = true;
}

void OverlayHandle::request_hide() {
  std::lock_guard lock(state_->mutex);
  state_->shown = false;
}

void OverlayHandle::set_capture_excluded(bool excluded) {
  std::lock_guard lock(state_->mutex);
  state_->options.capture_excluded = excluded;
}

OverlayHandle OverlayHost::create(std::string scene, OverlayOptions options) {
  auto state = std::make_shared<OverlayHandle::State>();
  state->scene = std::move(scene);
  state->options = std::move(options);
  return OverlayHandle(std::move(state));
}

bool OverlayHost::may_sleep(const runtime::RuntimeCore& runtime, bool host_flag, bool redraw_pending) {
  return host_flag && !redraw_pending && !runtime.tick_hook && runtime.wakes.empty() && runtime.is_idle();
}

}  // namespace kivra::overlay

namespace kivra::overlay {

void OverlayHost::pointer_button(bool pressed, std::optional<std::pair<float, float>> click) {
  using K = input::InputEvent::Kind;
  runtime::RuntimeCore& r = *runtime_;
  const auto at = [&](K kind, runtime::action::Point p) {
    input::InputEvent event;
    event.kind = kind;
    r.apply_input(event, p.x, p.y);
  };
  if (pressed) {
    if (click) at(K::pointer_move, {click->first, click->second});
    if (r.pointer) {
      at(K::pointer_down, *r.pointer);
      const input::physical_input::Flags& m = saved_modifiers;
      const auto input = input::physical_input::PhysicalInput::modifiers({m.shift, m.command, m.option, m.control, m.command});
      r.note_physical_input(input);
      r.actions.push(runtime::action::Action::make<runtime::action::Kind::key_input>(runtime::action::KeyInput{input}));
    }
  } else if (click) {
    at(K::pointer_up, {click->first, click->second});
  } else if (r.pointer) {
    at(K::pointer_up, *r.pointer);
  }
  needs_redraw = true;
}

}  // namespace kivra::overlay
