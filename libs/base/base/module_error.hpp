#pragma once
// A module's error: a kind for the cases its callers treat apart, the text a user or a log
// reads, and where it arose. A module names its own with its own kinds
// (`using Error = base::ModuleError<ErrorKind>;`); callers decide by `kind()`, never by the
// text, and a run mode turns it into a `base::Report` (the conversion is implicit, so
// `BASE_TRY` passes it into a function that returns a Report).

#include <source_location>
#include <string>
#include <utility>

#include "base/report.hpp"

namespace base {

template <class Kind>
class ModuleError {
 public:
  using kind_type = Kind;

  ModuleError(Kind kind, std::string message, std::source_location where = std::source_location::current())
      : kind_(kind), message_(std::move(message)), where_(where) {}
  // Another module's error (or a Report) taken over under one of this module's kinds, its text
  // and origin kept.
  template <class Other>
  static ModuleError from(Kind kind, const ModuleError<Other>& other) {
    return ModuleError(kind, other.message(), other.location());
  }
  static ModuleError from(Kind kind, const Report& report) {
    return ModuleError(kind, report.alternate(), report.location());
  }

  Kind kind() const { return kind_; }
  bool is(Kind kind) const { return kind_ == kind; }
  const std::string& message() const { return message_; }
  const std::source_location& location() const { return where_; }

  operator Report() const { return Report(message_, where_); }  // NOLINT: errors pass into Report chains

 private:
  Kind kind_;
  std::string message_;
  std::source_location where_;
};

// Retypes a failed result's error into `Kind`, for passing another module's failure on with
// `BASE_TRY(base::rekind(Kind::x, call()))`.
template <class Kind, class T, class E>
std::expected<T, ModuleError<Kind>> rekind(Kind kind, std::expected<T, E>&& result) {
  if (result.has_value()) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(ModuleError<Kind>::from(kind, result.error()));
}

}  // namespace base
