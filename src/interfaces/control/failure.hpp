#pragma once
// A refused control command on the app side: a sentence for people and a short kebab-case code
// for programs ("invalid-value", "read-only", "managed", "unsupported", "unknown-setting",
// "shortcut-in-use", "not-ready", "listener-stopped", "internal", ...).

#include <string>
#include <string_view>

namespace tavrin::control {

struct ControlFailure {
  std::string message;
  std::string_view code;  // always a literal
  friend bool operator==(const ControlFailure&, const ControlFailure&) = default;
};

}  // namespace tavrin::control
