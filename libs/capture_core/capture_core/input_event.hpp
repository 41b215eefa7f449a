#pragma once
// One mouse or keyboard action of a recording on the host-time axis, in the input document's
// form, and how the application hands its own input to a recording.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <base/channel.hpp>
#include <base/json_fwd.hpp>

#include "capture_core/cursor.hpp"

namespace capture_core::input {

struct Modifiers {
  bool command = false;
  bool control = false;
  bool option = false;
  bool shift = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// The variants in the document's "type" order; coordinates are global display points.
struct ButtonEvent {
  cursor::Button button = cursor::Button::Left;
  bool down = false;
  double x = 0;
  double y = 0;
  Modifiers modifiers;
};
struct Moved {
  double x = 0;
  double y = 0;
  Modifiers modifiers;
};
struct Scroll {
  double x = 0;
  double y = 0;
  double dx = 0;
  double dy = 0;
};
struct ModifiersChanged {
  double x = 0;
  double y = 0;
  Modifiers modifiers;
};
struct Key {
  std::string name;
  Modifiers modifiers;
  bool autorepeat = false;
};
using InputEvent = std::variant<ButtonEvent, Moved, Scroll, ModifiersChanged, Key>;

struct RecordedInput {
  std::uint64_t host_ns = 0;
  InputEvent event;
};

// {"host_ns", "type", then the variant's fields}; a coordinate that is not finite is null.
base::json::Value recorded_input_json(const RecordedInput& input);

// The application's own input for a recording: events with their host ticks, the count of events
// it could not post, and which keys are left out (the filter answers true to leave a key out;
// with `no_keys` every key is).
struct HostInputSource {
  base::Receiver<std::pair<InputEvent, std::uint64_t>> events;
  std::shared_ptr<std::atomic<std::uint64_t>> unposted = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::function<bool(const Key&, bool)> key_filter;
  bool no_keys = false;
};

}  // namespace capture_core::input
