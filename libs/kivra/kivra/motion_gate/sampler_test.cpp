#include <gtest/gtest.h>

#include "kivra/el/el.hpp"
#include "kivra/motion_gate/sampler.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::motion_gate {
namespace {

struct Card {
  float x = 10;
};

TEST(MotionSampler, SamplesTheRuntimesFrames) {
  testing::Harness<Card> h{Card{}, [](Card& c) {
                             return el::group().key("stage").child(
                                 el::group().key("card").absolute(c.x, 20).size(100, 40).bg({1, 0, 0, 1}).motion(1e-6F, 0.0F));
                           }};
  h.advance(0.0);
  Sampler sampler(400, 300, 60);
  sampler.frame(h.runtime(), true);
  EXPECT_EQ(h.runtime().frame().reasons, 0) << "the view-run reasons are read and cleared";
  h.advance(1.0 / 60.0);
  sampler.input("script");
  sampler.frame(h.runtime(), false);
  h.with_tx([](Card& c, el::tx::Tx&) { c.x = 60; });
  h.advance(1.0 / 60.0);
  sampler.frame(h.runtime(), false);

  const check::Recording& rec = sampler.recording();
  EXPECT_EQ(rec.frames, 3U);
  EXPECT_EQ(rec.changed, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(rec.inputs, (std::vector<std::pair<std::uint64_t, std::string>>{{1, "script"}}));
  ASSERT_EQ(rec.grids.size(), 3U);
  EXPECT_EQ(rec.grids[0], rec.grids[1]) << "an unchanged display list shares its grid";
  EXPECT_NE(rec.grids[1], rec.grids[2]) << "a changed one makes a new grid";
  const auto card = rec.track_index.find("card");
  ASSERT_NE(card, rec.track_index.end());
  const check::Track& track = rec.tracks[card->second];
  ASSERT_EQ(track.snaps.size(), 3U);
  EXPECT_EQ(track.snaps[2].second.rect, (check::Rect{60, 20, 100, 40}));
  EXPECT_NE(track.snaps[0].second.flags & check::kShows, 0);
  ASSERT_EQ(track.paints.size(), 3U);
  ASSERT_TRUE(track.paints[0]);
  EXPECT_EQ(track.paints[0]->fill, (check::paint::Colour{1, 0, 0, 1}));
  EXPECT_TRUE(track.parent.has_value()) << "under the root's track";
}

}  // namespace
}  // namespace kivra::motion_gate
