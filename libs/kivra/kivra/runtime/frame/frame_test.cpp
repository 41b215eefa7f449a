#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "kivra/el/handler_set.hpp"
#include "kivra/recorder/shared.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

el::El fixture_window(Recording&) {
  return el::group()
      .column()
      .child(el::text("Save").key("button").on_press(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
          [](states::States& s, el::tx::Tx&) { s.get<Recording>().lines.push_back("press save"); })))
      .child(el::text("Box").key("watched").on_layout(
          el::handler_kinds::handler<void(states::States&, float, float, float, float, el::tx::Tx&)>(
              [](states::States& s, float, float, float, float, el::tx::Tx&) {
                s.get<Recording>().lines.push_back("layout watched");
              })));
}

// A harness whose tick hook writes down the runtime time and scene time of every step.
struct Stepped {
  Harness<Recording> h{Recording{}, fixture_window};
  std::vector<double> nows;
  std::vector<double> scene_times;
  Stepped() {
    h.runtime().set_tick_hook([this](double now, states::States&, el::tx::Tx&) {
      nows.push_back(now);
      scene_times.push_back(h.runtime().clock().scene_time);
      return false;
    });
  }
  RuntimeCore& r() { return h.runtime(); }
  // The first build, without the watch's report of the first layout, so that the next frame starts
  // with nothing queued.
  void first_build() {
    h.advance(0.0);
    std::vector<action::Queued> queued = test_access(r()).frame().actions.take();
    std::erase_if(queued, [](const action::Queued& q) { return q.action.kind() == action::Kind::layout_watch; });
    test_access(r()).frame().actions.store(std::move(queued));
  }
};

void expect_near_all(const std::vector<double>& got, const std::vector<double>& expected, const char* name) {
  ASSERT_EQ(got.size(), expected.size()) << name;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-9) << name << " #" << i;
}

TEST(Advance, SimulatedClockSubStepsAtWakeTimes) {
  struct Case {
    const char* name;
    std::vector<double> wakes;
    double motion;
    double rest;
    std::vector<double> nows;
    std::vector<double> scene_times;  // motion parts, and the rest parts of the earlier steps
  };
  const Case cases[] = {
      {"nothing pending: one step of length 0", {}, 0.0, 0.0, {0.0}, {0.0}},
      {"a wake before the shortest sub-step", {0.005}, 0.0, 0.1, {0.016667, 0.1}, {0.0, 0.016667}},
      {"two wakes: motion spent on the earliest steps", {0.03, 0.05}, 0.1, 0.0, {0.03, 0.05, 0.1}, {0.03, 0.05, 0.1}},
      {"a wake at the target: no sub-step", {0.1}, 0.0, 0.1, {0.1}, {0.0}},
  };
  for (const Case& c : cases) {
    Stepped s;
    test_access(s.r()).clock().wakes = c.wakes;
    s.r().advance(c.motion, c.rest);
    expect_near_all(s.nows, c.nows, c.name);
    expect_near_all(s.scene_times, c.scene_times, c.name);
    EXPECT_TRUE(s.r().clock().wakes.empty() || s.r().clock().wakes.front() > s.r().clock().now) << c.name;
  }
}

TEST(Advance, HeadlessFramesAreRecordedOnTheSimulatedClockOnly) {
  Stepped s;
  const auto path = std::filesystem::temp_directory_path() / ("kivra-advance-" + std::to_string(::getpid()) + ".wav");
  auto simulated = recorder::start(path, 100, recorder::HeadlessInput::Silence{}, std::nullopt, true);
  test_access(s.r()).clock().wakes = {0.005};
  s.r().advance(0.0, 0.1);
  EXPECT_NEAR(simulated->state.elapsed, 0.1, 1e-9) << "the recorder follows the simulated clock";
  EXPECT_EQ(simulated->state.position, 10U);
  Stepped wall;  // its construction re-anchors the recorder at time 0
  auto walled = recorder::start(path, 100, recorder::HeadlessInput::Silence{}, std::nullopt, true);
  wall.r().set_clock_origin(std::chrono::steady_clock::now());
  wall.r().advance(0.0, 0.1);
  EXPECT_EQ(walled->state.elapsed, 0.0) << "a wall-clock frame never steps the recorders";
  simulated.reset();
  walled.reset();
  std::filesystem::remove(path);
}

TEST(Advance, QueuedActionsRunInTheFinalStepAndTheWallClockNeverSubSteps) {
  Stepped s;
  s.first_build();  // the first build
  test_access(s.r()).clock().wakes = {0.03};
  s.r().post_action(action::Action::make<action::Kind::press>(action::Target{"button"}));
  const std::size_t before = s.nows.size();
  s.r().advance(0.0, 0.1);
  EXPECT_EQ(s.nows.size() - before, 2U);
  EXPECT_EQ(s.h.state().lines, (std::vector<std::string>{"press save"}));
  EXPECT_NEAR(s.r().clock().last_rebuild_time, 0.1, 1e-9) << "the press ran in the final step";

  Stepped wall;
  wall.r().set_clock_origin(std::chrono::steady_clock::now());
  test_access(wall.r()).clock().wakes = {0.001, 0.002};
  wall.r().advance(0.0, 0.1);
  EXPECT_EQ(wall.nows.size(), 1U);
}

TEST(Advance, TheSceneCatchesUpWithItsDeadlineWhileNothingAnimates) {
  Stepped s;
  test_access(s.r()).clock().scene_time = 0.2;
  // The deadline lies 0.5 s after the first step's time.
  test_access(s.r()).clock().scene_deadline = records::Clock::SceneDeadline{0.5 + 1.0 / 120.0, 1.0};
  s.r().advance(0.0, 1.0 / 120.0);
  ASSERT_EQ(s.scene_times.size(), 1U);
  EXPECT_NEAR(s.scene_times[0], 1.0 - 0.5 - 1.0 / 120.0, 1e-9);
  while (s.r().clock().scene_deadline) s.r().advance(0.0, 1.0 / 120.0);
  EXPECT_GE(s.scene_times.back(), 1.0 - 1.0 / 120.0 - 1e-9);
  EXPECT_GE(s.r().clock().now, 0.5 + 1.0 / 120.0 - 1e-9) << "cleared by the step that reached it";

  Stepped animating;
  test_access(animating.r()).clock().scene_deadline = records::Clock::SceneDeadline{0.0, 1.0};
  test_access(animating.r()).frame().animating = true;
  animating.r().step(0.01, 0.0, 0.01);
  EXPECT_TRUE(animating.r().clock().scene_deadline) << "while the last step animated, the catch-up waits";
}

TEST(FrameStep, AQuietStepCommitsNothingAndRunsTheFramePassOnce) {
  Stepped s;
  s.first_build();
  const std::uint64_t commits = s.r().arena().commit_count;
  const std::uint64_t passes = s.r().frame().frame_passes;
  EXPECT_FALSE(s.r().advance(0.0, 1.0 / 120.0));
  EXPECT_EQ(s.r().arena().commit_count, commits);
  EXPECT_EQ(s.r().frame().frame_passes, passes + 1);
}

TEST(FrameStep, AVirtualListThatKeepsAskingSettlesForTwelveSteps) {
  // The list sits in a scroll container, whose offset it is asked about.
  Harness<Recording> h(Recording{}, [](Recording&) {
    return el::group().child(el::group().key("view").size(100, 100).scroll_y().child(el::group().key("list").size(100, 60)));
  });
  h.advance(0.0);
  el::virtual_list::VirtualList list;
  list.set_keys({"a", "b", "c"}, 0, false, 0.0F);
  list.set_estimate(20.0F);
  list.viewport_height = 100.0F;
  list.viewport_path = "view";
  list.active = true;
  test_access(h.runtime()).virtual_rows().virtual_lists.emplace_back("view/list", std::move(list));
  std::vector<bool> results;
  for (int i = 0; i < 13; ++i) results.push_back(h.runtime().advance(0.0, 1.0 / 120.0));
  EXPECT_EQ(std::count(results.begin(), results.end(), true), 12);
  EXPECT_FALSE(results.back());
  EXPECT_EQ(h.runtime().frame().more_frames & 0x200, 0);
}

TEST(FrameStep, DelayedHoverChangesAreTakenWithinAMicrosecond) {
  Stepped s;
  s.h.advance(0.0);
  test_access(s.r()).frame().actions.take();
  test_access(s.r()).hover().flips = {{"near", true, 1.0 / 120.0 + 0.0000005}, {"later", true, 1.0 / 120.0 + 0.000002}};
  s.r().step(1.0 / 120.0, 0.0, 1.0 / 120.0);
  ASSERT_EQ(s.r().hover().flips.size(), 1U);
  EXPECT_EQ(s.r().hover().flips[0].key, "later");
  EXPECT_EQ(s.r().hover().delayed_on, (std::vector<std::string>{"near"}));
}

// A window whose root writes down how many commits its focus handler found.
struct FocusWindow {
  std::vector<std::uint64_t> seen;
};

TEST(FrameStep, TheFirstBuildRunsOnlyForAFocusChangeBeforeAnyCommit) {
  RuntimeCore* core = nullptr;
  Harness<FocusWindow> h(FocusWindow{}, [&core](FocusWindow&) {
    el::El root = el::group();
    root.handlers_mut().rare_mut().on_window_focus = el::handler_kinds::handler<void(states::States&, bool, el::tx::Tx&)>(
        [&core](states::States& s, bool, el::tx::Tx&) { s.get<FocusWindow>().seen.push_back(core->arena().commit_count); });
    return root;
  });
  core = &h.runtime();
  h.runtime().window_focus_changed(true);
  h.advance(0.0);
  EXPECT_EQ(h.state().seen, (std::vector<std::uint64_t>{1})) << "the focus change found a built tree";
  EXPECT_EQ(h.runtime().arena().commit_count, 2U) << "and its change committed after the pass";

  const std::uint64_t commits = h.runtime().arena().commit_count;
  h.runtime().window_focus_changed(false);
  h.advance(0.01);
  ASSERT_EQ(h.state().seen.size(), 2U);
  EXPECT_EQ(h.state().seen[1], commits) << "after the first commit no build runs before the actions";
}

TEST(FrameStep, TheTickHookSkipsAFrameThatAHostTimerWokeEarly) {
  Stepped s;
  test_access(s.r()).clock().timer.armed = true;
  test_access(s.r()).clock().wakes = {5.0};
  s.r().step(0.01, 0.0, 0.01);
  EXPECT_TRUE(s.nows.empty());
  s.r().step(0.01, 0.0, 0.01);
  EXPECT_EQ(s.nows.size(), 1U);
}

TEST(FrameStep, APendingDragOutEndsCancelledInTheStep) {
  Stepped s;
  s.h.advance(0.0);
  test_access(s.r()).pointer().pending_drag_out = "button";
  std::vector<int> outcomes;
  s.r().step(0.01, 0.0, 0.01);
  EXPECT_FALSE(s.r().pointer().pending_drag_out);
  EXPECT_TRUE(s.r().frame().actions.empty()) << "the drag end ran in the same step";
}

TEST(ActionPass, BarriersCommitPendingChangesAndQuietActionsDoNot) {
  Stepped s;
  s.first_build();
  const std::uint64_t commits = s.r().arena().commit_count;
  // A press changes state; the file drag after it is a barrier and sees the commit.
  s.r().post_action(action::Action::make<action::Kind::press>(action::Target{"button"}));
  s.r().post_action(action::Action::make<action::Kind::file_drag>(action::FileDrag{3, {}, {}}));
  s.r().advance(0.0, 0.01);
  EXPECT_EQ(s.r().arena().commit_count, commits + 1);
  EXPECT_EQ(s.r().frame().reasons & 0x100, 0x100) << "committed before the barrier";

  // Two layout watches change state quietly: one commit after the pass, none between them.
  const std::uint64_t before = s.r().arena().commit_count;
  s.r().post_action(action::Action::make<action::Kind::layout_watch>(action::BoxWatch{"watched", {}}));
  s.r().post_action(action::Action::make<action::Kind::layout_watch>(action::BoxWatch{"watched", {}}));
  s.r().advance(0.0, 0.01);
  EXPECT_EQ(s.r().arena().commit_count, before + 1);
  EXPECT_EQ(s.h.state().lines.back(), "layout watched");
}

TEST(ActionPass, FileDragsWaitOneFrameForAPendingRebuild) {
  Stepped s;
  s.h.advance(0.0);
  s.r().request_rebuild();
  s.r().post_action(action::Action::make<action::Kind::file_drag>(action::FileDrag{1, {}, {"/a"}}));
  s.r().post_action(action::Action::make<action::Kind::file_drag>(action::FileDrag{3, {}, {}}));
  s.r().advance(0.0, 0.01);
  ASSERT_EQ(s.r().frame().actions.size(), 2U) << "both file drags wait, the leave among them";
  EXPECT_TRUE(s.r().frame().deferred_last_frame);
  s.r().request_rebuild();
  s.r().post_action(action::Action::make<action::Kind::press>(action::Target{"button"}));
  s.r().advance(0.0, 0.01);
  EXPECT_TRUE(s.r().frame().actions.empty()) << "never deferred twice in a row";
  EXPECT_FALSE(s.r().frame().deferred_last_frame);

  Stepped leave;
  leave.h.advance(0.0);
  leave.r().request_rebuild();
  leave.r().post_action(action::Action::make<action::Kind::file_drag>(action::FileDrag{3, {}, {}}));
  leave.r().advance(0.0, 0.01);
  EXPECT_TRUE(leave.r().frame().actions.empty()) << "a leave alone is never deferred";
}

TEST(ActionPass, AZeroWakeAfterAddsNowOnce) {
  Stepped s;
  s.h.advance(0.0);
  s.r().set_tick_hook([](double, states::States&, el::tx::Tx& tx) {
    tx.wake_after(std::chrono::nanoseconds(0));
    tx.wake_after(std::chrono::nanoseconds(0));
    return false;
  });
  s.r().advance(0.0, 0.25);
  EXPECT_EQ(s.r().clock().wakes, (std::vector<double>{0.25}));
}

TEST(CommitDecision, ReasonsAndTheRelayoutOnlyPath) {
  Stepped s;
  s.first_build();
  EXPECT_EQ(s.r().frame().reasons, 0x10) << "the first commit: needs-rebuild";
  const std::uint64_t runs = s.r().commit().view_runs;
  s.r().request_relayout();
  test_access(s.r()).frame().reasons = 0;
  s.r().advance(0.0, 0.01);
  EXPECT_EQ(s.r().frame().reasons, 0x20);
  EXPECT_EQ(s.r().commit().view_runs, runs) << "relayout only: the view does not run";

  test_access(s.r()).frame().reasons = 0;
  s.r().post_action(action::Action::make<action::Kind::layout_watch>(action::BoxWatch{"watched", {}}));
  s.r().advance(0.0, 0.01);
  EXPECT_EQ(s.r().frame().reasons, 0x4);
  EXPECT_EQ(s.r().commit().view_runs, runs + 1) << "a quiet change runs the view";

  test_access(s.r()).frame().reasons = 0;
  test_access(s.r()).frame().force = true;
  const std::uint64_t commits = s.r().arena().commit_count;
  s.r().advance(0.0, 0.01);
  EXPECT_EQ(s.r().arena().commit_count, commits + 1);
  EXPECT_EQ(s.r().frame().reasons, 0x40);

  // A hook that changed the state is "poll"; one whose transaction asks for no motion adds
  // "instant" to the commit it causes.
  test_access(s.r()).frame().reasons = 0;
  s.r().set_tick_hook([](double, states::States&, el::tx::Tx& tx) {
    tx.instant = true;
    return true;
  });
  s.r().advance(0.0, 0.01);
  EXPECT_EQ(s.r().frame().reasons & (records::commit_why::poll | records::commit_why::instant),
            records::commit_why::poll | records::commit_why::instant);
  EXPECT_EQ(records::commit_why::kCommitWhyNames[9], "instant");
}

}  // namespace
}  // namespace kivra::runtime
