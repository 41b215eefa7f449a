#include <gtest/gtest.h>

#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;

struct Rows {
  std::vector<std::string> keys{"a", "b", "c"};
  float tall = 20.0F;
};

el::El apply_rows_view(Rows& rows) {
  el::El list = el::group().key("list").column();
  for (const std::string& k : rows.keys) std::move(list).child(el::group().key(k).h(rows.tall).bg({0, 0, 1, 1}));
  return el::group().column().child(std::move(list));
}

void apply_rebuild(Harness<Rows>& h, std::function<void(Rows&)> change) {
  h.runtime().run_with_tx([change = std::move(change)](states::States& s, el::tx::Tx&) {
    change(s.get<Rows>());
    return true;
  });
  h.advance(0.01);
}

TEST(Commit, TheFirstCommitEntersEveryNodeAndAnEqualCommitTouchesNoMotion) {
  Harness<Rows> h(Rows{}, apply_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const kivra_motion::scene::Scene& scene = r.scene;
  EXPECT_EQ(r.commit_count, 1U);
  EXPECT_TRUE(r.last_first_or_forced);
  EXPECT_EQ(scene.entries(), r.nodes.size()) << "every node enters on the first commit";
  EXPECT_EQ(scene.present_count(), r.nodes.size());

  const std::string before = h.arena_text();
  apply_rebuild(h, [](Rows&) {});
  EXPECT_EQ(r.commit_count, 2U);
  EXPECT_FALSE(r.last_first_or_forced);
  EXPECT_EQ(h.arena_text(), before);
  EXPECT_EQ(scene.entries(), r.nodes.size()) << "an equal list enters nothing";
  EXPECT_EQ(scene.changes(), 0U);
  EXPECT_EQ(scene.exits(), 0U) << "the old list is dropped without exits";
  EXPECT_TRUE(r.spare_nodes.empty());
  EXPECT_GE(r.spare_nodes.capacity(), r.nodes.size()) << "the emptied old list is kept for the next commit";

  // A row that goes leaves at once; the list shrinks and the rows after it move up.
  apply_rebuild(h, [](Rows& rows) { rows.keys = {"b", "c"}; });
  EXPECT_EQ(scene.exits(), 1U);
  EXPECT_EQ(scene.changes(), 3U);
  EXPECT_EQ(scene.present_count(), r.nodes.size());
  EXPECT_EQ(r.id_index.size(), r.nodes.size());
}

TEST(Commit, ASnapCommitEmptiesTheFlightsAndATimerlessCommitTakesNoTime) {
  Harness<Rows> h(Rows{}, apply_rows_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_FALSE(r.last_commit_timed) << "neither a budget nor interaction tracking";
  r.flights.emplace_back(r.nodes.at(1).id, types::Rect{});
  apply_rebuild(h, [](Rows&) {});
  EXPECT_EQ(r.flights.size(), 1U) << "an ordinary commit keeps the flights";
  r.step_context.snap = true;
  apply_rebuild(h, [](Rows&) {});
  EXPECT_TRUE(r.flights.empty());
  EXPECT_FALSE(r.step_context.snap) << "the step's options hold for one commit";
}

TEST(Commit, AContentHeightChangeUnderOneDevicePixelAsksForNoResize) {
  Rows one;
  one.keys = {"only"};
  one.tall = 100.1F;
  Harness<Rows> h(one, apply_rows_view, 200, 0);
  h.runtime().pixel_scale = 2.0F;
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  ASSERT_TRUE(r.resize_request);
  EXPECT_FLOAT_EQ(r.resize_request->height, 100.5F) << "rounded up to the device pixel grid";
  EXPECT_FALSE(r.resize_request->animate) << "the first commit does not animate";
  r.resize_request.reset();

  apply_rebuild(h, [](Rows& rows) { rows.tall = 100.3F; });
  EXPECT_FALSE(r.resize_request) << "the same device pixel";
  apply_rebuild(h, [](Rows& rows) { rows.tall = 101.0F; });
  ASSERT_TRUE(r.resize_request);
  EXPECT_FLOAT_EQ(r.resize_request->height, 101.0F);
  EXPECT_TRUE(r.resize_request->animate);
  EXPECT_EQ(r.resize_request->spring, (std::pair{0.3F, 0.0F}));
}

}  // namespace
}  // namespace kivra::runtime
