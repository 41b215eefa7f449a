#include <gtest/gtest.h>

#include <optional>
#include <vector>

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

// The first matching option by its category, a group flattened, a numeric value skipped; a limit
// of 1 stops before a second option of the same key, and no limit reads it too.
TEST(AgentOptionChoices, ALimitStopsBeforeTheNextMatchingOption) {
  const Value config = Value::parse(
      R"([{"category":"model","id":"m","options":[{"value":"a"},{"options":[{"value":"b","name":"B"},{"value":3}]}]},
          {"id":"model","options":[{"value":"c"}]}])");
  auto collect = [&](std::optional<std::size_t> limit) {
    std::vector<ConfigChoice> out;
    auto walk = config_choices(config, "model", limit);
    while (auto choice = walk.next()) out.push_back(*choice);
    EXPECT_FALSE(walk.next()) << "a used-up walk stays used up";
    return out;
  };
  EXPECT_EQ(collect(1), (std::vector<ConfigChoice>{{"a", "a"}, {"b", "B"}}));
  const std::vector<ConfigChoice> all{{"a", "a"}, {"b", "B"}, {"c", "c"}};
  EXPECT_EQ(collect(std::nullopt), all);
  EXPECT_EQ(option_choices(config, "model"), all);
  EXPECT_EQ(collect(0), std::vector<ConfigChoice>{});
  // Keys compare exactly; an answer that is no array has no choices.
  EXPECT_EQ(option_choices(config, "Model"), std::vector<ConfigChoice>{});
  EXPECT_EQ(option_choices(Value::parse(R"({"id":"model"})"), "model"), std::vector<ConfigChoice>{});

  // The walk is lazy: the first choice is given before a later option is looked at, so a caller
  // that stops there never reaches the second "model" option.
  auto walk = config_choices(config, "model", std::nullopt);
  EXPECT_EQ(walk.next(), (ConfigChoice{"a", "a"}));
}

}  // namespace
}  // namespace tavrin::desktop::acp
