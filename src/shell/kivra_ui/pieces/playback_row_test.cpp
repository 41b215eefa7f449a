#include "kivra_ui/pieces/playback_row.hpp"

#include <gtest/gtest.h>

#include "desktop/activity/activity.hpp"

namespace tavrin::desktop::activity {
namespace {

class ActivityStore : public ::testing::Test {
 protected:
  void SetUp() override { reset_for_tests(); }
  void TearDown() override { reset_for_tests(); }
};

TEST_F(ActivityStore, PlaybackRowFollowsTheStore) {
  using kivra_ui::PlaybackRow;
  using kivra_ui::PlaybackView;
  const auto run = start_playback("m1", 0, 1000);
  std::vector<std::chrono::nanoseconds> refreshes;
  int stops = 0;
  PlaybackView view{true, false, [&]() -> std::optional<std::string> {
                      ++stops;
                      return "could not stop playback";
                    },
                    [&](std::chrono::nanoseconds delay) { refreshes.push_back(delay); }};

  PlaybackRow row;
  EXPECT_FALSE(kivra_ui::refresh_playback_row(row, view));  // no copy: nothing to do

  row.copy = snapshot();
  EXPECT_FALSE(kivra_ui::refresh_playback_row(row, view));  // equal
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0], std::chrono::nanoseconds(200'000'000));

  run.position->store(10);
  row.held = true;
  EXPECT_FALSE(kivra_ui::refresh_playback_row(row, view));  // held: kept
  EXPECT_EQ(row.copy->position, 0u);
  set_notice("n");
  EXPECT_TRUE(kivra_ui::refresh_playback_row(row, view));  // a notice taken is a change
  EXPECT_EQ(row.notice, "n");
  row.held = false;
  EXPECT_TRUE(kivra_ui::refresh_playback_row(row, view));
  EXPECT_EQ(row.copy->position, 10u);

  auto waiting = view;
  waiting.host_waiting = true;
  run.position->store(20);
  EXPECT_FALSE(kivra_ui::refresh_playback_row(row, waiting));

  // Another meeting opened: the copy goes and playback is asked to stop.
  auto elsewhere = view;
  elsewhere.shows_copy_meeting = false;
  EXPECT_TRUE(kivra_ui::refresh_playback_row(row, elsewhere));
  EXPECT_FALSE(row.copy.has_value());
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(row.notice, "could not stop playback");

  row.copy = snapshot();
  stop_playback();
  EXPECT_TRUE(kivra_ui::refresh_playback_row(row, view));
  EXPECT_FALSE(row.copy.has_value());
}

}  // namespace
}  // namespace tavrin::desktop::activity
