#include "desktop/activity/activity.hpp"

#include <gtest/gtest.h>

namespace tavrin::desktop::activity {
namespace {

class ActivityStore : public ::testing::Test {
 protected:
  void SetUp() override { reset_for_tests(); }
  void TearDown() override { reset_for_tests(); }
};

TEST_F(ActivityStore, BeforeAnyPlaybackNothingChanges) {
  mark_changed();
  EXPECT_EQ(generation(), 0u);
  EXPECT_FALSE(snapshot().has_value());
  EXPECT_FALSE(take_notice().has_value());
  bool played = false;
  resume([&](const std::string&, std::uint64_t, std::uint64_t) { played = true; });
  EXPECT_FALSE(played);
}

TEST_F(ActivityStore, DictationPausesAndResumeContinues) {
  const auto run = start_playback("m1", 0, 1000);
  EXPECT_EQ(run.generation, 1u);
  run.position->store(400);
  EXPECT_EQ(snapshot(), (Snapshot{"m1", 400, 1000, true}));
  mark_changed();  // a dictation starts
  EXPECT_EQ(snapshot(), (Snapshot{"m1", 400, 1000, false}));
  EXPECT_EQ(generation(), 2u);  // the run of generation 1 is outdated now

  std::optional<std::uint64_t> from;
  resume([&](const std::string& meeting, std::uint64_t position, std::uint64_t length) {
    EXPECT_EQ(meeting, "m1");
    EXPECT_EQ(length, 1000u);
    from = position;
  });
  EXPECT_EQ(from, 400u);

  // Played to its end (the position may run past the length): the snapshot says the length and
  // resume starts from the beginning.
  run.position->store(1200);
  EXPECT_EQ(snapshot()->position, 1000u);
  resume([&](const std::string&, std::uint64_t position, std::uint64_t) { from = position; });
  EXPECT_EQ(from, 0u);

  set_notice("The recording is missing");
  EXPECT_EQ(take_notice(), "The recording is missing");
  EXPECT_FALSE(take_notice().has_value());
  stop_playback();
  EXPECT_FALSE(snapshot().has_value());
}

}  // namespace
}  // namespace tavrin::desktop::activity
