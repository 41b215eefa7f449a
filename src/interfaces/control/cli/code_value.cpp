#include "control/cli/code_value.hpp"

#include <algorithm>
#include <mutex>

namespace tavrin::control::cli {

namespace {

std::once_flag flag_fixed;
bool unknown_highest = false;

void fix_flag(bool on) {
  std::call_once(flag_fixed, [on] { unknown_highest = on; });
}

}  // namespace

std::uint8_t highest_code_value(std::span<const std::uint8_t> codes, std::uint8_t start, const CodeValues& table,
                                bool unknown_is_highest) {
  std::uint8_t highest = start;
  for (const std::uint8_t code : codes) {
    if (table.valued.test(code)) {
      highest = std::max(highest, table.value[code]);
    } else if (!table.skipped.test(code) && unknown_is_highest) {
      highest = std::max(highest, HIGHEST_CODE_VALUE);
    }
  }
  return highest;
}

std::uint8_t highest_code_value(std::span<const std::uint8_t> codes, std::uint8_t start, const CodeValues& table) {
  fix_flag(false);
  return highest_code_value(codes, start, table, unknown_highest);
}

void set_unknown_code_is_highest(bool on) { fix_flag(on); }

}  // namespace tavrin::control::cli
