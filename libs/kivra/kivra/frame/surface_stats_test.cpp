#include "kivra/frame/surface_stats.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivra::frame::surface_stats {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const Instant t0{seconds(1000)};

// `n` unpaced redraws within the second after `start`, the last one exactly a second after it, so
// that it closes the rate window at n per second.
void unpaced_window(SurfaceMeter& meter, Instant start, int n) {
  for (int i = 1; i < n; ++i) meter.redraw(false, start + milliseconds(1) + std::chrono::microseconds(i));
  meter.redraw(false, start + seconds(1));
}

TEST(SurfaceMeter, RatesMoveOnlyWhenAWindowOfASecondCloses) {
  auto shared = make_stats();
  SurfaceMeter meter("main", shared, t0);
  meter.presented(t0 + milliseconds(100));
  meter.presented(t0 + milliseconds(900));
  auto s = read(shared, t0 + milliseconds(900));
  EXPECT_EQ(s.label, "main");
  EXPECT_EQ(s.totals.presented, 2u);
  EXPECT_FALSE(s.updated);
  EXPECT_EQ(s.rates, Counters{});
  meter.presented(t0 + seconds(1));
  s = read(shared, t0 + seconds(1));
  ASSERT_TRUE(s.updated);
  EXPECT_EQ(*s.updated, t0 + seconds(1));
  EXPECT_EQ(s.rates.presented, 3u);
  // Stale rates read as zero past 2 s (exactly 2 s is not stale); totals stay.
  EXPECT_EQ(read(shared, t0 + seconds(3)).rates.presented, 3u);
  s = read(shared, t0 + milliseconds(3500));
  EXPECT_EQ(s.rates, Counters{});
  EXPECT_EQ(s.totals.presented, 3u);
}

TEST(SurfaceMeter, TwoSpinningWindowsWarnOnceAndFourHundredResets) {
  auto shared = make_stats();
  SurfaceMeter meter("main", shared, t0);
  testing::internal::CaptureStderr();
  unpaced_window(meter, t0, 401);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "one window is not yet a spin";
  testing::internal::CaptureStderr();
  unpaced_window(meter, t0 + seconds(1), 401);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kivra: surface has spun for 2 s, a bug in Kivra: main: 401 redraws/s (401 unpaced), 0 presents/s, 0 "
            "failed acquires/s (occluded 0, timeout 0, outdated 0), 0 skipped/s, 0 loop turns/s (0 wakes); totals 0 "
            "presents, 0 failed, 0 skipped; pacing: idle\n");
  testing::internal::CaptureStderr();
  unpaced_window(meter, t0 + seconds(2), 401);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a meter warns once";
  EXPECT_TRUE(meter.warned());

  // A window at exactly 400 resets the run: a fresh meter then needs two more over it.
  auto other = make_stats();
  SurfaceMeter second("overlay", other, t0);
  testing::internal::CaptureStderr();
  unpaced_window(second, t0, 401);
  unpaced_window(second, t0 + seconds(1), 400);
  unpaced_window(second, t0 + seconds(2), 401);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(second.warned());
}

TEST(SurfaceMeter, FailedAcquiresSpinToo) {
  auto shared = make_stats();
  SurfaceMeter meter("main", shared, t0);
  testing::internal::CaptureStderr();
  for (int w = 0; w < 2; ++w) {
    meter.counts().timeout += 300;
    meter.counts().outdated += 101;
    meter.set_pacing(Pacing::failed(-6661));
    meter.publish(t0 + seconds(w + 1));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("401 failed acquires/s (occluded 0, timeout 300, outdated 101)"), std::string::npos) << err;
  EXPECT_NE(err.find("totals 0 presents, 802 failed, 0 skipped; pacing: display link failed (-6661)\n"),
            std::string::npos)
      << err;
}

TEST(SurfaceMeter, ASleptTurnPacesOnlyTheNextRedraw) {
  auto shared = make_stats();
  SurfaceMeter meter("main", shared, t0);
  meter.turn(true, true, t0);
  meter.redraw(false, t0);
  EXPECT_EQ(meter.counts().unpaced, 0u);
  meter.redraw(false, t0);
  EXPECT_EQ(meter.counts().unpaced, 1u);
  meter.turn(true, false, t0);
  meter.redraw(true, t0);
  EXPECT_EQ(meter.counts().unpaced, 1u) << "a display-link redraw is paced";
  meter.turn(false, false, t0);
  meter.redraw(false, t0);
  const Counters c = meter.counts();
  EXPECT_EQ(c.unpaced, 2u);
  EXPECT_EQ(c.redraws, 4u);
  EXPECT_EQ(c.turns, 3u);
  EXPECT_EQ(c.wakes, 2u);
  EXPECT_EQ(read(shared, t0).totals, c);
}

TEST(SurfacePacing, Texts) {
  using T = Pacing::Tag;
  EXPECT_EQ(Pacing{T::Idle}.text(), "idle");
  EXPECT_EQ(Pacing{T::DisplayLink}.text(), "display link");
  EXPECT_EQ(Pacing{T::Unpaced}.text(), "unpaced");
  EXPECT_EQ(Pacing{T::Vsync}.text(), "vsync");
  EXPECT_EQ(Pacing::failed(-6661).text(), "display link failed (-6661)");
}

}  // namespace
}  // namespace kivra::frame::surface_stats
