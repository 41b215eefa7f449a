#include "control/cli/code_value.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin::control::cli {
namespace {

TEST(HighestCodeValue, TakesTheLargestValueFromTheStart) {
  CodeValues table;
  for (auto [code, value] : {std::pair{1, 3}, {2, 7}, {3, 0}, {200, 20}}) {
    table.valued.set(static_cast<std::size_t>(code));
    table.value[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(value);
  }
  table.skipped.set(9);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> codes;
    std::uint8_t start;
    bool unknown_is_highest;
    std::uint8_t expected;
  } cases[] = {
      {"none", {}, 4, true, 4},
      {"valued", {1, 2, 3}, 0, false, 7},
      {"start wins", {1, 3}, 5, false, 5},
      {"skipped", {9, 9}, 2, true, 2},
      {"unknown without the flag", {42}, 2, false, 2},
      {"unknown with the flag", {1, 42}, 2, true, 15},
      {"a value above 15 stays", {200, 42}, 0, true, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(highest_code_value(c.codes, c.start, table, c.unknown_is_highest), c.expected);
  }
  // The process-wide flag is fixed by its first use: read before any set, it stays off.
  const std::vector<std::uint8_t> unknown{42};
  EXPECT_EQ(highest_code_value(unknown, 2, table), 2);
  set_unknown_code_is_highest(true);
  EXPECT_EQ(highest_code_value(unknown, 2, table), 2);
}

}  // namespace
}  // namespace tavrin::control::cli
