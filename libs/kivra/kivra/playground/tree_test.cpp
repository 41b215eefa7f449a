// The story tree over the demo's entries: rows, the filter, collapsing and revealing.

#include "kivra/playground/tree.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "kivra/playground/demo_test.hpp"

namespace kivra::playground {
namespace {

// "G path key" for a header, "I entry depth" for an entry, one line each.
std::string rows_of(const Playground& pg) {
  std::ostringstream out;
  for (const tree::Row& r : tree::build(pg)) {
    if (r.kind == tree::Row::Group) {
      out << "G " << r.path << ' ' << tree::Row::header_key(r.first, r.depth) << '\n';
    } else {
      out << "I " << r.entry << ' ' << r.depth << '\n';
    }
  }
  return out.str();
}

struct Tree : ::testing::Test {
  demo::App real;
  std::shared_ptr<demo::Made> made = std::make_shared<demo::Made>();
  std::unique_ptr<Playground> pg = demo::make(real, made);
};

TEST_F(Tree, RowsFollowTheGroupsAndTheFilterKeepsTheHeaderKeys) {
  EXPECT_EQ(rows_of(*pg),
            "G Window playground-group-2\n"
            "G Window/General playground-group-2-1\n"
            "I 2 2\nI 3 2\nI 6 1\n"
            "G Controls playground-group-4\n"
            "G Controls/Buttons playground-group-4-1\n"
            "I 4 2\n"
            "G Scenes playground-group-0\n"
            "I 0 1\nI 1 1\n"
            "G Pages playground-group-5\n"
            "I 5 1\n");
  pg->filter.set_text("  primary   butt ");
  EXPECT_EQ(rows_of(*pg), "G Controls playground-group-4\nG Controls/Buttons playground-group-4-1\nI 4 2\n");
  pg->filter.set_text("pages");
  EXPECT_EQ(rows_of(*pg), "") << "a default group is not part of the name";
  pg->filter.set_text("shortcut");
  EXPECT_EQ(rows_of(*pg), "G Window playground-group-2\nG Window/General playground-group-2-1\nI 3 2\n");
  pg->filter.set_text("\u3000");
  EXPECT_TRUE(tree::matches(*pg, 5)) << "Unicode white space alone is no filter";
}

TEST_F(Tree, CollapsedGroupsHideTheirRowsUntilAFilterIsTyped) {
  const std::string rest =
      "G Controls playground-group-4\nG Controls/Buttons playground-group-4-1\nI 4 2\n"
      "G Scenes playground-group-0\nI 0 1\nI 1 1\nG Pages playground-group-5\nI 5 1\n";
  pg->collapsed = {"Window"};
  EXPECT_EQ(rows_of(*pg), "G Window playground-group-2\n" + rest);
  pg->collapsed = {"Window/General"};
  EXPECT_EQ(rows_of(*pg), "G Window playground-group-2\nG Window/General playground-group-2-1\nI 6 1\n" + rest);
  pg->filter.set_text("general");
  EXPECT_FALSE(tree::is_collapsed(*pg, "Window/General"));
  EXPECT_EQ(rows_of(*pg), "G Window playground-group-2\nG Window/General playground-group-2-1\nI 2 2\nI 3 2\n");
  pg->filter.set_text("");
  EXPECT_TRUE(tree::is_collapsed(*pg, "Window/General")) << "clearing the filter brings it back";
  EXPECT_EQ(tree::first_entry(*pg), 6U);
}

TEST_F(Tree, PathsAndGroups) {
  EXPECT_EQ(tree::prefixes(*pg, 4), (std::vector<std::string_view>{"Controls", "Controls/Buttons"}));
  EXPECT_EQ(tree::prefixes(*pg, 5), (std::vector<std::string_view>{"Pages"}));
  EXPECT_EQ(tree::parent("A/B/c"), "A/B");
  EXPECT_EQ(tree::parent("A"), std::nullopt);
  EXPECT_EQ(tree::ancestors("A/B/c"), (std::vector<std::string_view>{"A/B/c", "A/B", "A"}));
  EXPECT_TRUE(tree::ancestors(std::nullopt).empty());
  EXPECT_EQ(tree::all_groups(*pg), (std::vector<std::string_view>{"Window", "Window/General", "Controls", "Controls/Buttons",
                                                                   "Scenes", "Pages"}));
}

TEST_F(Tree, TheCursorMovesToTheCollapsedGroupThatHidesIt) {
  pg->open = true;
  pg->current = 3;
  pg->collapsed = {"Window/General"};
  tree::keep_cursor_visible(*pg);
  EXPECT_EQ(pg->focused_header, "Window/General");
  pg->collapsed.push_back("Window");
  tree::keep_cursor_visible(*pg);
  EXPECT_EQ(pg->focused_header, "Window") << "from a header inside a group collapsed above it";
  pg->filter.set_text("x");
  pg->focused_header.reset();
  tree::keep_cursor_visible(*pg);
  EXPECT_EQ(pg->focused_header, std::nullopt) << "nothing counts as collapsed under a filter";

  pg->filter.set_text("");
  tree::reveal(*pg, 3);
  EXPECT_TRUE(pg->collapsed.empty());
  ASSERT_EQ(made->saved.size(), 1U) << "revealing under two collapsed groups saves once";
  EXPECT_TRUE(made->saved[0].empty());
  tree::reveal(*pg, 3);
  EXPECT_EQ(made->saved.size(), 1U) << "nothing changed, nothing saved";
}

TEST(TreeDefaults, GroupsCollapsedByDefaultSaveTheExpandedOnes) {
  auto made = std::make_shared<demo::Made>();
  auto s = demo::spec(made);
  s.collapsed_by_default = true;
  demo::App real;
  auto pg = Playground::make(std::move(s), demo::window(made), false);
  pg->app_real = states::AnyMut::of(real);
  EXPECT_EQ(pg->collapsed.size(), 6U) << "every group starts collapsed";
  el::tx::Tx tx;
  pg->pending.push_back(Request::group(Request::Collapse, "Controls", kExpand));
  (void)pg->step(tx, 0);
  ASSERT_EQ(made->saved.size(), 1U);
  EXPECT_EQ(made->saved[0], std::vector<std::string>{"Controls"});
}

}  // namespace
}  // namespace kivra::playground
