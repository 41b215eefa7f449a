#include "capture_host/replay/input_log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace tavrin::capture_host::replay {
namespace {

using namespace std::chrono_literals;
namespace model = marvex_capture::model;

constexpr std::uint64_t kS = 1'000'000'000;
const model::TargetFrame kDisplay{0, 0, 1000, 500, 1};

// What is on screen where: the label of the button under the pointer, changed by the test.
struct Screen {
  std::mutex mutex;
  std::string label = "Save";
  std::atomic<int> lookups{0};
  ReplayInputLog::Tools tools() {
    ReplayInputLog::Tools t;
    t.lookup = [this](double x, double) -> std::optional<marvex_capture::ax::Hit> {
      ++lookups;
      if (x > 900) return std::nullopt;  // the desktop: nothing there
      std::lock_guard lock(mutex);
      return marvex_capture::ax::Hit{"push button", label, std::nullopt, std::nullopt};
    };
    t.trusted = [] { return true; };
    t.on_prompt = [](double x, double y) { return x < 10 && y < 10; };
    return t;
  }
};

TEST(ReplayInputLog, TheClipsPressesBecomeLabelledClicksAndDragsOnItsClock) {
  Screen screen;
  auto log = ReplayInputLog::start(screen.tools());
  log->press(1 * kS, 100, 100, false);  // before the clip
  log->release(1 * kS + 50'000'000, 100, 100);
  log->press(11 * kS, 500, 250, false);  // a click on Save
  log->release(11 * kS + 80'000'000, 504, 252);
  // The lookup answered at the press: the window changing afterwards does not relabel it.
  while (screen.lookups < 2) std::this_thread::sleep_for(1ms);
  {
    std::lock_guard lock(screen.mutex);
    screen.label = "Cancel";
  }
  log->press(12 * kS, 950, 400, true);  // a right click on nothing the tree knows
  log->release(12 * kS + 10'000'000, 950, 400);
  log->press(13 * kS, 200, 100, false);  // a drag
  log->release(13 * kS + 500'000'000, 400, 100);
  log->press(13 * kS + 600'000'000, 5, 5, false);  // on a password prompt: never recorded
  log->release(13 * kS + 700'000'000, 5, 5);
  log->press(14 * kS, 1200, 100, false);  // off the display
  log->press(14 * kS + 500'000'000, 300, 300, false);  // held at the clip's end: a click
  log->press(30 * kS, 300, 300, false);  // after the clip

  const auto events = log->events(10 * kS, 25 * kS, kDisplay, 30'000ms);
  ASSERT_EQ(events.size(), 4U);
  const auto* save = std::get_if<model::event::Click>(&events[0]);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->t, 1000U);
  EXPECT_FLOAT_EQ(save->x, 0.5f);
  EXPECT_FLOAT_EQ(save->y, 0.5f);
  EXPECT_EQ(save->button, "left");
  EXPECT_EQ(save->role, "push button");
  EXPECT_EQ(save->label, "“Save”");
  const auto* nothing = std::get_if<model::event::Click>(&events[1]);
  ASSERT_NE(nothing, nullptr);
  EXPECT_EQ(nothing->button, "right");
  EXPECT_EQ(nothing->label, std::nullopt);
  EXPECT_EQ(nothing->role, std::nullopt);
  const auto* drag = std::get_if<model::event::Drag>(&events[2]);
  ASSERT_NE(drag, nullptr);
  EXPECT_EQ(drag->t, 3000U);
  EXPECT_EQ(drag->t1, 3500U);
  EXPECT_FLOAT_EQ(drag->x1, 0.4f);
  EXPECT_EQ(drag->label, "push button “Cancel”");  // a drag names where it began
  const auto* held = std::get_if<model::event::Click>(&events[3]);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->t, 4500U);
}

TEST(ReplayInputLog, KeepsOnlyTheRecentSpanAndABoundedNumber) {
  auto log = ReplayInputLog::start({}, 20s);  // no lookups: presses stay unlabelled
  for (std::uint64_t i = 0; i < 1000; ++i) log->press(kS + i * 1'000'000, 10 + double(i % 50), 10, false);
  EXPECT_EQ(log->events(0, 100 * kS, kDisplay, 0ms).size(), ReplayInputLog::kMaxPresses);
  log->press(40 * kS, 20, 20, false);  // 20 s later every earlier press is gone
  const auto events = log->events(0, 100 * kS, kDisplay, 0ms);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<model::event::Click>(events[0]));
}

TEST(ReplayInputLog, AnExportWaitsOnlySoLongForASlowLookup) {
  std::atomic<bool> release{false};
  ReplayInputLog::Tools tools;
  tools.lookup = [&](double, double) -> std::optional<marvex_capture::ax::Hit> {
    while (!release) std::this_thread::sleep_for(1ms);
    return marvex_capture::ax::Hit{"push button", "Late", std::nullopt, std::nullopt};
  };
  auto log = ReplayInputLog::start(tools);
  log->press(kS, 100, 100, false);
  const auto early = log->events(0, 2 * kS, kDisplay, 20ms);
  ASSERT_EQ(early.size(), 1U);
  EXPECT_EQ(std::get<model::event::Click>(early[0]).label, std::nullopt);
  release = true;
  const auto later = log->events(0, 2 * kS, kDisplay, 30'000ms);
  EXPECT_EQ(std::get<model::event::Click>(later[0]).label, "“Late”");
}

}  // namespace
}  // namespace tavrin::capture_host::replay
