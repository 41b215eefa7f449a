// Cursor telemetry: frames into anchors and positions, clicks onto the nearest frame, the counters
// of whatever could not be used, the pointer history's lookups, and the sampler thread.

#include <gtest/gtest.h>

#include <base/json_value.hpp>
#include <base/thread.hpp>

#include "capture_core/cursor.hpp"

namespace capture_core::cursor {
namespace {

using namespace std::chrono_literals;

constexpr Rect kArea{100, 100, 200, 100};
constexpr std::uint64_t kAttach = 1'000'000'000;

// A frame at `ms` milliseconds (timescale 1000) shown at `host` ticks, the pointer at (x, y).
Frame frame_at(std::uint64_t host, std::int64_t ms, double x = 150, double y = 150, Rect rect = kArea) {
  return {0, {ms, 1000, 1, 0}, HostTime(host), rect, {true, x, y}};
}

CursorCollector attached(bool positions = true, Rect rect = kArea) {
  CursorCollector collector(rect, positions);
  collector.attach(HostTime(kAttach));
  return collector;
}

TEST(CursorPositions, AHalfPointOutsideCountsAsInsideAndIsClamped) {
  struct Case {
    double x, y;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> position;
  };
  for (const auto& c : std::vector<Case>{{99.5, 200.5, std::pair{0U, 1'000'000U}},
                                         {300.5, 99.5, std::pair{1'000'000U, 0U}},
                                         {150, 125, std::pair{250'000U, 250'000U}},
                                         {100.0001, 100, std::pair{1U, 0U}},
                                         {98.9, 150, std::nullopt},
                                         {150, 201.5, std::nullopt}}) {
    EXPECT_EQ(position_in(c.x, c.y, kArea), c.position) << c.x << "," << c.y;
  }
  EXPECT_EQ(position_in(1, 1, {0, 0, 0, 10}), std::nullopt);
}

TEST(CursorFrames, EachUnusableFrameIsCountedAndMakesNoAnchor) {
  auto collector = attached();
  collector.record_frame(frame_at(kAttach - 1, 0));  // before the output was attached
  Frame no_display = frame_at(kAttach, 0);
  no_display.display_time.reset();
  collector.record_frame(no_display);
  Frame dropped = frame_at(kAttach, 0);
  dropped.status = 3;
  collector.record_frame(dropped);
  Frame indefinite = frame_at(kAttach, 0);
  indefinite.presentation.flags = 1 | 16;
  collector.record_frame(indefinite);
  collector.record_frame(frame_at(kAttach + 10, 5000));       // first anchor: 0 ms
  Frame other_epoch = frame_at(kAttach + 20, 5100);
  other_epoch.presentation.epoch = 1;
  collector.record_frame(other_epoch);
  collector.record_frame(frame_at(kAttach + 30, 4999));       // before the first frame
  Frame unstated = frame_at(kAttach + 40, 5040, 500, 500);    // no status, pointer outside
  unstated.status.reset();
  collector.record_frame(unstated);
  collector.record_frame(frame_at(kAttach + 50, 5030));       // before the last frame
  Frame lost_pointer = frame_at(kAttach + 60, 5060, 150, 150, {0, 0, -1, 0});
  lost_pointer.pointer.valid = false;
  collector.record_frame(lost_pointer);                        // keeps the last rectangle

  ASSERT_EQ(collector.anchors().size(), 3U);
  EXPECT_EQ(collector.anchors()[1].source_ms, 40U);
  const auto [telemetry, counts] = collector.finish_clicks();
  EXPECT_EQ(telemetry.positions, (std::vector<CursorPositionSample>{{0, kAttach + 10, 250'000, 500'000}}));
  const std::vector<std::pair<Counter, std::uint64_t>> expected = {
      {frames_received, 10}, {frames_before_attachment, 1}, {missing_display_time, 1}, {ineligible_frame_status, 1},
      {invalid_timestamp, 1}, {timestamp_epoch_mismatch, 1}, {non_monotonic_timestamp, 2}, {missing_frame_status, 1},
      {pointer_outside_capture, 1}, {missing_geometry, 1}, {retained_geometry_fallbacks, 1},
      {pointer_unavailable, 1}, {samples_recorded, 1}};
  for (const auto& [counter, count] : expected) EXPECT_EQ(counts[counter], count) << int(counter);

  collector.record_frame(frame_at(kAttach + 70, 5070));  // after the finish: ignored
  EXPECT_TRUE(collector.anchors().empty());
}

TEST(CursorFrames, ARectangleNeverUsableMakesNoAnchors) {
  const Rect unusable{0, 0, 0, 100};
  auto collector = attached(true, unusable);
  for (int i = 0; i < 4; ++i) collector.record_frame(frame_at(kAttach + i, i * 16, 1, 1, unusable));
  EXPECT_TRUE(collector.anchors().empty());
  EXPECT_EQ(collector.finish_clicks().second[missing_geometry], 4U);
}

TEST(CursorFrames, TimesAcrossTimescalesRoundDown) {
  auto collector = attached(false);
  collector.record_frame({0, {1, 3, 1, 0}, HostTime(kAttach), kArea, {}});
  collector.record_frame({0, {1001, 3000, 1, 0}, HostTime(kAttach + 1), kArea, {}});  // a third of a millisecond later
  ASSERT_EQ(collector.anchors().size(), 2U);
  EXPECT_EQ(collector.anchors()[1].source_ms, 0U);
  EXPECT_EQ(collector.finish_clicks().second[pointer_unavailable], 0U);  // positions not wanted
}

TEST(CursorClicks, LandOnTheNearestFrameAndPairUp) {
  auto collector = attached();
  collector.record_frame(frame_at(kAttach + 1000, 0));
  collector.record_frame(frame_at(kAttach + 2000, 100));
  collector.record_frame(frame_at(kAttach + 3000, 200));
  const auto click = [&](std::uint64_t host, ButtonState state, double x = 200, Button button = Button::Left) {
    collector.record_click(x, 150, HostTime(host), button, state);
  };
  click(kAttach - 5, ButtonState::Pressed);                      // before the attach: dropped at finish
  click(kAttach + 1400, ButtonState::Pressed);                   // nearer the first frame
  click(kAttach + 1500, ButtonState::Pressed);                   // second press: invalid
  click(kAttach + 2500, ButtonState::Released, 1000);            // halfway, outside: kept without a position
  click(kAttach + 2600, ButtonState::Pressed, 1000, Button::Right);  // press outside: dropped
  click(kAttach + 2900, ButtonState::Released, 200, Button::Middle);  // never pressed: invalid
  collector.record_click(std::nan(""), 1, HostTime(kAttach + 2950), Button::Right, ButtonState::Released);

  const auto [telemetry, counts] = collector.finish_clicks();
  EXPECT_EQ(telemetry.button_events,
            (std::vector<CursorButtonEvent>{{0, kAttach + 1400, Button::Left, ButtonState::Pressed},
                                            {100, kAttach + 2500, Button::Left, ButtonState::Released}}));
  EXPECT_EQ(telemetry.positions.size(), 4U);  // three frames and the press
  EXPECT_EQ(telemetry.positions[1], (CursorPositionSample{0, kAttach + 1400, 500'000, 500'000}));
  EXPECT_EQ(counts[click_events_received], 7U);
  EXPECT_EQ(counts[click_events_before_attachment], 1U);
  EXPECT_EQ(counts[click_events_outside_capture], 3U);
  EXPECT_EQ(counts[invalid_click_transitions], 3U);  // second press, middle release, right release
  EXPECT_EQ(counts[click_events_recorded], 2U);
}

TEST(CursorClicks, WithoutAnAnchorOrGeometryTheyAreCounted) {
  CursorCollector collector({0, 0, 0, 0}, true);
  collector.attach(HostTime(kAttach));
  collector.record_click(1, 1, HostTime(kAttach + 1), Button::Left, ButtonState::Pressed);
  collector.record_click(1, 1, HostTime(kAttach + 2), Button::Left, ButtonState::Released);
  collector.note_tap_disabled(true);
  collector.note_monitor_failure();
  const auto counts = collector.finish_clicks().second;
  EXPECT_EQ(counts[click_events_without_geometry], 2U);
  EXPECT_EQ(counts[click_events_without_anchor], 1U);
  EXPECT_EQ(counts[tap_disabled_by_timeout], 1U);
  EXPECT_EQ(counts.click_status, ClickStatus::MonitorUnavailable);
}

TEST(CursorTelemetryTrim, DropsWhatLiesPastTheDuration) {
  CursorTelemetry telemetry;
  telemetry.positions = {{10, 1, 0, 0}, {20, 2, 0, 0}, {21, 3, 0, 0}};
  telemetry.button_events = {{10, 1, Button::Left, ButtonState::Pressed},
                             {15, 2, Button::Left, ButtonState::Released},
                             {18, 3, Button::Right, ButtonState::Pressed},
                             {25, 4, Button::Right, ButtonState::Released}};
  const auto trimmed = telemetry.sanitized_for_duration(20);
  EXPECT_EQ(trimmed.positions.size(), 2U);
  EXPECT_EQ(trimmed.button_events.size(), 3U);  // the right button stays pressed
}

TEST(CursorDocument, DiagnosticsKeepTheFileOrder) {
  Diagnostics diagnostics;
  diagnostics.counters[click_events_received] = 4;
  const auto json = diagnostics_json(diagnostics);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  ASSERT_EQ(keys.size(), 26U);
  EXPECT_EQ(keys[12], "pointer_outside_capture");
  EXPECT_EQ(keys[13], "click_status");
  EXPECT_EQ(keys[14], "click_events_received");
  EXPECT_EQ(keys[25], "click_monitor_stop_failures");
  EXPECT_EQ(json["click_status"], "not_requested");
  EXPECT_EQ(json["click_events_received"], 4);
  CursorTelemetry telemetry;
  telemetry.button_events = {{1, 2, Button::Middle, ButtonState::Released}};
  EXPECT_EQ(telemetry_json(telemetry).dump(),
            R"({"positions":[],"button_events":[{"source_time":1,"host_ns":2,"button":"middle","state":"released"}]})");
}

TEST(PointerHistoryLookup, InterpolatesOnlyBetweenValidPolls) {
  PointerHistory history;
  EXPECT_FALSE(history.at(HostTime(5)).valid);
  history.push({true, 0, 0, HostTime(100)});
  history.push({true, 10, 20, HostTime(200)});
  history.push({false, 10, 20, HostTime(300)});
  history.push({true, 30, 40, HostTime(400)});
  struct Case {
    std::uint64_t at;
    PointerPosition position;
  };
  for (const auto& c : std::vector<Case>{{99, {false}},
                                         {100, {true, 0, 0}},
                                         {150, {true, 5, 10}},
                                         {250, {false}},
                                         {300, {false, 10, 20}},
                                         {350, {false}},
                                         {400, {true, 30, 40}},
                                         {900, {true, 30, 40}}}) {
    const auto got = history.at(HostTime(c.at));
    EXPECT_EQ(got.valid, c.position.valid) << c.at;
    if (c.position.valid) {
      EXPECT_EQ(std::pair(got.x, got.y), std::pair(c.position.x, c.position.y)) << c.at;
    }
  }
  for (std::uint64_t t = 0; t < 3000; ++t) history.push({true, 0, 0, HostTime(1000 + t)});
  EXPECT_EQ(history.size(), PointerHistory::capacity);
  EXPECT_FALSE(history.at(HostTime(1000 + 3000 - 2049)).valid);
  EXPECT_TRUE(history.at(HostTime(1000 + 3000 - 2048)).valid);
}

TEST(PointerSamplerThread, PollsUntilStoppedAndMarksFailedPolls) {
  auto history = std::make_shared<PointerHistory>();
  auto names = std::make_shared<std::string>();
  auto sampler = PointerSampler::start(history, [names]() -> PointerReader {
    *names = base::current_thread_name();
    return [n = 0]() mutable -> std::optional<std::pair<double, double>> {
      if (++n % 2 == 0) return std::nullopt;
      return std::pair{1.0, 2.0};
    };
  });
  ASSERT_TRUE(sampler);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (history->size() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE((*sampler)->stop());
  EXPECT_EQ(*names, "capture-pointer-sampler");
  ASSERT_GE(history->size(), 4U);
  const std::size_t after_stop = history->size();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(history->size(), after_stop);

  auto failing = PointerSampler::start(history, []() -> PointerReader { throw std::runtime_error("no reader"); });
  ASSERT_TRUE(failing);
  EXPECT_TRUE((*failing)->stop());
}

TEST(PointerSamplerThread, WithoutADisplayEverySampleIsNotValid) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  ::unsetenv("DISPLAY");
  auto history = std::make_shared<PointerHistory>();
  auto sampler = PointerSampler::start(history, x11_pointer_reader());
  ASSERT_TRUE(sampler);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (history->size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE((*sampler)->stop());
  if (display) ::setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_GE(history->size(), 2U);
  EXPECT_FALSE(history->at(HostTime::now()).valid);
}

}  // namespace
}  // namespace capture_core::cursor
