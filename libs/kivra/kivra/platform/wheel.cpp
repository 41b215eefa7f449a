#include "kivra/platform/wheel.hpp"

#include "platform/x11_wheel.hpp"

namespace kivra::platform::wheel {

input::InputEvent input_of(const Steps& steps) {
  input::InputEvent in;
  in.kind = steps.precise ? input::InputEvent::Kind::scroll : input::InputEvent::Kind::wheel;
  in.dx = steps.dx * 40.0F;
  in.dy = steps.dy * 40.0F;
  return in;
}

std::unique_ptr<Wheel> Wheel::start(std::uint64_t window, std::function<void()> wake) {
  auto wheel = std::make_unique<Wheel>(std::move(wake));
  wheel->listener_ = ::platform::x11::WheelListener::start(window, [w = wheel.get()](const ::platform::x11::WheelSteps& s) {
    w->push(Steps{static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.dx), static_cast<float>(s.dy), s.precise});
  });
  if (!wheel->listener_) return nullptr;
  return wheel;
}

Wheel::Wheel(std::function<void()> wake) : wake_(std::move(wake)) {}

// The listener goes first: its thread may be pushing.
Wheel::~Wheel() { listener_.reset(); }

void Wheel::push(const Steps& steps) {
  bool was_empty = false;
  {
    const std::lock_guard guard(lock_);
    was_empty = queued_.empty();
    if (!was_empty && queued_.back().precise == steps.precise) {
      Steps& last = queued_.back();
      last.dx += steps.dx;
      last.dy += steps.dy;
      last.x = steps.x;
      last.y = steps.y;
    } else {
      queued_.push_back(steps);
    }
  }
  if (was_empty && wake_) wake_();
}

std::vector<Steps> Wheel::take() {
  const std::lock_guard guard(lock_);
  return std::exchange(queued_, {});
}

}  // namespace kivra::platform::wheel
