#pragma once
// A module's result with its error read as its message: tests compare the text a failure shows
// (what a user, a log or a reply reads), while the error itself compares by kind.

#include <expected>
#include <string>
#include <type_traits>

#include "base/module_error.hpp"

namespace support {

template <class T, class Kind>
std::expected<T, std::string> as_text(const std::expected<T, base::ModuleError<Kind>>& result) {
  if (!result) return std::unexpected(result.error().message());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return *result;
  }
}

}  // namespace support
