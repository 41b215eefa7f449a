#pragma once
// Small value builders the offline readers' JSON rows share.

#include <optional>
#include <string>

#include "base/json.hpp"

namespace tavrin::control::transcript_cli {

// The text, or null when there is none.
inline base::json::Value optional_text(const std::optional<std::string>& text) {
  return text ? base::json::Value(*text) : base::json::Value(nullptr);
}

}  // namespace tavrin::control::transcript_cli
