#include "kivra/playground/named_scene.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kivra::playground {
namespace {

struct Counter {
  std::string last;
};

TEST(NamedScene, TheExactNameChangesTheStateAndAnUnknownOneEndsTheProcess) {
  const std::array<NamedScene<Counter>, 3> table{{
      {"a", [](Counter& c) { c.last = "first a"; }},
      {"b", [](Counter& c) { c.last = "b"; }},
      {"a", [](Counter& c) { c.last = "second a"; }},
  }};
  Counter state;
  apply_named_scene<Counter>(table, state, std::nullopt);
  EXPECT_EQ(state.last, "");
  apply_named_scene<Counter>(table, state, std::string("a"));
  EXPECT_EQ(state.last, "first a");
  const std::array<NamedScene<Counter>, 2> two{{table[0], table[1]}};
  // The child starts afresh, without the GPU driver threads earlier tests of this process left,
  // which the leak checker would report on the exact error line.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(apply_named_scene<Counter>(two, state, std::string("A")), ::testing::ExitedWithCode(2),
              "^no scene \"A\"; scenes: a, b\n$");
  EXPECT_EXIT(apply_named_scene<Counter>({}, state, std::string("nope")), ::testing::ExitedWithCode(2),
              "^no scene \"nope\"; scenes: \n$");
}

}  // namespace
}  // namespace kivra::playground
