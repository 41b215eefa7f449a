#pragma once
// Where the event loop's events come from: the window library on a display, or a test's script.

#include <optional>
#include <variant>
#include <vector>

#include "kivra/window/any_host.hpp"

namespace kivra::window {

struct WindowEventRecord {
  WindowId id = 0;
  WindowEvent event;
  // The native event's own time, when it has a usable one.
  std::optional<Instant> native_time;
};

using LoopEvent = std::variant<WakeEvent, WindowEventRecord>;

class EventSource {
 public:
  virtual ~EventSource() = default;
  // The next waiting event, without waiting.
  virtual std::optional<LoopEvent> poll() = 0;
  // Waits for an event until `deadline` (none: as long as it takes); none when the deadline
  // came first.
  virtual std::optional<LoopEvent> wait(std::optional<Instant> deadline) = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<std::size_t> primary_monitor() = 0;
};

}  // namespace kivra::window
