// The overlay host's state machines on the scripted backend and synthetic time: the handle's
// requests and wake, placement arithmetic, the frame decision, the lifecycle, drawing with its
// back-off, prewarming and the loop's hooks.

#include "kivra/overlay_host/host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "kivra/el/events.hpp"
#include "kivra/overlay_host/fake_backend_test.hpp"
#include "kivra/overlay_host/placement.hpp"
#include "kivra/platform/display_link.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::overlay {
namespace {

using namespace std::chrono_literals;
using window::pacing::MissKind;

struct Scene {
  int value = 0;
};

el::El scene_view(Scene& s) {
  const float c = static_cast<float>(s.value % 10) / 10.0F;
  return el::group().size(40, 20).bg({c, 0.5F, 0.2F, 1});
}

struct Rig {
  explicit Rig(std::function<void(OverlayConfig<Scene>&)> adjust = {}) {
    OverlayConfig<Scene> c;
    c.name = "test overlay";
    c.width = 40;
    c.height = 20;
    c.view = scene_view;
    c.factory = std::make_shared<fake::Factory>(script);
    if (adjust) adjust(c);
    host = std::make_unique<OverlayHost<Scene>>(std::move(c), Scene{}, t0);
  }
  OverlayHostCore& core() { return host->core(); }
  OverlayHandle<Scene> handle() { return host->handle(); }
  // One pass of the requests, then the loop's end of turn, at `t`.
  void pass(Instant t) {
    core().apply_requests(t);
    core().end_of_turn(t);
  }

  std::shared_ptr<fake::Script> script = std::make_shared<fake::Script>();
  Instant t0 = std::chrono::steady_clock::now();
  std::unique_ptr<OverlayHost<Scene>> host;
};

void parks(OverlayConfig<Scene>& c) { c.park_delay = Duration::zero(); }

TEST(OverlayHandle, RequestsAreLastWriterWinsAndUpdatesRunInTheirOrder) {
  OverlayHandleBase h;
  h.show();
  h.hide();
  auto r = h.shared()->take();
  EXPECT_EQ(r.visible, false) << "show then hide before the pass: hidden";
  h.hide_after(150ms);
  h.show();
  r = h.shared()->take();
  EXPECT_EQ(r.visible, true);
  EXPECT_FALSE(r.visibility_delay) << "the show cleared the delay";
  EXPECT_FALSE(h.shared()->take().visible) << "the pass left the empty block";

  Rig rig;
  auto handle = rig.handle();
  std::vector<int> order;
  std::thread a([&] { handle.update([&](Scene& s, el::tx::Tx&) { order.push_back(1); return ++s.value > 0; }); });
  a.join();
  std::thread b([&] { handle.update([&](Scene& s, el::tx::Tx&) { order.push_back(2); return ++s.value > 0; }); });
  b.join();
  rig.core().apply_requests(rig.t0);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(rig.host->runtime().state().value, 2);
}

TEST(OverlayHandle, AttachWakesOnceAndRefreshWakesOnlyOnItsTransition) {
  Rig rig;
  auto handle = rig.handle();
  int ran = 0;
  handle.update([&](Scene&, el::tx::Tx&) { return ++ran > 0; });
  int wakes = 0;
  rig.host->bind_wake([&] { ++wakes; }, [] {}, nullptr);
  EXPECT_EQ(wakes, 1) << "attach calls the wake once";
  rig.core().apply_requests(rig.t0);
  EXPECT_EQ(ran, 1) << "an update recorded before attach runs on the first pass after it";
  handle.refresh();
  handle.refresh();
  EXPECT_EQ(wakes, 2) << "two refreshes before a pass wake the loop once";
}

TEST(OverlayHandle, AHandleWithoutAHostOrAfterItDoesNothingAndReportsNothing) {
  OverlayHandleBase orphan;
  orphan.show();
  orphan.resize(10, 10);
  EXPECT_EQ(orphan.window_state(), 0);
  EXPECT_EQ(orphan.status(), WindowStatus{});
  EXPECT_FALSE(orphan.error());

  std::optional<OverlayHandle<Scene>> kept;
  {
    Rig rig;
    kept = rig.handle();
    kept->show();
    rig.pass(rig.t0);
    EXPECT_EQ(kept->status().has_window, 1U);
  }
  kept->show();
  kept->hide_after(1s);
  EXPECT_EQ(kept->window_state(), 2) << "the host is gone";
  EXPECT_EQ(kept->status(), (WindowStatus{0, 100, 0, 0, 0})) << "only the window number is kept";
}

TEST(OverlayHandleDeathTest, APoisonedRequestLockStopsTheNextOperation) {
  OverlayHandleBase h;
  try {
    h.shared()->record([](Requests&) { throw std::runtime_error("a panic while recording"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_DEATH(h.show(), "called `Result::unwrap\\(\\)` on an `Err` value");
}

TEST(OverlayPlacement, EdgeLayoutsAndModesOnAMonitorAtScaleTwo) {
  const std::vector<window::Monitor> one{window::Monitor{std::nullopt, 7, 0, 0, 3024, 1964, 2.0}};
  using placement::Layout;
  using placement::Placement;
  struct Case {
    const char* name;
    Layout layout;
    Placement placement;
    std::pair<std::int32_t, std::int32_t> at;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"centred at the top", {320, 128, 0, 0, 1, false}, {}, {1192, 0}},
      {"right with an inset", {320, 128, 0, 12, 2, false}, {}, {2360, 0}},
      {"bottom with an inset", {320, 128, 10, 0, 0, true}, {}, {0, 1964 - 256 - 20}},
      {"anchored, zero width, centres as one point", {0, 10, 0, 0, 1, false},
       {placement::Primary{}, placement::Anchored{1, false, 0, 0}}, {1511, 0}},
      {"anchored, NaN width", {nan, 10, 0, 0, 1, false}, {placement::Primary{}, placement::Anchored{1, false, 0, 0}},
       {1511, 0}},
      {"at a spot", {10, 10, 0, 0, 1, false}, {placement::Primary{}, placement::At{100, 50, 10, 10}}, {200, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placement::position(one, 0, c.layout, c.placement), c.at);
  }
  const std::vector<window::Monitor> odd{window::Monitor{std::nullopt, 1, 0, 0, 17, 10, 1.0}};
  EXPECT_EQ(placement::position(odd, 0, {10, 1, 0, 0, 1, false}, {})->first, 3) << "W - w = 7 centres at 3";
  EXPECT_EQ(placement::resolved_size(one, 0, {placement::Primary{}, placement::Fill{}}, {1, 1}),
            (std::pair{1512.0F, 982.0F}));
}

TEST(OverlayPlacement, AnUnpluggedScreenFallsBackToThePrimaryAndNoMonitorGivesNothing) {
  std::vector<window::Monitor> two{window::Monitor{std::nullopt, 1, 0, 0, 1920, 1080, 1.0},
                                   window::Monitor{std::nullopt, 2, 1920, 0, 1280, 1024, 1.0}};
  EXPECT_EQ(placement::monitor(two, 1, {placement::Display{9}, {}}), 1U) << "an unplugged display: the primary";
  EXPECT_EQ(placement::monitor(two, std::nullopt, {placement::Monitor{9}, {}}), 0U) << "no primary: the first";
  EXPECT_EQ(placement::monitor(two, 0, {placement::Display{2}, {}}), 1U);
  EXPECT_EQ(placement::monitor(two, 0, {placement::Display{2, true}, {}}), 0U) << "a set second field matches none";
  EXPECT_EQ(placement::position(two, 0, {100, 100, 0, 0, 0, false}, {placement::Monitor{2}, {}}), (std::pair{1920, 0}));
  EXPECT_EQ(placement::position({}, std::nullopt, {}, {}), std::nullopt);
}

TEST(OverlayHost, AFreshOverlayHasNoWindowAndItsTickSettlesWithoutOne) {
  Rig rig;
  EXPECT_FALSE(rig.core().has_window());
  EXPECT_FALSE(rig.host->owns_window(100)) << "never had a window";
  rig.core().tick(rig.t0);
  rig.core().end_of_turn(rig.t0);
  EXPECT_FALSE(rig.core().has_window());
  EXPECT_EQ(rig.script->opened, 0U);
}

// What the overlay's sleep test was is now the settle path of its tick.
TEST(OverlayMaySleep, AnIdleRuntimeSettlesAndAHookThatChangedTheStateDoesNot) {
  Rig rig;
  rig.core().frame(rig.t0);
  rig.core().frame(rig.t0 + 10ms);
  rig.core().set_redraw_pending(false);
  rig.core().tick(rig.t0 + 20ms);
  EXPECT_FALSE(rig.core().redraw_pending()) << "a hidden, idle overlay settles quietly";
  rig.host->runtime().set_tick_hook([](double, states::States&, el::tx::Tx&) { return true; });
  rig.core().tick(rig.t0 + 30ms);
  EXPECT_TRUE(rig.core().redraw_pending()) << "a tick hook that changed the state is drawn";
}

TEST(OverlayHost, AHiddenWarmOverlayStepsAtMostEveryQuarterSecondAndAParkingOneNever) {
  Rig warm([](OverlayConfig<Scene>& c) { c.prewarm = true; });
  auto h = warm.handle();
  warm.core().apply_requests(warm.t0);
  EXPECT_TRUE(warm.core().has_window()) << "a warm prewarming overlay opens on its first pass";
  const auto presents = warm.script->presents;
  warm.core().hidden_pace().last = warm.t0;
  EXPECT_FALSE(warm.core().hidden_pace().ready(warm.t0 + 100ms));
  EXPECT_TRUE(warm.core().hidden_pace().ready(warm.t0 + 250ms));
  h.update([](Scene& s, el::tx::Tx&) { return ++s.value > 0; });
  warm.core().apply_requests(warm.t0 + 300ms);
  warm.core().end_of_turn(warm.t0 + 300ms);
  EXPECT_EQ(warm.script->presents, presents) << "nothing is drawn while hidden";
  EXPECT_EQ(warm.core().hidden_pace().last, warm.t0 + 300ms) << "the hidden frame stepped the runtime";

  Rig cold(parks);
  cold.handle().update([](Scene& s, el::tx::Tx&) { return ++s.value > 0; });
  cold.core().apply_requests(cold.t0);
  EXPECT_FALSE(cold.core().has_window()) << "an overlay that parks is never opened ahead of a show";
  EXPECT_FALSE(cold.core().hidden_pace().last);
}

TEST(OverlayHost, ADelayedPrewarmOpensAndWarmsUnseenAtItsTimeOrAtAnEarlierShow) {
  const auto delayed = [](OverlayConfig<Scene>& c) {
    c.prewarm = true;
    c.prewarm_after = 2s;
  };
  Rig rig(delayed);
  rig.pass(rig.t0);
  EXPECT_FALSE(rig.core().has_window()) << "nothing is made on the first pass";
  EXPECT_EQ(rig.core().wake_at(rig.t0), rig.t0 + 2s) << "the loop is asked to wake for the prewarm";
  rig.core().on_wake({window::StartCause::Kind::resume_time_reached, rig.t0 + 1s, rig.t0 + 1s});
  EXPECT_FALSE(rig.core().has_window()) << "an earlier timer wake leaves it for later";
  rig.core().on_wake({window::StartCause::Kind::resume_time_reached, rig.t0 + 2s, rig.t0 + 2s});
  rig.core().end_of_turn(rig.t0 + 2s);
  EXPECT_TRUE(rig.core().has_window());
  EXPECT_TRUE(rig.script->count("prewarm")) << "the window's pipelines ran once, unseen";
  EXPECT_GE(rig.script->presents, 1U);
  EXPECT_FALSE(rig.script->count("show")) << "a prewarm puts nothing on screen";
  EXPECT_NE(rig.core().wake_at(rig.t0 + 2s), std::optional<Instant>(rig.t0 + 2s)) << "the prewarm's wake is spent";
  EXPECT_EQ(rig.script->opened, 1U);

  Rig early(delayed);
  early.pass(early.t0);
  early.handle().show();
  early.pass(early.t0 + 100ms);
  EXPECT_TRUE(early.core().has_window()) << "a show before the prewarm's time opens the window at once";
  EXPECT_TRUE(early.script->count("show"));
  early.core().on_wake({window::StartCause::Kind::resume_time_reached, early.t0 + 2s, early.t0 + 2s});
  EXPECT_EQ(early.script->opened, 1U) << "the prewarm's time opens no second window";
}

TEST(OverlayHost, ShowOpensAndDrawsAndAParkingHideGivesUpTheWindowAndGpu) {
  Rig rig(parks);
  auto h = rig.handle();
  h.show();
  rig.pass(rig.t0);
  ASSERT_TRUE(rig.core().has_window());
  EXPECT_TRUE(rig.core().visible());
  EXPECT_EQ(h.window_state(), 1);
  EXPECT_EQ(h.status().has_window, 1U);
  EXPECT_EQ(h.status().window_number, 100U);
  EXPECT_GE(rig.script->presents, 1U);
  EXPECT_TRUE(h.gpu_description());

  h.hide();
  rig.pass(rig.t0 + 1s);
  EXPECT_FALSE(rig.core().has_window());
  EXPECT_EQ(rig.script->parked, 1U);
  EXPECT_FALSE(h.gpu_description());
  EXPECT_EQ(h.status().has_window, 0U);
  EXPECT_EQ(h.window_state(), 1) << "a park keeps the opened state";

  h.show();
  rig.pass(rig.t0 + 2s);
  EXPECT_EQ(h.status().window_number, 101U) << "a new window";
}

TEST(OverlayHost, OnWindowFiresForEveryNewWindowAndAWarmHideKeepsIt) {
  int calls = 0;
  Rig rig([&](OverlayConfig<Scene>& c) {
    c.park_delay = Duration::zero();
    c.on_window = [&](const WindowStatus& s) { calls += s.has_window == 1 ? 1 : 100; };
  });
  auto h = rig.handle();
  for (int i = 0; i < 2; ++i) {
    h.show();
    rig.pass(rig.t0 + i * 1s);
    h.hide();
    rig.pass(rig.t0 + i * 1s + 100ms);
  }
  EXPECT_EQ(calls, 2);

  Rig kept;
  auto k = kept.handle();
  k.show();
  kept.pass(kept.t0);
  k.hide();
  kept.pass(kept.t0 + 1s);
  EXPECT_TRUE(kept.core().has_window()) << "without a park delay the window stays while hidden";
  EXPECT_EQ(kept.script->parked, 0U);
}

TEST(OverlayHost, ARefusedWindowPrintsOneLineAndTheNextShowTriesAgain) {
  Rig rig;
  rig.script->refuse_window = "no display";
  auto h = rig.handle();
  h.show();
  testing::internal::CaptureStderr();
  rig.pass(rig.t0);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "kivra: overlay test overlay can't show: could not create its window: no display\n");
  EXPECT_EQ(h.window_state(), 2);
  EXPECT_EQ(h.error(), "could not create its window: no display");
  EXPECT_FALSE(rig.core().visible());

  rig.script->refuse_window.reset();
  h.show();
  rig.pass(rig.t0 + 1s);
  EXPECT_TRUE(rig.core().visible());
  EXPECT_EQ(h.window_state(), 1);
  EXPECT_FALSE(h.error());
}

TEST(OverlayHost, ADelayedHideKeepsThePanelUntilItsTimeAndAShowBeforeThenClearsIt) {
  Rig rig([](OverlayConfig<Scene>& c) { c.prewarm = true; });
  auto h = rig.handle();
  h.show();
  rig.pass(rig.t0);
  h.hide_after(150ms);
  rig.pass(rig.t0 + 10ms);
  EXPECT_EQ(rig.core().hide_at(), rig.t0 + 160ms);
  EXPECT_FALSE(rig.core().visible());
  EXPECT_FALSE(rig.script->count("hide")) << "the panel fades, it is not ordered out yet";
  const auto prewarms = std::count(rig.script->log.begin(), rig.script->log.end(), "prewarm");
  h.show();
  rig.pass(rig.t0 + 100ms);
  EXPECT_FALSE(rig.core().hide_at());
  EXPECT_TRUE(rig.core().visible());
  EXPECT_EQ(std::count(rig.script->log.begin(), rig.script->log.end(), "prewarm"), prewarms)
      << "a show during a delayed hide does not draw on show again";
  EXPECT_FALSE(rig.script->count("hide")) << "never through hidden";

  h.hide_after(150ms);
  rig.pass(rig.t0 + 200ms);
  rig.core().on_wake({window::StartCause::Kind::resume_time_reached, rig.t0 + 349ms, rig.t0 + 349ms});
  EXPECT_TRUE(rig.core().hide_at());
  rig.core().on_wake({window::StartCause::Kind::resume_time_reached, rig.t0 + 350ms, rig.t0 + 350ms});
  EXPECT_FALSE(rig.core().hide_at());
  EXPECT_TRUE(rig.script->count("hide"));

  Rig hidden;
  hidden.handle().hide_after(150ms);
  hidden.pass(hidden.t0);
  EXPECT_FALSE(hidden.core().hide_at()) << "a delayed hide while hidden hides at once";
}

TEST(OverlayHost, AnOccludedOverlayBacksOffAndUncoveringRedrawsAtOnce) {
  Rig rig;
  auto h = rig.handle();
  h.show();
  rig.pass(rig.t0);
  rig.script->occluded = true;
  Instant t = rig.t0 + 1s;
  const Duration expected[] = {250ms, 500ms, 1s, 2s, 2s};
  for (const Duration wait : expected) {
    rig.core().on_wake({window::StartCause::Kind::wait_cancelled, {}, t});
    const auto skipped = rig.core().meter().counts().skipped;
    rig.core().end_of_turn(t);
    EXPECT_TRUE(rig.core().occluded());
    EXPECT_EQ(rig.core().meter().counts().skipped, skipped + 1) << "one skipped frame per attempt";
    ASSERT_TRUE(rig.core().retry_at());
    EXPECT_EQ(*rig.core().retry_at() - t, wait);
    rig.core().end_of_turn(t + 1ms);
    EXPECT_EQ(rig.core().meter().counts().skipped, skipped + 1) << "nothing before the retry time";
    t = *rig.core().retry_at();
  }
  h.update([](Scene& s, el::tx::Tx&) { return ++s.value > 0; });
  rig.core().apply_requests(t);
  EXPECT_TRUE(rig.core().redraw_pending()) << "a covered overlay keeps its change owed";
  const auto presents = rig.script->presents;
  rig.script->occluded = false;
  rig.core().on_wake({window::StartCause::Kind::wait_cancelled, {}, t});
  rig.core().end_of_turn(t);
  EXPECT_FALSE(rig.core().occluded());
  EXPECT_EQ(rig.core().backoff(), 250ms);
  EXPECT_EQ(rig.script->presents, presents + 1) << "uncovered, the next turn draws";
}

TEST(OverlayHost, ADelayedHideWhileCoveredDoesNotMarkTheOverlayOccluded) {
  Rig rig;
  auto h = rig.handle();
  h.show();
  rig.pass(rig.t0);
  h.hide_after(150ms);
  rig.script->occluded = true;
  rig.core().on_wake({window::StartCause::Kind::wait_cancelled, {}, rig.t0 + 10ms});
  rig.pass(rig.t0 + 10ms);
  EXPECT_FALSE(rig.core().occluded());
}

TEST(OverlayHost, MissedFramesRetryByTheirKind) {
  struct Case {
    MissKind kind;
    std::optional<Duration> retry;
  };
  const Case cases[] = {{MissKind::not_yet, 16ms}, {MissKind::repaired, 250ms}, {MissKind::not_now, 250ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Rig rig;
    auto h = rig.handle();
    h.show();
    rig.pass(rig.t0);
    rig.script->acquires.push_back(c.kind);
    h.update([](Scene& s, el::tx::Tx&) { return ++s.value > 0; });
    const Instant t = rig.t0 + 1s;
    rig.pass(t);
    ASSERT_TRUE(rig.core().retry_at());
    EXPECT_EQ(*rig.core().retry_at() - t, *c.retry);
  }
}

TEST(OverlayHost, AFrameWithoutALinkSpacesTheNextSixtyHertzAndASettledOneSetsNoRetry) {
  Rig rig;
  auto h = rig.handle();
  h.show();
  rig.pass(rig.t0);
  h.update([](Scene& s, el::tx::Tx&) { return ++s.value > 0; });
  const Instant t = rig.t0 + 1s;
  rig.core().apply_requests(t);
  rig.core().set_presented(false);
  rig.core().draw(false, t);
  if (!rig.core().presented()) {
    EXPECT_EQ(rig.core().retry_at(), t + std::chrono::nanoseconds(16'667'000));
  } else {
    EXPECT_FALSE(rig.core().retry_at());
  }
}

TEST(OverlayHost, AStaleTimerWakeWithAnIdenticalFramePresentsNothing) {
  Rig rig;
  auto h = rig.handle();
  h.show();
  rig.pass(rig.t0);
  // Settle: frames until the host reports the last one presented and nothing owed.
  Instant t = rig.t0;
  for (int i = 0; i < 5 && !(rig.core().presented() && !rig.core().redraw_pending()); ++i) {
    t += 20ms;
    rig.core().set_retry_at(std::nullopt);
    rig.core().end_of_turn(t);
  }
  ASSERT_TRUE(rig.core().presented());
  const auto presents = rig.script->presents;
  const auto redraws = rig.core().meter().counts().redraws;
  rig.core().set_stale_frame(true);
  rig.core().set_redraw_pending(true);
  rig.core().draw(false, t + 1s);
  EXPECT_EQ(rig.script->presents, presents);
  EXPECT_EQ(rig.core().meter().counts().redraws, redraws + 1) << "one paced redraw";
  EXPECT_TRUE(rig.core().presented());
}

TEST(OverlayHost, ARefusedBlendSwitchOrReconfigurationHidesTheOverlayWithItsReason) {
  Rig blend;
  auto h = blend.handle();
  h.show();
  blend.pass(blend.t0);
  blend.script->refuse_blend = true;
  test_access(blend.host->runtime()).window().srgb_output = true;
  blend.core().set_redraw_pending(true);
  testing::internal::CaptureStderr();
  blend.core().draw(false, blend.t0 + 1s);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(blend.core().visible());
  EXPECT_FALSE(blend.core().has_window());
  EXPECT_EQ(h.error(), "its GPU surface refused a new configuration");

  Rig sized;
  auto s = sized.handle();
  s.show();
  sized.pass(sized.t0);
  sized.script->refuse_configure = "out of memory";
  s.resize(80, 40);
  testing::internal::CaptureStderr();
  sized.pass(sized.t0 + 1s);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(sized.core().has_window());
  EXPECT_EQ(s.error(), "could not resize its GPU surface: out of memory");
}

TEST(OverlayHost, ScaleChangesReconfigureOnceAndTinySizesConfigureOnePixel) {
  Rig rig;
  auto h = rig.handle();
  h.show();
  rig.pass(rig.t0);
  const auto configures = [&] {
    return std::count_if(rig.script->log.begin(), rig.script->log.end(),
                         [](const std::string& l) { return l.starts_with("configure"); });
  };
  const auto before = configures();
  rig.core().resize(rig.core().live_scale() + 1e-8F, rig.t0);
  EXPECT_EQ(configures(), before) << "below 2^-23 nothing changes";
  rig.core().resize(2.0F, rig.t0);
  EXPECT_EQ(configures(), before + 1);
  rig.core().resize(2.0F, rig.t0);
  EXPECT_EQ(configures(), before + 1) << "once";
  rig.script->rect_from_layout = true;  // the panel's frame, which is not clamped
  h.resize(0.2F, 0.2F);
  rig.core().apply_requests(rig.t0);
  EXPECT_EQ(rig.core().surface_size(), (std::pair{1U, 1U})) << "0.2 x 0.2 at scale 2";
}

TEST(OverlayHost, MovingTheWindowShiftsTheRuntimesPointerAndReportsTheNewOriginOnce) {
  Rig rig;
  rig.script->scale = 2.0F;
  auto h = rig.handle();
  h.show();
  rig.pass(rig.t0);
  test_access(rig.host->runtime()).pointer().pointer = runtime::action::Point{150, 10};
  rig.script->position = {200, 0};
  h.set_screen(placement::Primary{});
  rig.core().apply_requests(rig.t0 + 1s);
  EXPECT_EQ(rig.host->runtime().pointer().pointer->x, 50.0F) << "+200 pixels at scale 2: -100 points";
  EXPECT_FALSE(rig.core().sync_screen_origin()) << "an unchanged origin reports nothing again";
}

TEST(OverlayHost, WakeTimesAndLinkEvents) {
  Rig rig;
  auto h = rig.handle();
  // Hidden, not hiding: the retry time does not count, the hidden pace's deadline does.
  rig.core().set_retry_at(rig.t0 + 5ms);
  rig.core().hidden_pace().last = rig.t0;
  rig.core().hidden_pace().due = true;
  EXPECT_EQ(rig.core().wake_at(rig.t0), rig.t0 + 250ms);
  // A refresh without a running link does nothing.
  h.show();
  rig.pass(rig.t0);
  const auto presents = rig.script->presents;
  rig.core().set_redraw_pending(true);
  rig.core().on_user_event({window::WakeEvent::Kind::display_link, 0, 0}, rig.t0 + 1s);
  EXPECT_EQ(rig.script->presents, presents);
}

TEST(OverlayHost, APrewarmingOverlayIsOrderedInOnlyAfterItsContentWasPresentedAndTheGpuIdled) {
  Rig rig([](OverlayConfig<Scene>& c) { c.prewarm = true; });
  auto h = rig.handle();
  rig.core().apply_requests(rig.t0);
  rig.script->log.clear();
  h.show();
  rig.core().apply_requests(rig.t0 + 1s);
  const auto& log = rig.script->log;
  const auto at = [&](std::string_view what) { return std::find(log.begin(), log.end(), what) - log.begin(); };
  ASSERT_LT(at("present"), static_cast<long>(log.size()));
  EXPECT_LT(at("prewarm"), at("present"));
  EXPECT_LT(at("present"), at("idle"));
  EXPECT_LT(at("idle"), at("show"));
  EXPECT_EQ(rig.core().meter().counts().presented, 0U) << "a prewarm draw counts nothing";
}

// The frame drawn before the panel is ordered in is the one it shows: a settled overlay, warm or
// parking, does not draw the same picture again in the turn of its show (a full-screen picker
// would shade every pixel twice). A change after the show still draws, and so does a show that
// had no frame ready.
TEST(OverlayHost, AShowDrawsItsFirstFrameOnceAndTheNextChangeDrawsAgain) {
  const struct {
    const char* name;
    std::function<void(OverlayConfig<Scene>&)> adjust;
  } kinds[] = {
      {"warm", [](OverlayConfig<Scene>& c) { c.prewarm = true; }},
      {"parking", [](OverlayConfig<Scene>& c) {
         c.prewarm = true;
         parks(c);
       }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    Rig rig(kind.adjust);
    auto h = rig.handle();
    rig.pass(rig.t0);
    const auto before = rig.script->presents;
    h.show();
    rig.pass(rig.t0 + 1s);
    rig.pass(rig.t0 + 1s + 16ms);
    EXPECT_TRUE(rig.core().visible());
    EXPECT_EQ(rig.script->presents, before + 1) << "one frame for the show";
    h.update([](Scene& s, el::tx::Tx&) { return ++s.value > 0; });
    rig.pass(rig.t0 + 2s);
    EXPECT_EQ(rig.script->presents, before + 2) << "a change after the show draws";
  }

  Rig missed([](OverlayConfig<Scene>& c) {
    c.prewarm = true;
    parks(c);
  });
  auto h = missed.handle();
  missed.script->acquires = {MissKind::not_yet, MissKind::not_yet};
  h.show();
  missed.pass(missed.t0 + 1s);
  missed.pass(missed.t0 + 2s);
  EXPECT_TRUE(missed.core().visible());
  EXPECT_EQ(missed.script->presents, 1U) << "a show whose frame was not ready draws it after";
}

TEST(OverlayHost, TheRequestPassAppliesLevelCaptureExclusionAndFocusToThePanel) {
  Rig rig([](OverlayConfig<Scene>& c) { c.takes_keys = true; });
  auto h = rig.handle();
  h.set_level(31);
  h.show();
  rig.pass(rig.t0);
  EXPECT_TRUE(rig.script->count("level 31")) << "a level asked before the window reaches the new panel";
  h.set_capture_excluded(true);
  h.focus();
  rig.core().apply_requests(rig.t0 + 1s);
  EXPECT_EQ(h.status().capture_excluded, 2);
  EXPECT_EQ(h.status().pointer, 1);
  EXPECT_TRUE(rig.script->count("keys"));
  h.set_capture_excluded(false);
  h.set_level(26);
  rig.core().apply_requests(rig.t0 + 2s);
  EXPECT_EQ(h.status().capture_excluded, 0);
  EXPECT_EQ(rig.core().level(), 26);

  // Hiding loses the keyboard: the modifiers held are released and the release is delivered.
  test_access(rig.host->runtime()).keys().modifiers.shift = true;
  h.hide();
  rig.core().apply_requests(rig.t0 + 3s);
  EXPECT_FALSE(rig.host->runtime().keys().modifiers.shift);
  EXPECT_TRUE(rig.host->runtime().frame().actions.empty()) << "a key input is served while hidden";
}

struct Spinner final : GpuLayer {
  std::pair<std::uint64_t, std::uint64_t> features() const override { return {0, 0}; }
  bool active() const override { return on; }
  bool on = true;
};

// A layer that fades out and then hides the window itself.
struct Fader final : GpuLayer {
  std::pair<std::uint64_t, std::uint64_t> features() const override { return {0, 0}; }
  bool active() const override { return on; }
  bool ending() const override { return on && fading; }
  bool on = true;
  bool fading = false;
};

// Covered, an overlay draws nothing while its layer runs, but it draws an ending layer's frames
// at the pace of an animation, so that the layer reaches its own hide; once the layer is done,
// covered frames are skipped again.
TEST(OverlayHost, ACoveredOverlayDrawsOnlyWhileItsLayerEnds) {
  auto fader = std::make_shared<Fader>();
  Rig rig([&](OverlayConfig<Scene>& c) { c.gpu_layer = fader; });
  auto h = rig.handle();
  h.show();
  rig.pass(rig.t0);
  rig.script->occluded = true;
  Instant t = rig.t0 + 1s;
  const auto turn = [&](Instant at) {
    rig.core().on_wake({window::StartCause::Kind::wait_cancelled, {}, at});
    rig.core().end_of_turn(at);
  };
  auto presents = rig.script->presents;
  turn(t);
  EXPECT_TRUE(rig.core().occluded());
  EXPECT_EQ(rig.script->presents, presents) << "a running layer, covered, draws nothing";
  ASSERT_TRUE(rig.core().retry_at());

  fader->fading = true;
  h.update([](Scene& s, el::tx::Tx&) { return ++s.value > 0; });
  rig.core().apply_requests(t);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rig.core().retry_at()) << i;
    t = *rig.core().retry_at();
    turn(t);
    EXPECT_EQ(rig.script->presents, presents + 1) << "an ending layer draws while covered: frame " << i;
    presents = rig.script->presents;
    EXPECT_TRUE(rig.core().occluded());
  }
  ASSERT_TRUE(rig.core().retry_at());
  EXPECT_LE(*rig.core().retry_at() - t, 100ms) << "at an animation's pace, not the covered back-off";

  fader->on = false;
  h.update([](Scene& s, el::tx::Tx&) { return ++s.value > 0; });
  rig.core().apply_requests(t);
  t = rig.core().retry_at().value_or(t) + 1s;
  turn(t);
  turn(t + 3s);
  EXPECT_LE(rig.script->presents, presents + 1) << "done, the covered overlay skips its frames again";
  const auto settled = rig.script->presents;
  turn(t + 6s);
  EXPECT_EQ(rig.script->presents, settled);
}

// Motion drawn by a slow renderer moves with the time that passed, not by a fixed step a frame:
// at 50 ms a frame, a 0.2 s slide settles in the frames that time holds, where 1/120 s a frame
// took over forty.
TEST(OverlayHost, AnAnimationOnSlowFramesFollowsTheElapsedTime) {
  Rig rig([](OverlayConfig<Scene>& c) {
    c.view = [](Scene& s) {
      return el::group().size(40, 20).child(el::group()
                                                 .key("slide")
                                                 .absolute(s.value > 0 ? 20.0F : 0.0F, 0)
                                                 .size(20, 20)
                                                 .bg({1, 0.5F, 0.2F, 1})
                                                 .motion(0.2F, 0.0F));
    };
  });
  auto h = rig.handle();
  h.show();
  Instant t = rig.t0;
  rig.pass(t);
  for (int i = 0; i < 5 && (rig.script->presents == 0 || !rig.core().presented()); ++i) {
    rig.core().set_redraw_pending(true);
    rig.core().draw(false, t += 50ms);
  }
  ASSERT_TRUE(rig.script->presents > 0 && rig.core().presented()) << "the clear scene is drawn first";
  const auto before = rig.script->presents;
  h.update([](Scene& s, el::tx::Tx&) { return ++s.value > 0; });
  rig.pass(t += 50ms);
  for (int i = 0; i < 200 && !rig.core().presented(); ++i) {
    rig.core().set_redraw_pending(true);
    rig.core().draw(false, t += 50ms);
  }
  EXPECT_TRUE(rig.core().presented()) << "the slide settles";
  const auto frames = rig.script->presents - before;
  EXPECT_GE(frames, 3U) << "the slide is drawn, not skipped";
  EXPECT_LE(frames, 20U) << "the slide took " << frames << " frames of 50 ms";
}

TEST(OverlayHost, TheDisplayLinkPacesAnAnimationAndTheFirstSettledFrameStopsIt) {
  auto spinner = std::make_shared<Spinner>();
  Rig rig([&](OverlayConfig<Scene>& c) { c.gpu_layer = spinner; });
  rig.script->make_links = true;
  rig.host->bind_wake([] {}, [] {}, nullptr);
  auto h = rig.handle();
  h.show();
  rig.pass(rig.t0);
  ASSERT_NE(rig.core().link(), nullptr);
  EXPECT_TRUE(rig.core().link()->running()) << "an active layer wants further frames";
  EXPECT_FALSE(rig.core().wake_at(rig.t0 + 1ms).has_value() && rig.core().retry_at()) << "the link paces, not a retry";

  rig.script->acquires.push_back(MissKind::not_yet);
  rig.core().set_redraw_pending(true);
  rig.core().draw(false, rig.t0 + 1s);
  EXPECT_FALSE(rig.core().retry_at()) << "a timeout with a running link waits for its next tick";

  spinner->on = false;
  const auto presents = rig.script->presents;
  rig.core().set_redraw_pending(true);
  rig.core().draw(false, rig.t0 + 2s);
  EXPECT_EQ(rig.script->presents, presents + 1);
  EXPECT_TRUE(rig.core().presented());
  EXPECT_FALSE(rig.core().link()->running()) << "the first settled frame stops the link";

  h.update([](Scene& s, el::tx::Tx&) { return ++s.value > 0; });
  rig.core().apply_requests(rig.t0 + 3s);
  rig.core().draw(false, rig.t0 + 3s);
  EXPECT_EQ(rig.script->presents, presents + 2) << "the next change draws through the link's next frame";
}

TEST(OverlayHost, TheInputTraceIsOnWhenItsVariableExistsEvenEmpty) {
  ::setenv("KIVRA_OVERLAY_TRACE_INPUT", "", 1);
  EXPECT_TRUE(trace_input());
}

TEST(OverlayHost, APendingInputModeWaitsForTheReleaseOfAPress) {
  Rig rig([](OverlayConfig<Scene>& c) { c.interactive = true; });
  auto h = rig.handle();
  h.show();
  rig.pass(rig.t0);
  rig.script->captured = true;
  h.set_input(0);
  rig.core().apply_requests(rig.t0);
  EXPECT_EQ(rig.core().pending_input(), 0) << "held while the panel holds a press";
  rig.script->captured = false;
  rig.core().draw(false, rig.t0 + 1s);
  EXPECT_FALSE(rig.core().pending_input());
  ASSERT_FALSE(rig.script->inputs.empty());
  EXPECT_EQ(rig.script->inputs.back(), platform::x11::OverlayInput::All) << "Legacy on an interactive overlay";
}

using Notes = std::shared_ptr<std::vector<std::string>>;

// An overlay showing a button at (10, 5) to (30, 15) that notes its presses, drawn once, so that
// hit tests find the button.
std::unique_ptr<Rig> input_rig(const Notes& notes, std::function<void(OverlayConfig<Scene>&)> adjust = {}) {
  auto rig = std::make_unique<Rig>([&](OverlayConfig<Scene>& c) {
    c.view = [notes](Scene&) {
      const auto press = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
          [notes](states::States&, el::tx::Tx&) { notes->push_back("press"); });
      return el::group().size(40, 20).child(
          el::group().key("button").absolute(10, 5).size(20, 10).bg({1, 0, 0, 1}).on_press(press));
    };
    if (adjust) adjust(c);
  });
  rig->handle().show();
  rig->pass(rig->t0);
  return rig;
}

using WK = window::WindowEvent::Kind;

void send(Rig& rig, const window::WindowEvent& e) { rig.core().window_event(e, rig.t0); }

// A button as the panel queued it and the window library then reported it.
void button(Rig& rig, std::uint8_t b, bool pressed, float x, float y) {
  rig.script->clicks.push_back(platform::x11::Click{x, pressed, y});
  window::WindowEvent e(WK::mouse_button, static_cast<int>(x), static_cast<int>(y));
  e.button = b;
  e.pressed = pressed;
  send(rig, e);
}

void click(Rig& rig, float x, float y) {
  send(rig, window::WindowEvent(WK::cursor_moved, static_cast<int>(x), static_cast<int>(y)));
  button(rig, 1, true, x, y);
  button(rig, 1, false, x, y);
  rig.core().end_of_turn(rig.t0 + 1s);
}

void interactive(OverlayConfig<Scene>& c) { c.interactive = true; }

TEST(OverlayInput, AClickOnAnElementReachesItsHandlerAndTheReleaseEndsThePanelsPress) {
  auto notes = std::make_shared<std::vector<std::string>>();
  auto rig = input_rig(notes, interactive);
  click(*rig, 5, 5);
  EXPECT_TRUE(notes->empty()) << "beside the button";
  click(*rig, 20, 10);
  EXPECT_EQ(*notes, std::vector<std::string>{"press"});
  EXPECT_TRUE(rig->script->count("released")) << "the panel hears that its press was handled";
  EXPECT_TRUE(rig->script->clicks.empty()) << "the host took the panel's queued clicks";

  // The press goes where the panel queued it, even when the window library's position differs.
  rig->script->clicks.push_back(platform::x11::Click{25, true, 12});
  window::WindowEvent off(WK::mouse_button, 1, 1);
  off.button = 1;
  off.pressed = true;
  off.modifiers.shift = true;
  send(*rig, off);
  ASSERT_TRUE(rig->host->runtime().pointer().pointer);
  EXPECT_EQ(rig->host->runtime().pointer().pointer->x, 25.0F);
  EXPECT_TRUE(rig->host->runtime().keys().modifiers.shift) << "the press brings the modifiers held with it";
}

// A press's moves and release that the window library dropped outside the window reach the
// drag from the panel, and a drag that moves its own window keeps measuring on the screen.
TEST(OverlayInput, ADragThatMovesItsWindowFollowsThePanelsSamplesToTheQueuedRelease) {
  auto notes = std::make_shared<std::vector<std::string>>();
  auto rig = std::make_unique<Rig>([&](OverlayConfig<Scene>& c) {
    interactive(c);
    c.view = [notes](Scene&) {
      const auto drag = el::handler_kinds::handler<void(states::States&, el::Drag&, el::tx::Tx&)>(
          [notes](states::States&, el::Drag& d, el::tx::Tx&) {
            if (d.phase != el::Drag::Down) notes->push_back(std::to_string(d.phase) + " " + std::to_string(static_cast<int>(d.dx)));
          });
      return el::group().size(40, 20).child(el::group().key("handle").size(40, 20).bg({1, 0, 0, 1}).on_drag(drag));
    };
  });
  rig->handle().show();
  rig->pass(rig->t0);
  send(*rig, window::WindowEvent(WK::cursor_moved, 20, 10));
  button(*rig, 1, true, 20, 10);
  rig->script->pointer = std::pair{60.0F, 10.0F};  // outside the 40-point window
  rig->core().end_of_turn(rig->t0 + 1s);
  // The drag moved the window 40 points right: the pointer, 20 further on, is 40 inside it.
  rig->script->position = {40, 0};
  rig->handle().set_screen(placement::Primary{});
  rig->core().apply_requests(rig->t0 + 2s);
  rig->script->pointer = std::pair{40.0F, 10.0F};
  rig->core().end_of_turn(rig->t0 + 3s);
  rig->script->clicks.push_back(platform::x11::Click{40, false, 10});
  rig->core().end_of_turn(rig->t0 + 4s);
  EXPECT_EQ(*notes, (std::vector<std::string>{"1 40", "1 60", "2 60"}));
  EXPECT_TRUE(rig->script->count("released"));
  EXPECT_TRUE(rig->script->clicks.empty());
  // Without a press, a sample outside the window only takes the pointer away.
  rig->script->pointer = std::pair{90.0F, 10.0F};
  rig->core().end_of_turn(rig->t0 + 5s);
  EXPECT_FALSE(rig->host->runtime().pointer().pointer);
  EXPECT_EQ(notes->size(), 3u);

  // A release that came too late for the panel (its capture went stale) ends the drag where the
  // panel last saw the pointer; without a press that place is forgotten.
  send(*rig, window::WindowEvent(WK::cursor_moved, 20, 10));
  button(*rig, 1, true, 20, 10);
  rig->script->pointer = std::pair{30.0F, 10.0F};
  rig->core().end_of_turn(rig->t0 + 6s);
  rig->script->dropped_release = std::pair{35.0F, 10.0F};
  rig->core().end_of_turn(rig->t0 + 7s);
  EXPECT_EQ(std::vector<std::string>(notes->begin() + 3, notes->end()), (std::vector<std::string>{"1 10", "1 15", "2 15"}));
  EXPECT_FALSE(rig->host->runtime().pointer().press) << "the press ended";
  rig->script->dropped_release = std::pair{5.0F, 5.0F};
  rig->core().end_of_turn(rig->t0 + 8s);
  EXPECT_FALSE(rig->script->dropped_release) << "taken and forgotten";
  EXPECT_EQ(notes->size(), 6u);
}

TEST(OverlayInput, AClickThroughOverlayHearsNoPointerButALeftButtonStillAppliesAPendingMode) {
  auto notes = std::make_shared<std::vector<std::string>>();
  auto rig = input_rig(notes);  // Legacy and not interactive: None
  auto& rt = rig->host->runtime();
  rig->script->captured = true;
  rig->handle().set_input(3);
  rig->core().apply_requests(rig->t0);
  ASSERT_EQ(rig->core().pending_input(), 3);
  rig->script->captured = false;

  send(*rig, window::WindowEvent(WK::cursor_moved, 20, 10));
  send(*rig, window::WindowEvent(WK::cursor_left, 0, 0));
  EXPECT_FALSE(rt.pointer().pointer) << "no pointer position reached the runtime";
  button(*rig, 3, true, 20, 10);
  EXPECT_EQ(rig->core().pending_input(), 3) << "another button changes nothing";
  button(*rig, 1, true, 20, 10);
  EXPECT_TRUE(rt.pointer().pointer_inputs.empty()) << "the press went nowhere";
  EXPECT_FALSE(rig->core().pending_input()) << "but the mode waiting for it was applied";
  EXPECT_EQ(rig->core().input_mode(), 3);
  EXPECT_TRUE(notes->empty());
}

// The panel's input regions are what each frame painted as taking the pointer: the button, not
// the plain box around it nor a plain box inside it, and they follow the button when it moves.
TEST(OverlayInput, EveryFrameGivesThePanelThePaintedInteractiveBoxesAsItsRegions) {
  Rig rig([](OverlayConfig<Scene>& c) {
    c.input = 2;
    c.view = [](Scene& s) {
      const auto press = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {});
      const float x = s.value == 0 ? 10.0F : 4.0F;
      return el::group().size(40, 20).child(
          el::group()
              .key("button")
              .absolute(x, 5)
              .size(20, 10)
              .on_press(press)
              .child(el::group().key("face").size(8, 8).bg({1, 0, 0, 1}).on_press(press)));
    };
  });
  auto h = rig.handle();
  h.show();
  rig.pass(rig.t0);
  EXPECT_EQ(rig.core().input_mode(), 2);
  EXPECT_EQ(rig.script->regions, (std::vector<platform::x11::Rect>{{10, 5, 30, 15}}))
      << "one region: the face lies inside the button";
  h.update([](Scene& s, el::tx::Tx&) {
    s.value = 1;
    return true;
  });
  rig.pass(rig.t0 + 1s);
  for (int frame = 0; frame < 60; ++frame) {  // the move glides; its frames carry the region along
    rig.core().set_redraw_pending(true);
    rig.core().draw(false, rig.t0 + 1s + frame * 50ms);
  }
  EXPECT_EQ(rig.script->regions, (std::vector<platform::x11::Rect>{{4, 5, 24, 15}}));
}

// In regions the panel shows the runtime's cursor only over a region, and keeps it while a press
// that began there moves off; outside, after the release and once hidden it gets the arrow back.
TEST(OverlayInput, InRegionsTheCursorShowsOnlyOverARegionUnlessAPressHoldsThePointer) {
  auto notes = std::make_shared<std::vector<std::string>>();
  auto rig = input_rig(notes, [](OverlayConfig<Scene>& c) {
    c.input = 2;
    c.view = [](Scene&) {
      const auto press = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {});
      return el::group().size(40, 20).child(el::group().key("button").absolute(10, 5).size(20, 10).bg({1, 0, 0, 1})
                                                .cursor(cursor::Cursor{cursor::CursorKind::Pointer}).on_press(press));
    };
  });
  const auto shown = [&] { return rig->script->cursors.empty() ? std::nullopt : rig->script->cursors.back(); };
  const auto move = [&](int x, int y) {
    send(*rig, window::WindowEvent(WK::cursor_moved, x, y));
    rig->core().end_of_turn(rig->t0 + 1s);
  };
  move(5, 5);
  EXPECT_EQ(shown(), std::nullopt) << "beside the region";
  move(20, 10);
  EXPECT_EQ(shown(), cursor::Cursor{cursor::CursorKind::Pointer});
  const auto given = rig->script->cursors.size();
  move(21, 10);
  EXPECT_EQ(rig->script->cursors.size(), given) << "the same cursor is not given again";
  button(*rig, 1, true, 20, 10);
  move(5, 5);
  EXPECT_TRUE(shown().has_value()) << "a press holds the pointer";
  button(*rig, 1, false, 5, 5);
  rig->core().end_of_turn(rig->t0 + 2s);
  EXPECT_EQ(shown(), std::nullopt) << "released beside the region";
  move(20, 10);
  ASSERT_TRUE(shown().has_value());
  rig->handle().hide();
  rig->pass(rig->t0 + 3s);
  EXPECT_EQ(shown(), std::nullopt) << "hidden";
}

// A drag out of an overlay whose window cannot drag ends at once, cancelled, exactly once; the
// panel hears that the press is over.
TEST(OverlayInput, ADragOutThatCannotStartEndsCancelledOnce) {
  auto notes = std::make_shared<std::vector<std::string>>();
  auto rig = input_rig(notes, [notes](OverlayConfig<Scene>& c) {
    c.interactive = true;
    c.view = [notes](Scene&) {
      using namespace el::handler_kinds;
      return el::group().size(40, 20).child(
          el::group()
              .key("file")
              .absolute(10, 5)
              .size(20, 10)
              .bg({1, 0, 0, 1})
              .on_drag_out(handler<std::optional<drag_out::DragItem>(const states::StatesRef&)>(
                  [](const states::StatesRef&) { return drag_out::DragItem{{"/tmp/a.txt"}}; }))
              .on_drag_end(handler<void(states::States&, const drag_out::DragOutcome&, el::tx::Tx&)>(
                  [notes](states::States&, const drag_out::DragOutcome& end, el::tx::Tx&) {
                    notes->push_back("end " + std::to_string(static_cast<int>(end.kind)));
                  })));
    };
  });
  send(*rig, window::WindowEvent(WK::cursor_moved, 12, 8));
  button(*rig, 1, true, 12, 8);
  const auto released = std::ranges::count(rig->script->log, std::string("released"));
  for (int x = 14; x <= 30; x += 4) send(*rig, window::WindowEvent(WK::cursor_moved, x, 8));
  for (int frame = 0; frame < 5; ++frame) {
    rig->core().set_redraw_pending(true);
    rig->core().draw(false, rig->t0 + std::chrono::milliseconds(100 * (frame + 1)));
  }
  EXPECT_EQ(*notes, std::vector<std::string>{"end 3"}) << "one Cancelled";
  EXPECT_GT(std::ranges::count(rig->script->log, std::string("released")), released);
}

TEST(OverlayInput, KeysReachOnlyAKeyTakingOverlay) {
  for (const bool takes : {false, true}) {
    auto notes = std::make_shared<std::vector<std::string>>();
    auto rig = input_rig(notes, [takes](OverlayConfig<Scene>& c) { c.takes_keys = takes; });
    // Nothing is focused: the window's key hook has the key.
    rig->host->runtime().set_key_hook([notes](states::States&, const edit::keys::KeyEvent&, el::tx::Tx&) {
      notes->push_back("key");
      return true;
    });
    window::WindowEvent z(WK::keyboard_input, 0, 0);
    z.key = window::keys::LogicalKey{window::keys::LogicalKey::Kind::character, "z"};
    z.base = z.key;
    z.physical = 29;  // the HID usage of Z
    z.pressed = true;
    z.modifiers.command = true;
    send(*rig, z);
    rig->core().end_of_turn(rig->t0 + 1s);
    EXPECT_EQ(notes->size(), takes ? 1U : 0U) << "takes keys: " << takes;
  }
}

TEST(OverlayInput, FocusThatDisagreesWithThePanelOnlyMarksTheTurnWaited) {
  auto notes = std::make_shared<std::vector<std::string>>();
  auto rig = input_rig(notes, [](OverlayConfig<Scene>& c) { c.takes_keys = true; });
  auto& rt = rig->host->runtime();
  const auto before = rt.window().window_focus;
  rig->script->keyed = false;
  send(*rig, window::WindowEvent(WK::focused, 0, 0));
  EXPECT_TRUE(rig->core().meter().waited());
  EXPECT_EQ(rt.window().window_focus, before) << "a stale focus event is ignored";
  rig->script->keyed = true;
  send(*rig, window::WindowEvent(WK::focused, 0, 0));
  EXPECT_EQ(rt.window().window_focus, true);
}

TEST(OverlayInput, AFocusHooksAnswerHidesAtOnceEndsTheLoopOrDoesNothing) {
  struct Case {
    std::uint8_t answer;
    bool visible_after;
    bool exits;
  };
  for (const Case& c : {Case{0, false, false}, Case{1, true, true}, Case{2, true, false}}) {
    auto notes = std::make_shared<std::vector<std::string>>();
    auto rig = input_rig(notes, [&](OverlayConfig<Scene>& config) {
      config.takes_keys = true;
      config.on_window_focus = [answer = c.answer, notes](Scene&, bool focused, el::tx::Tx&) {
        notes->push_back(focused ? "focused" : "unfocused");
        return answer;
      };
    });
    rig->script->keyed = false;
    rig->script->log.clear();
    send(*rig, window::WindowEvent(WK::unfocused, 0, 0));
    const std::string label = "answer " + std::to_string(c.answer);
    EXPECT_EQ(*notes, std::vector<std::string>{"unfocused"}) << label;
    EXPECT_EQ(rig->core().visible(), c.visible_after) << label;
    EXPECT_FALSE(rig->core().hide_at()) << label << ": no fade";
    EXPECT_EQ(rig->script->count("hide"), !c.visible_after) << label;
    EXPECT_FALSE(rig->script->count("fade out")) << label;
    EXPECT_EQ(rig->core().take_exit_request(), c.exits) << label;
    EXPECT_FALSE(rig->core().take_exit_request()) << label << ": taken once";
    EXPECT_EQ(rig->host->runtime().window().window_focus_request, 2) << label << ": the request is put back";
  }
}

TEST(OverlayInput, AThemeChangeReachesAHiddenOverlaySoItsNextShowDrawsInIt) {
  auto notes = std::make_shared<std::vector<std::string>>();
  auto rig = input_rig(notes);
  rig->handle().hide();
  rig->pass(rig->t0 + 1s);
  ASSERT_FALSE(rig->core().visible());
  auto& rt = rig->host->runtime();
  for (const bool dark : {false, true}) {
    rig->core().set_redraw_pending(false);
    test_access(rt).frame().needs_rebuild = false;
    rig->core().theme_changed(dark);
    EXPECT_EQ(rt.window().appearance, dark ? theme::Appearance::dark : theme::Appearance::light);
    EXPECT_TRUE(rt.frame().needs_rebuild) << "dark " << dark;
    EXPECT_TRUE(rig->core().redraw_pending()) << "dark " << dark;
  }
  rig->core().set_redraw_pending(false);
  test_access(rt).frame().needs_rebuild = false;
  rig->core().theme_changed(true);
  EXPECT_FALSE(rt.frame().needs_rebuild) << "the same scheme again changes nothing";
  EXPECT_TRUE(rig->core().redraw_pending());
  // The portal's colour-scheme wake, which the loop hands every host, is such a change.
  rig->core().set_redraw_pending(false);
  rig->core().on_user_event(window::WakeEvent{window::WakeEvent::Kind::appearance, 0, 1}, rig->t0 + 2s);
  EXPECT_TRUE(rig->core().redraw_pending());
}

TEST(OverlayInput, FnPressesReachOnlyAVisibleKeyTakingOverlay) {
  struct Case {
    bool takes_keys;
    bool hide_first;
    bool reaches;
  };
  for (const Case& c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
    auto notes = std::make_shared<std::vector<std::string>>();
    auto rig = input_rig(notes, [&](OverlayConfig<Scene>& config) { config.takes_keys = c.takes_keys; });
    // A warm overlay keeps its window, and so its watcher, while hidden.
    auto& rt = rig->host->runtime();
    if (c.hide_first) {
      rig->handle().hide();
      rig->core().apply_requests(rig->t0 + 1s);
      ASSERT_TRUE(rig->core().has_window());
    }
    (void)test_access(rt).frame().actions.take();
    rig->script->fn.push(true);
    rig->core().deliver_fn_keys();
    bool fed = false;
    for (const auto& q : rt.frame().actions.items()) {
      if (q.action.kind() == runtime::action::Kind::key_input &&
          q.action.get<runtime::action::Kind::key_input>().input.code == input::physical_input::code::fn) {
        fed = true;
      }
    }
    const std::string label = std::string("takes keys ") + (c.takes_keys ? "yes" : "no") + (c.hide_first ? ", hidden" : "");
    EXPECT_EQ(fed, c.reaches) << label;
    EXPECT_TRUE(rig->script->fn.take().empty()) << label << ": taken either way";
  }
}

TEST(OverlayInput, CoveringDuringADelayedHideLeavesOcclusionAloneAndUncoveringClearsIt) {
  auto notes = std::make_shared<std::vector<std::string>>();
  auto rig = input_rig(notes);
  rig->script->occluded = true;
  window::WindowEvent covered(WK::occluded, 0, 0);
  covered.pressed = true;
  send(*rig, covered);
  EXPECT_TRUE(rig->core().occluded());
  rig->script->occluded = false;
  send(*rig, window::WindowEvent(WK::occluded, 0, 0));
  EXPECT_FALSE(rig->core().occluded());

  rig->handle().hide_after(200ms);
  rig->core().apply_requests(rig->t0 + 1s);
  ASSERT_TRUE(rig->core().hide_at());
  rig->script->occluded = true;
  send(*rig, covered);
  EXPECT_FALSE(rig->core().occluded()) << "a fade-out is not taken for a cover";
}

// What an overlay hands the accessibility service, recorded.
struct A11yRecord {
  std::shared_ptr<a11y::Shared> shared;
  std::vector<a11y::TreeUpdate> sent;
  std::vector<bool> focus;
  std::vector<std::pair<float, float>> places;
  int live = 0;  // backends alive
};

struct RecordingBackend final : a11y::Backend {
  explicit RecordingBackend(std::shared_ptr<A11yRecord> r) : record(std::move(r)) { ++record->live; }
  ~RecordingBackend() override { --record->live; }
  void send(const a11y::TreeUpdate& update) override { record->sent.push_back(update); }
  void focus(bool focused) override { record->focus.push_back(focused); }
  void place(float x, float y, float) override { record->places.emplace_back(x, y); }
  std::shared_ptr<A11yRecord> record;
};

TEST(OverlayAccessibility, AShownOverlayIsOnTheBusItsRequestsRunAsInputAndAHiddenOneLeavesIt) {
  auto notes = std::make_shared<std::vector<std::string>>();
  auto record = std::make_shared<A11yRecord>();
  Rig rig([&](OverlayConfig<Scene>& c) {
    c.view = [notes](Scene&) {
      const auto press = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
          [notes](states::States&, el::tx::Tx&) { notes->push_back("press"); });
      return el::group().size(40, 20).child(
          el::group().key("go").role_text("button").label("Go").absolute(10, 5).size(20, 10).on_press(press));
    };
    c.a11y_backend = [record](std::shared_ptr<a11y::Shared> shared) {
      record->shared = std::move(shared);
      return std::make_unique<RecordingBackend>(record);
    };
  });
  int wakes = 0;
  rig.handle().show();
  rig.pass(rig.t0);
  EXPECT_EQ(rig.core().accessibility_link(), nullptr) << "without the host's wake there is no adapter";
  rig.handle().hide();
  rig.pass(rig.t0 + 1s);

  rig.core().attach([&] { ++wakes; }, {});
  rig.script->position = {300, 200};
  rig.handle().show();
  rig.pass(rig.t0 + 2s);
  ASSERT_NE(rig.core().accessibility_link(), nullptr);
  EXPECT_TRUE(record->sent.empty()) << "no client asked";
  a11y::request_tree(*record->shared);
  rig.pass(rig.t0 + 3s);
  ASSERT_EQ(record->sent.size(), 1U);
  ASSERT_TRUE(record->sent[0].tree);
  a11y::TreeState mirror;
  ASSERT_EQ(mirror.apply(record->sent[0]), "");
  EXPECT_EQ(mirror.find(a11y::kWindowId)->label, "test overlay");
  ASSERT_FALSE(record->places.empty());
  EXPECT_EQ(record->places.back(), (std::pair<float, float>{300.0F, 200.0F}));
  a11y::NodeId go = 0;
  for (a11y::NodeId id : mirror.walk()) {
    if (mirror.find(id)->role == a11y::Role::Button) go = id;
  }
  ASSERT_NE(go, 0U);

  // A press from the client runs as the button's press in the overlay's frames.
  const int before = wakes;
  a11y::request_action(*record->shared, a11y::ActionRequest{a11y::Action::Click, go, {}});
  EXPECT_EQ(wakes, before + 1);
  rig.pass(rig.t0 + 4s);
  rig.pass(rig.t0 + 5s);
  EXPECT_EQ(*notes, (std::vector<std::string>{"press"}));
  for (std::size_t i = 1; i < record->sent.size(); ++i) {
    EXPECT_TRUE(record->sent[i].nodes.empty()) << "nothing in the tree changed";
    EXPECT_FALSE(record->sent[i].tree);
  }
  rig.handle().hide();
  rig.pass(rig.t0 + 6s);
  EXPECT_EQ(rig.core().accessibility_link(), nullptr);
  EXPECT_EQ(record->live, 0) << "the hidden overlay left the bus";
  EXPECT_FALSE(rig.host->runtime().accessibility().active());
}

// Turns of the event loop over a real second for a shown overlay, as the loop runs them: asleep
// until the host's next deadline, then the timer's wake and the end of the turn. The presents
// that second are counted in the rig's script.
int turns_over_a_second(Rig& rig) {
  int turns = 0;
  const Instant end = std::chrono::steady_clock::now() + 1s;
  for (auto at = rig.core().wake_at(std::chrono::steady_clock::now()); at && *at < end;
       at = rig.core().wake_at(std::chrono::steady_clock::now())) {
    std::this_thread::sleep_until(*at);
    const Instant now = std::chrono::steady_clock::now();
    rig.core().on_wake({window::StartCause::Kind::resume_time_reached, *at, now, true});
    rig.core().end_of_turn(now);
    ++turns;
  }
  return turns;
}

// Every app overlay has a tick hook; one with nothing to do (nothing moving, nothing changed, no
// timer due) lets its overlay sleep until the deadline it asked for, as the main window does.
TEST(OverlayMaySleep, AShownOverlayAtRestSleepsUntilItsHooksDeadline) {
  using Hook = std::function<void(double first, double now, el::tx::Tx&)>;
  const auto after = [](double seconds) { return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)); };
  struct Case {
    const char* name;
    Hook hook;  // none: no tick hook
    int most_turns;
  };
  const std::vector<Case> cases{
      {"no tick hook", nullptr, 0},
      {"a hook with nothing to do", [](double, double, el::tx::Tx&) {}, 0},
      {"a countdown re-armed every tick (the thumbnail)",
       [&](double first, double now, el::tx::Tx& tx) { tx.wake_after(after(first + 5 - now)); }, 0},
      {"a far wake asked every tick", [&](double, double, el::tx::Tx& tx) { tx.wake_after(5s); }, 0},
      {"a timer's next whole second (the capsule's)",
       [&](double, double now, el::tx::Tx& tx) { tx.wake_after(after(std::floor(now) + 1 - now)); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.hook) {
      auto first = std::make_shared<std::optional<double>>();
      rig.host->runtime().set_tick_hook([hook = c.hook, first](double now, states::States&, el::tx::Tx& tx) {
        if (!*first) *first = now;
        hook(**first, now, tx);
        return false;
      });
    }
    rig.host->bind_wake([] {}, [] {}, nullptr);
    rig.handle().show();
    rig.pass(std::chrono::steady_clock::now());
    for (int i = 0; i < 5 && !(rig.core().presented() && !rig.core().redraw_pending()); ++i) {
      rig.core().set_retry_at(std::nullopt);
      rig.core().end_of_turn(std::chrono::steady_clock::now());
    }
    ASSERT_TRUE(rig.core().presented()) << "the shown overlay settles";
    const auto presents = rig.script->presents;
    EXPECT_LE(turns_over_a_second(rig), c.most_turns);
    EXPECT_EQ(rig.script->presents, presents) << "nothing changed, nothing is drawn";
  }
}

TEST(OverlayMaySleep, ALiveChangeOrAHookThatChangedTheStateDrawsAtOnce) {
  Rig rig;
  bool move = false;
  rig.host->runtime().set_tick_hook([&](double, states::States&, el::tx::Tx&) { return std::exchange(move, false); });
  int wakes = 0;
  rig.host->bind_wake([&] { ++wakes; }, [] {}, nullptr);
  auto h = rig.handle();
  h.show();
  Instant t = std::chrono::steady_clock::now();
  rig.pass(t);
  for (int i = 0; i < 5 && !(rig.core().presented() && !rig.core().redraw_pending()); ++i) {
    rig.core().set_retry_at(std::nullopt);
    rig.core().end_of_turn(t += 20ms);
  }
  ASSERT_TRUE(rig.core().presented());
  auto presents = rig.script->presents;
  const int woken = wakes;
  h.update([](Scene& s, el::tx::Tx&) { return ++s.value > 0; });
  EXPECT_EQ(wakes, woken + 1) << "the change rings the loop's doorbell";
  rig.pass(t += 1ms);
  EXPECT_GT(rig.script->presents, presents) << "the change is drawn in the turn it woke";
  presents = rig.script->presents;
  move = true;
  rig.core().set_retry_at(std::nullopt);
  rig.core().end_of_turn(t += 1ms);
  EXPECT_GT(rig.script->presents, presents) << "a hook that moved something draws in its turn";
}

}  // namespace
}  // namespace kivra::overlay
