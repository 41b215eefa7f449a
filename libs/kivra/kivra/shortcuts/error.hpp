#pragma once
// The error of every shortcut operation: parsing, the modifier rule, registration and presses.

#include <cstdint>
#include <string>

namespace kivra::shortcuts {

struct ShortcutError {
  enum class Kind : std::uint8_t {
    already_registered,
    unsupported,
    invalid_accelerator,  // `detail`: the text that failed
    app_not_running,
    unknown_registration,
    permission_declined,
    backend,  // `detail`: what the backend reported
  };
  Kind kind = Kind::backend;
  std::string detail;

  static ShortcutError invalid(std::string text) { return {Kind::invalid_accelerator, std::move(text)}; }
  static ShortcutError backend_error(std::string text) { return {Kind::backend, std::move(text)}; }
  // The display text ("shortcut is already registered", "invalid accelerator: Cmd+Plus").
  std::string text() const;
  friend bool operator==(const ShortcutError&, const ShortcutError&) = default;
};

}  // namespace kivra::shortcuts
