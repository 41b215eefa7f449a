#include "kivra/testing/harness.hpp"

#include <gtest/gtest.h>

namespace kivra::testing {
namespace {

el::El saving_window(Recording& s) {
  return el::group()
      .column()
      .padding(10)
      .gap(4)
      .child(el::text("Saved " + std::to_string(s.lines.size())).key("status"))
      .child(el::group().key("button").child(el::text("Save")));
}

TEST(Harness, ACommittedNodeKeepsItsIdAcrossRebuilds) {
  Harness<Recording> h(Recording{}, saving_window);
  h.advance(0.0);
  const auto button = h.runtime().find_path("button");
  ASSERT_TRUE(button);
  const auto id = h.runtime().arena().nodes[*button].id;

  EXPECT_TRUE(h.runtime().run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Recording>().lines.push_back("press save");
    return true;
  }));
  h.advance(1.0 / 60.0);
  EXPECT_EQ(h.runtime().arena().commit_count, 2U);
  const auto again = h.runtime().find_path("button");
  ASSERT_TRUE(again);
  EXPECT_EQ(h.runtime().arena().nodes[*again].id, id);
  EXPECT_EQ(h.arena_text(),
            " key=- id=1 parent=- box=(0,0,400,300)\n"
            "status key=status id=2 parent=0 box=(10,10,390,26.25)\n"
            "button key=button id=3 parent=0 box=(10,30.25,390,46.5)\n"
            "button/#0 key=- id=4 parent=2 box=(10,30.25,42,46.5)\n");
}

TEST(Harness, AdvanceSchedulesTheTurnsWakesAndDropsDueOnes) {
  Harness<Recording> h(Recording{}, saving_window);
  h.runtime().run_with_tx([](states::States&, el::tx::Tx& tx) {
    tx.wake_after(std::chrono::milliseconds(0));
    tx.wake_after(std::chrono::milliseconds(500));
    return false;
  });
  h.advance(0.1);
  EXPECT_EQ(h.runtime().clock().wakes, (std::vector<double>{0.1, 0.6}));
  h.advance(0.1);
  EXPECT_EQ(h.runtime().clock().wakes, (std::vector<double>{0.6}));
}

}  // namespace
}  // namespace kivra::testing
