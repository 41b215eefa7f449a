#pragma once
// The highest value among a list of one-byte codes: the codes of one set have a value each, the
// codes of a second set carry none, and any other code counts as the highest value there is (15)
// once the process has said that unknown codes must be taken that way.

#include <array>
#include <bitset>
#include <cstdint>
#include <span>

namespace tavrin::control::cli {

inline constexpr std::uint8_t HIGHEST_CODE_VALUE = 15;

struct CodeValues {
  std::bitset<256> valued;                // codes looked up in `value`
  std::array<std::uint8_t, 256> value{};  // the value of each code in `valued`
  std::bitset<256> skipped;               // codes that carry no value
};

// No command calls it yet: the dispatcher's commands carry their values as typed fields, not as
// lists of codes to fold.
// The largest of `start` and the values of `codes`; a code in neither set raises the result to
// 15 when `unknown_is_highest`, and is skipped otherwise.
std::uint8_t highest_code_value(std::span<const std::uint8_t> codes, std::uint8_t start, const CodeValues& table,
                                bool unknown_is_highest);
// The same with the process-wide flag.
std::uint8_t highest_code_value(std::span<const std::uint8_t> codes, std::uint8_t start, const CodeValues& table);

// Sets the process-wide flag; only the first call counts, and a flag read before any call is
// fixed as not set.
void set_unknown_code_is_highest(bool on);

}  // namespace tavrin::control::cli
