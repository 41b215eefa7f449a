#include "kivra_ui/capture_capsule/meter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "kivra/app/app.hpp"
#include "kivra_ui/capture_capsule/overlay.hpp"
#include "support/process.hpp"

namespace tavrin::kivra_ui::capture_capsule {
namespace {

float value_of(const CapsuleLive::Value& v) { return CapsuleLive::read(v); }

// A meter over fresh values whose glyph slots are evenly spread.
struct MeterRig {
  CapsuleLive live;
  std::shared_ptr<MeterCells> cells = std::make_shared<MeterCells>();
  std::shared_ptr<Meter> meter;
  explicit MeterRig(bool steady = false) {
    cells->instant.store(steady);
    std::array<float, 24> centres{};
    for (std::size_t i = 0; i < centres.size(); ++i) centres[i] = (float(i) + 0.5F) / 24;
    meter = std::make_shared<Meter>(live, cells, centres);
  }
  // A wake subscribed to every value: whether anything was published since the last call.
  kivra::Rc<kivra::live::Wake> wake = kivra::live::Wake::new_([] {});
  void watch_all() {
    for (auto* v : {&live.dot[0], &live.dot[1], &live.dot[2], &live.pulse}) v->source()->subscribe(wake);
    for (auto& v : live.spinner) v.source()->subscribe(wake);
    for (auto& v : live.glyphs) v.source()->subscribe(wake);
  }
  bool published() { return wake->take_pending(); }
};

TEST(CapsuleMeter, TheFirstFrameBreathesFromFullAndTheSpinnerTrailsItsLitDot) {
  MeterRig rig;
  rig.meter->animate(0);
  EXPECT_FLOAT_EQ(value_of(rig.live.dot[0]), 1.0F);
  EXPECT_FLOAT_EQ(value_of(rig.live.dot[1]), 0.4F);
  EXPECT_FLOAT_EQ(value_of(rig.live.dot[2]), 0.34F);
  EXPECT_FLOAT_EQ(value_of(rig.live.spinner[0]), 1.0F);
  EXPECT_FLOAT_EQ(value_of(rig.live.spinner[1]), 0.18F) << "clamped";
  EXPECT_NEAR(value_of(rig.live.spinner[7]), 1 - 1 / 7.5F, 1e-6);
  // The highlight starts left of the label: the first slot is brighter than the last.
  EXPECT_GT(value_of(rig.live.glyphs[0]), value_of(rig.live.glyphs[23]));
  // Half-way through the dot's cycle it is dimmest, and the ring has grown and faded.
  rig.meter->animate(0.8);
  EXPECT_NEAR(value_of(rig.live.dot[0]), 0.78F, 1e-6);
  EXPECT_NEAR(value_of(rig.live.dot[1]), 0.7F, 1e-6);
  EXPECT_NEAR(value_of(rig.live.dot[2]), 0.085F, 1e-6);
}

TEST(CapsuleMeter, SteadyMotionHoldsTheDotHidesTheRingAndStopsTheShimmer) {
  MeterRig rig(true);
  rig.watch_all();
  rig.meter->animate(0.5);
  EXPECT_FLOAT_EQ(value_of(rig.live.dot[0]), 1.0F);
  EXPECT_FLOAT_EQ(value_of(rig.live.dot[2]), 0.0F);
  for (const auto& glyph : rig.live.glyphs) EXPECT_FLOAT_EQ(value_of(glyph), 1.0F);
  ASSERT_TRUE(rig.published());
  rig.meter->animate(0.5);
  EXPECT_FALSE(rig.published()) << "the same frame again publishes nothing";
}

// Ticks a pulse of `period` every millisecond from t = 0; when it ended, and the level at 50 ms.
struct PulseRun {
  bool started = false;
  double ended = -1;
  float at_rise = 0;
};
PulseRun run_pulse(float period) {
  MeterRig rig;
  rig.cells->trigger_pulse(period);
  PulseRun run;
  for (int ms = 0; ms <= 3000; ++ms) {
    const bool going = rig.meter->tick(ms / 1000.0);
    if (ms == 0) run.started = going;
    if (ms == 50) run.at_rise = value_of(rig.live.pulse);
    if (!going) {
      if (run.started) run.ended = ms / 1000.0;
      EXPECT_FLOAT_EQ(value_of(rig.live.pulse), 0.0F);
      break;
    }
  }
  return run;
}

TEST(CapsuleMeter, APulseRisesInFiftyMillisecondsAndDecaysAtItsPeriod) {
  struct Case {
    float period;
    bool starts;
    double ends;  // seconds after the trigger
  };
  for (const Case c : {Case{0.1F, true, 0.319}, Case{0.2F, true, 0.319}, Case{1.0F, true, 1.396}, Case{0.0F, false, -1},
                       Case{-1.0F, false, -1}}) {
    const PulseRun run = run_pulse(c.period);
    EXPECT_EQ(run.started, c.starts) << c.period;
    if (!c.starts) continue;
    EXPECT_NEAR(run.ended, c.ends, 0.002) << c.period;
    EXPECT_NEAR(run.at_rise, 1.0F, 1e-3) << c.period;
  }
}

TEST(CapsuleMeter, ATriggerDuringAPulseRestartsItFromTheCurrentLevel) {
  MeterRig rig;
  rig.cells->trigger_pulse(1.0F);
  rig.meter->tick(0);
  rig.meter->tick(0.5);
  const float reached = value_of(rig.live.pulse);
  ASSERT_GT(reached, 0.1F);
  ASSERT_LT(reached, 0.9F);
  rig.cells->trigger_pulse(1.0F);
  rig.meter->tick(0.5);
  EXPECT_FLOAT_EQ(value_of(rig.live.pulse), reached) << "the new rise starts where the old fall was";
  rig.meter->tick(0.525);
  EXPECT_NEAR(value_of(rig.live.pulse), reached + (1 - reached) / 2, 1e-3);
}

TEST(CapsuleMeter, TicksGoOnWhileRunningOrPulsing) {
  MeterRig rig;
  EXPECT_FALSE(rig.meter->tick(0));
  rig.cells->mode.store(1);
  EXPECT_TRUE(rig.meter->tick(0.1));
  EXPECT_LT(value_of(rig.live.dot[0]), 1.0F) << "running animates";
  rig.cells->mode.store(0);
  rig.cells->trigger_pulse(0.2F);
  EXPECT_TRUE(rig.meter->tick(0.2));
  EXPECT_FALSE(rig.meter->tick(2.0));
}

// A clock the test moves.
struct TestClock {
  std::mutex lock;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point now() {
    const std::lock_guard guard(lock);
    return at;
  }
  void advance(std::chrono::duration<double> by) {
    const std::lock_guard guard(lock);
    at += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
  }
};

bool meter_task_exists() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("tavrin-capsule-")) return true;
  }
  return false;
}

TEST(CapsuleMeterThread, AnimatesWhileRunningParksWithoutLosingTimeAndEndsWithItsOwner) {
  MeterRig rig;
  auto clock = std::make_shared<TestClock>();
  auto thread = std::make_unique<std::jthread>(*base::try_spawn(
      "tavrin-capsule-meter",
      [meter = rig.meter, clock](std::stop_token stop) { run_meter(*meter, stop, [clock] { return clock->now(); }); }));
  ASSERT_TRUE(support::eventually([] { return meter_task_exists(); })) << "the kernel shows the shortened name";
  // Running: the dot breathes as the clock moves.
  rig.cells->mode.store(1);
  rig.cells->unpark();
  std::vector<float> seen;
  EXPECT_TRUE(support::eventually([&] {
    clock->advance(std::chrono::milliseconds(100));
    const float v = value_of(rig.live.dot[0]);
    if (seen.empty() || seen.back() != v) seen.push_back(v);
    return seen.size() >= 3;
  }));
  // Stopped: once it has parked nothing is published, however long it waits.
  rig.cells->mode.store(0);
  EXPECT_TRUE(support::eventually([&] {
    const double before = rig.meter->clock();
    clock->advance(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return rig.meter->clock() == before;
  }));
  rig.watch_all();
  rig.published();
  const double parked_at = rig.meter->clock();
  clock->advance(std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(rig.published());
  // Unparked, the meter time goes on from where it stopped.
  rig.cells->mode.store(1);
  rig.cells->unpark();
  EXPECT_TRUE(support::eventually([&] {
    clock->advance(std::chrono::milliseconds(10));
    return rig.meter->clock() > parked_at;
  }));
  EXPECT_LT(rig.meter->clock() - parked_at, 0.1);
  // Its owner gone, the thread ends, running or not.
  thread.reset();
  EXPECT_FALSE(meter_task_exists());
}

TEST(CapsuleMeterThread, AThreadThatCannotStartLeavesTheValuesAndSaysNothing) {
  kivra::app::App app(kivra::app::MainWindow{"meter test"});
  StartHooks hooks;
  hooks.spawn = [](std::string name, std::function<void(std::stop_token)>) -> base::Result<std::jthread> {
    if (name == "tavrin-capsule-meter") return std::unexpected(base::Report("no threads left"));
    return std::jthread{};
  };
  base::log::Capture log;
  std::shared_ptr<std::jthread> meter;
  static_cast<void>(open_overlay(app, picker::Picker{}, false, hooks, &meter));
  EXPECT_EQ(meter, nullptr);
  EXPECT_TRUE(log.events().empty());
}

}  // namespace
}  // namespace tavrin::kivra_ui::capture_capsule
