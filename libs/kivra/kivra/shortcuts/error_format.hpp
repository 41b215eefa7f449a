#pragma once
// Formatting a shortcut error with fmt, apart from error.hpp so that only its users pay for fmt.

#include <fmt/format.h>

#include "kivra/shortcuts/error.hpp"

template <>
struct fmt::formatter<kivra::shortcuts::ShortcutError> : fmt::formatter<std::string> {
  auto format(const kivra::shortcuts::ShortcutError& error, fmt::format_context& cx) const {
    return fmt::formatter<std::string>::format(error.text(), cx);
  }
};
