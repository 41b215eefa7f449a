#include "kivra/tooling/interaction.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace kivra::tooling::interaction {
namespace {

TEST(Watchdog, PlatformFramesAreTheStandardLibrarysAndTheRunTimes) {
  struct Case {
    const char* name;
    bool platform;
  };
  const Case cases[] = {
      {"<<<", false},
      {"<<std::vector<int>::push_back(int&&)", true},
      {"std:", false},
      {"std::thread::join()", true},
      {"__gnu_cxx::__verbose_terminate_handler()", true},
      {"__cxxabiv1::__terminate(void (*)())", true},
      {"__cxa_throw", true},
      {"_Unwind_Resume", true},
      {"kivra::runtime::Runtime::step", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(watchdog::is_platform_frame(c.name), c.platform) << c.name;
}

TEST(InteractionNames, RoutesAndControlsKeepAStableFormOfTheirLastSegments) {
  names::Names names;
  const auto text = [](const names::Name& n) { return *n.text; };
  EXPECT_EQ(text(names.route("settings/general/account/123", std::nullopt)), "general/account/*");
  EXPECT_EQ(text(names.route(std::nullopt, "#dialog")), "root+modal:*");
  EXPECT_EQ(text(names.route(std::nullopt, std::nullopt)), "root");
  EXPECT_EQ(text(names.route("#a//", "x/sheet2")), "root+modal:sheet*");
  const std::pair<std::string, std::string> controls[] = {
      {"user 12", "~"},
      {"v2", "v*"},
      {"a1b2c3d4", "*"},
      {"12ab", "*ab"},
      {"a.b-c:d_e", "a.b-c:d_e"},
      {"a+b", "a_b"},
      {std::string(40, 'q'), std::string(32, 'q')},
      {"a//b/", "a/b"},
      {"p/q/r/s/t", "q/r/s/t"},
      {"caf\u00e9", "caf_"},
      {"a\u3000b/c", "~/c"},
      {"x1y2", "x*y*"},
      {"12345678901234567890", "*"},
      {"", ""},
  };
  for (const auto& [path, want] : controls) EXPECT_EQ(text(names.control(path)), want) << path;
}

TEST(InteractionNames, InterningATextTwiceGivesTheSameSharedTextAndHash) {
  names::Names names;
  const names::Name a = names.control("list/row 4/open");
  const names::Name b = names.control("list/row 9/open");
  EXPECT_EQ(a.text.get(), b.text.get()) << "both read list/~/open";
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.hash, names::hash("list/~/open"));
  EXPECT_NE(names.fixed("window").text.get(), a.text.get());
  const InteractionName name{names.route("home", std::nullopt), a, "key", 3};
  InteractionName other = name;
  other.action = "on_press";
  EXPECT_NE(name.signature(), other.signature());
  EXPECT_EQ(name.signature(), name.route.hash ^ std::rotl(a.hash, 21) ^ std::rotl(names::hash("key"), 4));
}

TEST(InteractionTracker, TheSlowThresholdIsATrimmedNumberAboveZeroElseOne60HzFrame) {
  const std::pair<std::optional<std::string_view>, double> cases[] = {
      {" 5 ", 5.0}, {"2.5", 2.5}, {"0", 16.666666666666668}, {"x", 16.666666666666668}, {"-3", 16.666666666666668},
      {"", 16.666666666666668}, {std::nullopt, 16.666666666666668}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_slow_ms(text), want) << text.value_or("(unset)");
}

TEST(InteractionTracker, SlowWorkIsClassifiedByItsCpuShareItsSamplesAndTheRunQueue) {
  const auto stacks = [](std::uint32_t count, std::uint32_t waiting, std::optional<double> share) {
    watchdog::Stacks s;
    s.count = count;
    s.waiting = waiting;
    s.cpu_share = share;
    return std::optional<watchdog::Stacks>(s);
  };
  struct Case {
    const char* what;
    std::optional<double> cpu_ms;
    std::optional<watchdog::Stacks> samples;
    bool busy;
    Cause cause;
  };
  const Case cases[] = {
      {"most samples waiting", 30.0, stacks(5, 3, 1.0), false, Cause::blocked},
      {"half of them waiting is not most", 5.0, stacks(4, 2, std::nullopt), false, Cause::scheduler_wait},
      {"a CPU share of one half", 20.0, std::nullopt, false, Cause::cpu},
      {"a low share, an idle machine, one sample", 5.0, stacks(1, 0, std::nullopt), false, Cause::blocked},
      {"a low share, two samples", 5.0, stacks(2, 0, std::nullopt), false, Cause::scheduler_wait},
      {"a low share, a busy machine", 5.0, std::nullopt, true, Cause::scheduler_wait},
      {"the samples' own share", std::nullopt, stacks(3, 0, 0.9), false, Cause::cpu},
      {"no share, an idle machine", std::nullopt, std::nullopt, false, Cause::cpu},
      {"no share, a busy machine", std::nullopt, stacks(1, 0, std::nullopt), true, Cause::scheduler_wait},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(40.0, c.cpu_ms, c.samples, c.busy), c.cause) << c.what;
  EXPECT_EQ(cause_text(Cause::scheduler_wait), "scheduler_wait");
  EXPECT_EQ(cause_text(Cause::queued), "queued");
}

TEST(InteractionTracker, TimesFallIntoBucketsOfFifteenPercent) {
  EXPECT_EQ(rollup::bucket(0.1), 0U);
  EXPECT_EQ(rollup::bucket(0.0), 0U);
  EXPECT_EQ(rollup::bucket(0.115), 1U);
  EXPECT_EQ(rollup::bucket(0.1151), 2U);
  EXPECT_EQ(rollup::bucket(1000.0), 63U);
  EXPECT_EQ(rollup::bucket(1e9), 63U);
}

// A tracker on the test's clocks: time moves only when the test says.
struct TrackerRig {
  Instant t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  Instant now = t0;
  double cpu = 100.0;
  bool busy = false;
  std::optional<watchdog::Stacks> samples;
  Tracker tracker{Clocks{[this] { return now; }, [this] { return cpu; }, [this] { return busy; }, false,
                         [this] { return samples; }}};
  TrackerRig() { tracker.slow_threshold_ms = 16.0; }

  void wait(double ms) { now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double, std::milli>(ms)); }
  Descriptor named(const char* control, std::uint8_t rank, std::string_view kind = "on_press") {
    return Descriptor{tracker.names.route("home", std::nullopt), tracker.names.control(control), kind, rank};
  }
  // One frame: an action handled `input_ago` ms after its input, work of `work` ms, presented
  // `present_after` ms after it was built.
  std::optional<runtime::action_tracker::Finished> interaction(double input_ago, double work, double present_after,
                                                               const char* control = "go", bool measure = true) {
    const Instant input = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double, std::milli>(input_ago));
    (void)tracker.frame_begins(measure);
    tracker.noted(named(control, 3), input, now, std::chrono::milliseconds(1));
    wait(work);
    tracker.built(0, 10);
    wait(present_after);
    return tracker.finish(now, std::nullopt);
  }
};

TEST(InteractionTracker, ActionsOfOneFrameMakeOneInteractionWithTheEarlierInputTheSumAndTheHigherRank) {
  TrackerRig rig;
  (void)rig.tracker.frame_begins(true);
  const Instant start = rig.now;
  rig.tracker.noted(rig.named("a", 2), rig.now - std::chrono::milliseconds(3), rig.now, std::chrono::milliseconds(2));
  rig.tracker.noted(rig.named("b", 3), rig.now - std::chrono::milliseconds(5), rig.now + std::chrono::milliseconds(2),
                    std::chrono::milliseconds(4));
  rig.tracker.noted(rig.named("c", 3), std::nullopt, rig.now + std::chrono::milliseconds(6), std::chrono::milliseconds(1));
  rig.cpu += 4;
  rig.wait(8);
  rig.tracker.built(0, 10);
  (void)rig.tracker.finish(rig.now, std::nullopt);
  ASSERT_TRUE(rig.tracker.last);
  const Interaction& i = rig.tracker.last->interaction;
  EXPECT_EQ(i.input, start - std::chrono::milliseconds(5));
  EXPECT_EQ(i.start, start);
  EXPECT_DOUBLE_EQ(i.handler_ms, 7.0);
  EXPECT_EQ(*i.name.control.text, "b") << "the higher rank, the first on a tie";
  ASSERT_TRUE(i.cpu_ms);
  EXPECT_DOUBLE_EQ(*i.cpu_ms, 4.0);

  // A frame that did not measure: no CPU time, and its start is its first action's.
  (void)rig.tracker.frame_begins(false);
  const Instant handled = rig.now + std::chrono::milliseconds(2);
  rig.tracker.noted(rig.named("a", 1), std::nullopt, handled, std::chrono::milliseconds(1));
  rig.tracker.built(0, 10);
  (void)rig.tracker.finish(rig.now + std::chrono::milliseconds(3), std::nullopt);
  EXPECT_FALSE(rig.tracker.last->interaction.cpu_ms);
  EXPECT_EQ(rig.tracker.last->interaction.start, handled);
}

TEST(InteractionTracker, SlownessItsCauseTheBreachedSetAndThePresentTime) {
  TrackerRig rig;
  auto at_threshold = rig.interaction(0, 16, 0);
  ASSERT_TRUE(at_threshold);
  EXPECT_FALSE(rig.tracker.last->slow) << "exactly at the threshold";
  EXPECT_FALSE(at_threshold->report);

  const auto queued = rig.interaction(15, 2, 3, "late");
  ASSERT_TRUE(queued);
  EXPECT_TRUE(rig.tracker.last->slow);
  EXPECT_EQ(rig.tracker.last->cause, Cause::queued) << "fast work after a long wait";
  EXPECT_TRUE(queued->report);
  EXPECT_TRUE(rig.tracker.breached(InteractionName{rig.tracker.names.route("home", std::nullopt),
                                                   rig.tracker.names.control("late"), "on_press", 3}));

  rig.busy = true;
  rig.cpu += 1;  // a CPU share below one half on a busy machine
  (void)rig.interaction(0, 30, 0, "crowded");
  EXPECT_EQ(rig.tracker.last->cause, Cause::scheduler_wait);
  EXPECT_FALSE(rig.tracker.breached(InteractionName{rig.tracker.names.route("home", std::nullopt),
                                                    rig.tracker.names.control("crowded"), "on_press", 3}));
  rig.tracker.roll(true);
  ASSERT_EQ(rig.tracker.rollups.size(), 1U);
  for (const auto& roll : rig.tracker.rollups[0].entries) {
    if (*roll.control.text == "crowded") {
      EXPECT_EQ(roll.scheduler_wait, 1U);
      EXPECT_EQ(roll.slow, 0U);
    }
  }

  // A display time before the frame's end leaves the present at the end.
  (void)rig.tracker.frame_begins(true);
  rig.tracker.noted(rig.named("go", 3), std::nullopt, rig.now, {});
  rig.wait(2);
  rig.tracker.built(0, 1);
  const Instant built = rig.now;
  (void)rig.tracker.finish(built + std::chrono::milliseconds(1), built - std::chrono::milliseconds(5));
  EXPECT_EQ(rig.tracker.last->present, built + std::chrono::milliseconds(1));
}

TEST(InteractionTracker, TenSlowInteractionsASecondAreReportedAndAllAreRolledUp) {
  TrackerRig rig;
  std::size_t reported = 0;
  for (int i = 0; i < 11; ++i) reported += rig.interaction(0, 20, 0)->report ? 1 : 0;
  EXPECT_EQ(reported, 10U);
  rig.wait(1000);
  EXPECT_TRUE(rig.interaction(0, 20, 0)->report) << "a second later";
  rig.tracker.roll(false);
  EXPECT_TRUE(rig.tracker.rollups.empty()) << "the window is not a minute old";
  rig.tracker.roll(true);
  ASSERT_EQ(rig.tracker.rollups.size(), 1U);
  ASSERT_EQ(rig.tracker.rollups[0].entries.size(), 1U);
  const auto& roll = rig.tracker.rollups[0].entries[0];
  EXPECT_EQ(roll.count, 12U);
  EXPECT_EQ(roll.slow, 12U);
  EXPECT_NEAR(roll.max, 20.0, 1e-6);
  EXPECT_EQ(roll.buckets[rollup::bucket(20.0)], 12U);
  rig.tracker.roll(true);
  EXPECT_EQ(rig.tracker.rollups.size(), 1U) << "an empty rollup sends nothing";
}

TEST(InteractionTracker, AFrameRecordOnlyForAMeasuredSampledSlowFrameWithoutAnInteraction) {
  TrackerRig rig;
  watchdog::Stacks sampled;
  sampled.count = 3;
  sampled.waiting = 3;
  const auto frame = [&](bool measure, bool with_samples, double work) {
    rig.samples = with_samples ? std::optional(sampled) : std::nullopt;
    (void)rig.tracker.frame_begins(measure);
    rig.tracker.committed(0b10);
    rig.wait(work);
    rig.tracker.built(0, 42);
  };
  frame(true, true, 30);
  ASSERT_EQ(rig.tracker.frames.size(), 1U);
  EXPECT_EQ(rig.tracker.frames[0].cause, Cause::blocked);
  EXPECT_EQ(rig.tracker.frames[0].nodes, 42U);
  EXPECT_EQ(rig.tracker.frames[0].commit_why, 0b10);
  frame(false, true, 30);
  frame(true, false, 30);
  frame(true, true, 10);
  EXPECT_EQ(rig.tracker.frames.size(), 1U) << "unmeasured, unsampled or fast";
}

}  // namespace
}  // namespace kivra::tooling::interaction
