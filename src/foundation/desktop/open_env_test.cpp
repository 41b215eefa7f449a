#include "desktop/open_env.hpp"

#include <gtest/gtest.h>

namespace tavrin::desktop {
namespace {

TEST(OpenEnvArgs, SortedByNameAsPairs) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  using Args = std::vector<std::string>;
  struct Row {
    const char* name;
    Vars variables;
    Args args;
  };
  const Row rows[] = {
      {"none", {}, {}},
      {"sorted", {{"B", "2"}, {"A", "1"}}, {"--env", "A=1", "--env", "B=2"}},
      {"values keep their equals signs and spaces", {{"X", "a=b c"}, {"E", ""}},
       {"--env", "E=", "--env", "X=a=b c"}},
      {"byte order, capitals first", {{"b", "1"}, {"B", "2"}, {"TAVRIN_URL", "u"}},
       {"--env", "B=2", "--env", "TAVRIN_URL=u", "--env", "b=1"}},
  };
  for (const Row& row : rows) EXPECT_EQ(open_env_args(row.variables), row.args) << row.name;
}

}  // namespace
}  // namespace tavrin::desktop
