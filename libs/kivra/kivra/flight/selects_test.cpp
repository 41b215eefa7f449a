#include "kivra/flight/selects.hpp"

#include <gtest/gtest.h>

namespace kivra::flight {
namespace {

TEST(Selects, SelectorsNameAnElementByItsNameAndItsKeyedAncestors) {
  struct Case {
    const char* selector;
    const char* key;
    std::optional<std::string_view> name;
    bool selects;
  };
  const Case cases[] = {
      {"title", "root/list/#3/row/title", "title", true},
      {"list/row/title", "root/list/#3/row/title", "title", true},
      {"list/row/title", "root/list/#3/cell/title", "title", false},
      {"a/b/title", "b/title", "title", false},
      {"list/title", "list/#0/#12/title", "title", true},
      {"list//title", "list//title", "title", true},
      {"list/title", "list//title", "title", false},
      {"title", "root/title", std::nullopt, false},
      {"row/title", "row/title", "other", false},
  };
  for (const Case& c : cases) EXPECT_EQ(selects(c.selector, c.key, c.name), c.selects) << c.selector << " on " << c.key;
}

TEST(Selects, UnderMatchesTheSelectorAgainstTheParentPath) {
  EXPECT_TRUE(selects_under("title", "anything", "title"));
  EXPECT_TRUE(selects_under("list/row/title", "root/list/#3/row", "title"));
  EXPECT_FALSE(selects_under("list/row/title", "root/list/#3/cell", "title"));
  EXPECT_FALSE(selects_under("a/b/title", "b", "title"));
  EXPECT_FALSE(selects_under("row/title", "root/row", "other"));
  EXPECT_FALSE(selects_under("title", "root", std::nullopt));
}

}  // namespace
}  // namespace kivra::flight
