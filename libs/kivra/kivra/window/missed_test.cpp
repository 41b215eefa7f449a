#include "kivra/window/missed.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace kivra::window::pacing {
namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant{} + 1000s;

TEST(Missed, NotNowBacksOffFromAQuarterSecondDoublingToTwoSeconds) {
  struct Case {
    const char* name;
    Duration stored;
    Duration delay;
    Duration stored_after;
  };
  const Case cases[] = {
      {"zero gives the floor and stays zero", 0ms, 250ms, 0ms},
      {"300 ms as stored, then doubled", 300ms, 300ms, 600ms},
      {"1.5 s as stored, doubled to the cap", 1500ms, 1500ms, 2s},
      {"3 s is held to the cap", 3s, 2s, 2s},
  };
  for (const auto& c : cases) {
    Missed missed{c.stored};
    EXPECT_EQ(missed.retry(MissKind::not_now, false, t0), t0 + c.delay) << c.name;
    EXPECT_EQ(missed.backoff, c.stored_after) << c.name;
  }
}

TEST(Missed, OtherKindsRetryAtFixedTimesAndAQuietNotYetNotAtAll) {
  Missed missed{1s};
  EXPECT_EQ(missed.retry(MissKind::not_yet, true, t0), std::nullopt);
  EXPECT_EQ(missed.retry(MissKind::not_yet, false, t0), t0 + 16ms);
  EXPECT_EQ(missed.retry(MissKind::repaired, false, t0), t0 + 250ms);
  EXPECT_EQ(missed.retry(MissKind::refused, true, t0), t0 + 250ms);
  EXPECT_EQ(missed.backoff, 1s) << "only not-now misses grow the back-off";
}

TEST(HiddenPace, AChangeInsideTheIntervalIsOwedUntilItPassedAndTakenOnce) {
  HiddenPace pace;
  EXPECT_TRUE(pace.changed(t0)) << "no hidden frame yet";
  EXPECT_FALSE(pace.due);
  pace.last = t0;
  EXPECT_FALSE(pace.changed(t0 + 100ms));
  EXPECT_TRUE(pace.due);
  EXPECT_EQ(pace.deadline(), t0 + 250ms);
  EXPECT_FALSE(pace.take_due(t0 + 249ms));
  EXPECT_TRUE(pace.take_due(t0 + 250ms));
  EXPECT_FALSE(pace.take_due(t0 + 260ms));
  EXPECT_EQ(pace.deadline(), std::nullopt);
  EXPECT_TRUE(pace.changed(t0 + 300ms));
}

// A surface that answers from a script and accepts or refuses reconfiguring.
class ScriptedSurface final : public AcquireSurface {
 public:
  std::optional<bool> occluded_answer;
  std::deque<SurfaceAnswer> answers;
  bool refuse = false;
  int asked = 0;
  int reconfigured = 0;

  std::optional<bool> occluded() override { return occluded_answer; }
  SurfaceAnswer next() override {
    ++asked;
    if (answers.empty()) return SurfaceAnswer::texture;
    const auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::expected<void, ConfigureError> reconfigure() override {
    ++reconfigured;
    if (refuse) return std::unexpected(ConfigureError(ConfigureErrorKind::rejected, "device lost (1x1)"));
    return {};
  }
};

TEST(Acquire, MapsEachAnswerToItsMissKindAndRepairsALostSurfaceWithinTheAttempts) {
  using A = SurfaceAnswer;
  struct Case {
    const char* name;
    std::deque<A> answers;
    unsigned attempts;
    std::optional<MissKind> kind;
    int reconfigured;
  };
  const Case cases[] = {
      {"a texture", {}, 1, std::nullopt, 0},
      {"outdated: not now", {A::outdated}, 1, MissKind::not_now, 0},
      {"occluded: not now", {A::occluded}, 1, MissKind::not_now, 0},
      {"timeout: not yet", {A::timeout}, 1, MissKind::not_yet, 0},
      {"other: not yet", {A::other}, 1, MissKind::not_yet, 0},
      {"lost, repaired, then a texture", {A::lost}, 1, std::nullopt, 1},
      {"out of memory twice with one attempt: repaired", {A::out_of_memory, A::lost}, 1, MissKind::repaired, 2},
      {"lost with no attempt: repaired", {A::lost}, 0, MissKind::repaired, 1},
  };
  for (const auto& c : cases) {
    ScriptedSurface surface;
    surface.answers = c.answers;
    kivra::frame::surface_stats::SurfaceMeter meter("main", kivra::frame::surface_stats::make_stats());
    EXPECT_EQ(acquire(surface, c.attempts, meter), c.kind) << c.name;
    EXPECT_EQ(surface.reconfigured, c.reconfigured) << c.name;
  }
}

TEST(Acquire, ARefusedConfigurationIsPrintedAndRefused) {
  ScriptedSurface surface;
  surface.answers = {SurfaceAnswer::lost};
  surface.refuse = true;
  kivra::frame::surface_stats::SurfaceMeter meter("main", kivra::frame::surface_stats::make_stats());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(acquire(surface, 1, meter), MissKind::refused);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kivra: a surface refused its configuration: device lost (1x1)\n");
  EXPECT_EQ(meter.counts().outdated, 1u) << "a lost surface counts as outdated";
}

TEST(Acquire, AnOccludedWindowIsNotAskedForATexture) {
  ScriptedSurface surface;
  surface.occluded_answer = true;
  kivra::frame::surface_stats::SurfaceMeter meter("main", kivra::frame::surface_stats::make_stats());
  EXPECT_EQ(acquire(surface, 1, meter), MissKind::not_now);
  EXPECT_EQ(surface.asked, 0);
  EXPECT_EQ(meter.counts().skipped, 1u);
  EXPECT_EQ(acquire_checked(surface, 1, meter, false), std::nullopt) << "without the check it asks";
  EXPECT_EQ(surface.asked, 1);
}

}  // namespace
}  // namespace kivra::window::pacing
