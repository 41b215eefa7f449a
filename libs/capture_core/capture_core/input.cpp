#include "capture_core/input.hpp"

#include <algorithm>
#include <cmath>

#include <base/json_value.hpp>
#include <base/log.hpp>
#include <base/thread.hpp>

namespace capture_core::input {
namespace {

constexpr std::string_view kTarget = "capture_core::input";

base::json::Value coordinate(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

base::json::Value modifiers_json(const Modifiers& m) {
  base::json::Value out = base::json::Value::object();
  out["command"] = m.command;
  out["control"] = m.control;
  out["option"] = m.option;
  out["shift"] = m.shift;
  return out;
}

std::string_view button_name(cursor::Button button) {
  switch (button) {
    case cursor::Button::Left: return "left";
    case cursor::Button::Right: return "right";
    case cursor::Button::Middle: return "middle";
  }
  return "left";
}

}  // namespace

base::json::Value recorded_input_json(const RecordedInput& input) {
  base::json::Value out = base::json::Value::object();
  out["host_ns"] = input.host_ns;
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ButtonEvent>) {
          out["type"] = "button";
          out["button"] = button_name(e.button);
          out["down"] = e.down;
        } else if constexpr (std::is_same_v<T, Moved>) {
          out["type"] = "moved";
        } else if constexpr (std::is_same_v<T, Scroll>) {
          out["type"] = "scroll";
        } else if constexpr (std::is_same_v<T, ModifiersChanged>) {
          out["type"] = "modifiers_changed";
        } else {
          out["type"] = "key";
          out["name"] = e.name;
          out["modifiers"] = modifiers_json(e.modifiers);
          out["autorepeat"] = e.autorepeat;
        }
        if constexpr (!std::is_same_v<T, Key>) {
          out["x"] = coordinate(e.x);
          out["y"] = coordinate(e.y);
        }
        if constexpr (std::is_same_v<T, Scroll>) {
          out["dx"] = coordinate(e.dx);
          out["dy"] = coordinate(e.dy);
        } else if constexpr (!std::is_same_v<T, Key>) {
          out["modifiers"] = modifiers_json(e.modifiers);
        }
      },
      input.event);
  return out;
}

void InputLog::record(HostTime time, InputEvent event) {
  if (time < anchor_) return;
  if (const auto* button = std::get_if<ButtonEvent>(&event)) {
    const auto state = button->down ? cursor::ButtonState::Pressed : cursor::ButtonState::Released;
    for (const auto& shared : collectors_) {
      std::lock_guard lock(shared->mutex);
      shared->collector.record_click(button->x, button->y, time, button->button, state);
    }
  }
  std::lock_guard lock(mutex_);
  events_.push_back({time.as_nanos(), std::move(event)});
}

std::vector<RecordedInput> InputLog::take() {
  std::vector<RecordedInput> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(events_);
  }
  std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.host_ns < b.host_ns; });
  return taken;
}

bool keeps(const HostInputSource& source, const InputEvent& event) {
  const auto* key = std::get_if<Key>(&event);
  if (!key) return true;
  if (source.no_keys || key->autorepeat) return false;
  if (!key->modifiers.command && !key->modifiers.control) return false;
  return !(source.key_filter && source.key_filter(*key, source.no_keys));
}

base::Result<std::unique_ptr<HostInputDrain>> HostInputDrain::start(HostInputSource source, std::shared_ptr<InputLog> log) {
  std::unique_ptr<HostInputDrain> drain(new HostInputDrain());
  drain->stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  drain->unposted_ = source.unposted;
  auto shared = std::make_shared<HostInputSource>(std::move(source));
  auto thread = base::try_spawn_watched("capture-host-input", [shared, log = std::move(log), stop = drain->stop_flag_] {
    auto take = [&](std::pair<InputEvent, std::uint64_t> message) {
      if (!keeps(*shared, message.first)) return;
      if (auto* key = std::get_if<Key>(&message.first)) key->autorepeat = false;
      log->record(HostTime(message.second), std::move(message.first));
    };
    while (!stop->load(std::memory_order_acquire)) {
      auto got = shared->events.recv_timeout(std::chrono::milliseconds(50));
      if (got) {
        take(std::move(*got));
      } else if (got.error() == base::RecvTimeoutError::disconnected) {
        return;
      }
    }
    // What was posted before the stop still counts.
    while (auto got = shared->events.try_recv()) take(std::move(*got));
  });
  if (!thread) return std::unexpected(thread.error());
  drain->thread_ = std::move(*thread);
  return drain;
}

HostInputDrain::~HostInputDrain() { (void)stop(); }

std::uint64_t HostInputDrain::stop() {
  stop_flag_->store(true, std::memory_order_release);
  if (thread_.join()) BASE_WARN(kTarget, "host input drain panicked");
  return unposted_ ? unposted_->load() : 0;
}

}  // namespace capture_core::input
