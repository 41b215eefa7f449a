// A chat-like list that follows its bottom while a row stack grows inside it: the view follows
// the rows as they are shown, and the slack under the stack waits for the stack to be quiet
// before it relaxes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

struct Chat {
  int rows = 20;
};

// Rows of 40 points in a growing stack, in a 400-point list that follows its bottom.
el::El chat_view(Chat& s) {
  std::vector<el::El> rows;
  for (int i = 0; i < s.rows; ++i) {
    el::El row = el::group().key("r" + std::to_string(i)).size(300, 40).bg({0.2F, 0.4F, 1, 1});
    row.style.set_flex_shrink(0.0F);
    rows.push_back(std::move(row));
  }
  el::El stack = el::group().key("stack").w(300).column().growth(el::GrowthSpec{0, 0.3F, 0.0F, {}});
  stack.style.set_flex_shrink(0.0F);
  el::El list = el::group().key("list").size(300, 400).column().child(std::move(stack).children(std::move(rows)));
  return el::group().size(300, 400).child(std::move(list).scroll_pinned());
}

struct ChatList {
  testing::Harness<Chat> h{Chat{}, chat_view, 300.0F, 400.0F};
  ChatList() { h.advance(0.0); }
  RuntimeCore& r() { return h.runtime(); }
  types::ScrollState& list() { return test_access(r()).scrolling().scrolls.at(test_access(r()).arena().nodes[*r().find_path("list")].id); }
  types::Stack& stack() { return test_access(r()).growth().stacks.at(test_access(r()).arena().nodes[*r().find_path("list/stack")].id); }
  void add_row() {
    ++h.state().rows;
    r().request_rebuild();
  }
  void frames(double seconds) {
    for (double t = 0.0; t < seconds - 1e-9; t += 1.0 / 60.0) h.advance(1.0 / 60.0);
  }
};

TEST(BottomFollowing, APinnedListFollowsItsRowStackAsTheNewRowIsShown) {
  ChatList c;
  ASSERT_TRUE(c.list().pinned);
  EXPECT_EQ(c.list().y, 400.0);
  EXPECT_FALSE(c.stack().busy());
  c.add_row();
  c.h.advance(1.0 / 60.0);
  EXPECT_TRUE(c.stack().changed) << "the stack's height changed in this frame";
  EXPECT_TRUE(c.stack().busy()) << "its track still moves";
  EXPECT_EQ(c.list().stack_busy, 1U);
  EXPECT_DOUBLE_EQ(c.list().stack_bottom, 440.0) << "the laid-out bottom";
  EXPECT_GT(c.list().y_max, 400.0);
  EXPECT_LT(c.list().y_max, 440.0) << "the maximum follows the rows as they are shown";
  EXPECT_EQ(c.list().y, c.list().y_max) << "and the pinned view with it";
  c.frames(1.0);
  EXPECT_FALSE(c.stack().changed);
  EXPECT_FALSE(c.stack().busy());
  EXPECT_EQ(c.list().y, 440.0);
  EXPECT_TRUE(c.list().pinned);
}

TEST(BottomFollowing, ASlackTooSmallToSeeGoesAtOnceAndALargerOneWaitsForTheStackToBeQuiet) {
  ChatList c;
  c.list().slack.track.current = 1.0F / 256.0F;
  c.h.advance(1.0 / 60.0);
  EXPECT_EQ(c.list().slack.amount(), 0.0F) << "1/256 point is dropped in the next step";

  c.add_row();
  c.h.advance(1.0 / 60.0);
  const double changed_at = c.r().clock().now;
  EXPECT_EQ(c.list().slack.changed_at, changed_at);
  EXPECT_EQ(c.stack().growth, 0.0F) << "the slack took the stack's growth";
  // A jump the slack absorbed after the stack's change.
  c.list().slack.track.current = 10.0F;
  while (c.r().clock().now < changed_at + 0.11) c.h.advance(1.0 / 60.0);
  EXPECT_EQ(c.list().slack.amount(), 10.0F) << "it holds until 0.12 s after the change";
  EXPECT_FALSE(c.list().slack.running);
  while (c.r().clock().now < changed_at + 0.2) c.h.advance(1.0 / 60.0);
  EXPECT_TRUE(c.list().slack.running);
  EXPECT_LT(c.list().slack.amount(), 10.0F) << "then it relaxes";
  c.frames(2.0);
  EXPECT_EQ(c.list().slack.amount(), 0.0F);
  EXPECT_FALSE(c.list().slack.running);
  test_access(c.r()).scrolling().pending_slack_time = 1.0F / 60.0F;
  EXPECT_FALSE(c.r().step_scrolling(1.0F / 60.0F)) << "a landed slack keeps no frames coming";
}

}  // namespace
}  // namespace kivra::runtime
