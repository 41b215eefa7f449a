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
