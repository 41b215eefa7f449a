#include "kivra_ui/pieces/view_operations.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using ::tavrin::kivra_ui::collapse_whitespace;
using ::tavrin::kivra_ui::join_blocks;

TEST(ViewOperations, BlocksAreJoinedWithAnEmptyLine) {
  const std::string blocks[] = {"# Notes", "- one", "- two"};
  EXPECT_EQ(join_blocks(blocks), "# Notes\n\n- one\n\n- two");
  EXPECT_EQ(join_blocks({}), "");
}

TEST(InputSourceLanguage, TypedTextWhiteSpaceCollapses) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {{" \t  \t", std::nullopt},
                        {"", std::nullopt},
                        {"a \t b", "a b"},
                        {"  Weekly\u00A0\u2003sync \n", "Weekly sync"},
                        {"Käik", "Käik"}};
  for (const Case& c : cases) EXPECT_EQ(collapse_whitespace(c.in), c.out) << c.in;
}

}  // namespace
