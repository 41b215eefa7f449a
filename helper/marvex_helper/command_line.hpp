#pragma once
// The helper's command line and the output conventions every command follows: one compact JSON
// document with sorted keys and a newline on standard output and exit code 0, or
// "marvex-helper: ", the message and a newline on standard error and exit code 1.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"

namespace marvex_helper {

inline constexpr std::string_view kUsage = "usage: marvex-helper frames|probe|permissions|sck-probe|webcam|request-camera …";

// The arguments after the command word.
class Arguments {
 public:
  explicit Arguments(std::span<const std::string_view> words) : words_(words) {}
  // The first argument (a command's operand), when there is one.
  std::optional<std::string_view> first() const;
  // The argument after the first one equal to `name`; none when `name` is absent or last.
  std::optional<std::string_view> option(std::string_view name) const;

 private:
  std::span<const std::string_view> words_;
};

// The whole text as a decimal integer (an optional sign, digits, nothing else).
std::optional<std::int64_t> integer(std::string_view text);

// Writes `value` by the conventions; 0, or the failure when standard output cannot take it.
int print(const base::json::Value& value);
// Writes the failure by the conventions and returns 1.
int fail(std::string_view message);

}  // namespace marvex_helper
