#include "kivra/runtime/nodes/memo_reuse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivra::runtime::memo_reuse {
namespace {

TEST(MemoReuse, CleanSpansAreFoundByBinarySearchAndMergedWhenTheyContinue) {
  const std::vector<CleanApplySpan> spans{{2, 2, 3}, {10, 12, 1}};
  struct Case {
    std::size_t p;
    bool in;
  };
  for (const Case c : {Case{2, true}, Case{4, true}, Case{10, true}, Case{0, false}, Case{5, false}, Case{9, false},
                       Case{11, false}}) {
    EXPECT_EQ(is_in_clean_spans(spans, c.p), c.in) << c.p;
  }
  EXPECT_FALSE(is_in_clean_spans({}, 0));

  std::vector<CleanApplySpan> merged;
  push_clean_span(merged, {0, 0, 2});
  push_clean_span(merged, {2, 2, 3});  // continues both lists
  push_clean_span(merged, {5, 9, 1});  // continues the new list only
  EXPECT_EQ(merged, (std::vector<CleanApplySpan>{{0, 0, 5}, {5, 9, 1}}));
  // Many spans, every position checked against a plain scan.
  std::vector<CleanApplySpan> many;
  for (std::size_t i = 0; i < 37; ++i) many.push_back({i * 5, i * 5, i % 3});
  for (std::size_t p = 0; p < 200; ++p) {
    bool scan = false;
    for (const CleanApplySpan& s : many) scan = scan || (s.new_start <= p && p < s.new_start + s.count);
    EXPECT_EQ(is_in_clean_spans(many, p), scan) << p;
  }
}

types::Node reuse_node(std::string path, std::uint64_t id, std::uint32_t parent, float y) {
  types::Node n;
  n.path = std::make_shared<const std::string>(std::move(path));
  n.id = types::NodeId{id};
  n.parent = parent;
  n.flags = parent == types::none_position ? 0 : types::Node::has_parent;
  n.box = types::Rect{0, y, 10, y + 1};
  n.key = "k" + std::to_string(id);
  return n;
}

std::vector<types::Node> reuse_old_list() {
  return {reuse_node("", 1, types::none_position, 0), reuse_node("a", 2, 0, 1), reuse_node("a/#0", 3, 1, 2),
          reuse_node("a/#1", 4, 1, 3), reuse_node("b", 5, 0, 4)};
}

// A moving takeover of three nodes, undone: the old list is as it was and the new one holds the
// placeholders.
TEST(MemoReuse, RestoringAMovedRunPutsItBackAndLeavesThePlaceholders) {
  for (const bool moved : {true, false}) {
    std::vector<types::Node> old = reuse_old_list();
    std::vector<types::Node> now{reuse_node("", 1, types::none_position, 0), reuse_node("x", 9, 0, 0)};
    const std::vector<types::Node> before = reuse_old_list();
    if (moved) {
      for (std::size_t i = 1; i <= 3; ++i) {
        types::Node taken = take_leaving_placeholder(old[i]);
        EXPECT_TRUE(old[i].leaving) << "identity matching never takes a placeholder";
        EXPECT_TRUE(old[i].path && old[i].path->empty());
        EXPECT_FALSE(old[i].key);
        EXPECT_EQ(old[i].id, before[i].id);
        EXPECT_EQ(old[i].parent, before[i].parent);
        EXPECT_EQ(old[i].box, before[i].box);
        // In the new list the run hangs below node 1 and has not been laid out yet.
        taken.parent = i == 1 ? 1U : taken.parent + 1U;
        taken.box = types::Rect{};
        now.push_back(std::move(taken));
      }
    }
    // The root's path was taken by identity matching.
    now[0].path = std::move(old[0].path);
    old[0].path = std::make_shared<const std::string>();
    const std::vector<ReusedSpan> spans{{2, 1, 3, true, moved}};
    const std::vector<IdentityPair> pairs{{0, 0}};
    restore_moved_nodes(old, now, spans, pairs);

    ASSERT_EQ(old.size(), before.size());
    for (std::size_t i = 0; i < old.size(); ++i) {
      EXPECT_EQ(*old[i].path, *before[i].path) << i;
      EXPECT_EQ(old[i].id, before[i].id) << i;
      EXPECT_EQ(old[i].parent, before[i].parent) << i;
      EXPECT_EQ(old[i].box, before[i].box) << i;
      EXPECT_EQ(old[i].key, before[i].key) << i;
      EXPECT_FALSE(old[i].leaving) << i;
    }
    EXPECT_TRUE(now[0].path && now[0].path->empty()) << "the taker gives the path string back";
    ASSERT_EQ(now.size(), moved ? 5U : 2U);
    for (std::size_t i = 2; i < now.size(); ++i) EXPECT_TRUE(now[i].leaving) << "the new list holds the placeholders";
  }
}

}  // namespace
}  // namespace kivra::runtime::memo_reuse
