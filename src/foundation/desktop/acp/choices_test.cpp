#include <gtest/gtest.h>

#include "base/json_tree.hpp"
#include "desktop/acp/acp.hpp"

namespace tavrin::desktop::acp {
namespace {

using base::json::Value;

// The shapes an agent's choice list comes in: flat, grouped, and entries that are no choice.
TEST(AgentOptionChoices, FlatAndGroupedListsGiveTheirChoicesInOrder) {
  struct Case {
    const char* name;
    const char* options;
    std::vector<ConfigChoice> choices;
  } cases[] = {
      {"a flat list, the second named", R"([{"value":"fast"},{"value":"slow","name":"Careful"}])",
       {{"fast", "fast"}, {"slow", "Careful"}}},
      {"an empty first group", R"([{"name":"none","options":[]},{"name":"some","options":[{"value":"x"}]}])",
       {{"x", "x"}}},
      {"a numeric value", R"([{"value":7,"name":"seven"}])", {}},
  };
  for (const auto& c : cases) {
    const Value option = Value::array({Value{{"id", "model"}, {"options", Value::parse(c.options)}}});
    EXPECT_EQ(option_choices(option, "model"), c.choices) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::desktop::acp
