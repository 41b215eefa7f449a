#include "marvex_capture/capture/telemetry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "marvex_capture/ax.hpp"
#include "marvex_capture/capture/test_desktop.hpp"

namespace marvex_capture::capture {
namespace {

using namespace capture::input;

class CaptureTelemetry : public testing::ScriptedDesktopTest {
 protected:
  void SetUp() override {
    install();
    auto [sender, receiver] = base::unbounded_channel<Event>();
    telemetry = SharedCaptureTelemetry::create(std::move(sender), {}, {});
    telemetry->reset_for_session_at_with_agent_context({0, 0, 1440, 900, 1}, false, 0, false);
  }
  void send(const CaptureInput& input) { InputSink(telemetry).send(input); }
  std::pair<std::vector<model::InteractionEvent>, std::vector<model::Stroke>> finish() {
    return telemetry->finish_session();
  }
  void press_release(double x0, double y0, double x1, double y1, bool secondary = false) {
    send(PointerDown{100, x0, y0, secondary, false});
    send(PointerUp{150, x1, y1, secondary, false});
  }
  // A drawn line of `count` points `step` apart, Shift alone.
  void draw(double x, double y, double step, int count) {
    send(PointerDown{10, x, y, false, true});
    for (int i = 0; i < count; ++i) send(PointerMoved{static_cast<std::uint64_t>(20 + i), x + step * i, y, true});
  }
  std::shared_ptr<SharedCaptureTelemetry> telemetry;
};

TEST_F(CaptureTelemetry, PressAndReleaseMakeClicksOrDragsByTravel) {
  struct Case {
    double travel;
    bool secondary;
    const char* kind;
    std::optional<std::string> button;
  };
  const std::vector<Case> cases = {
      {11.9, false, "click", "left"}, {12.0, false, "drag", std::nullopt}, {3, true, "click", "right"},
      {40, true, "drag", std::nullopt}};
  // A frame of powers of two keeps the normalized travel exact in single precision.
  for (const auto& c : cases) {
    telemetry->reset_for_session_at_with_agent_context({0, 0, 1024, 512, 1}, false, 0, false);
    press_release(640, 128, 640 + c.travel, 128, c.secondary);
    const auto [events, strokes] = finish();
    ASSERT_EQ(events.size(), 1u) << c.travel;
    if (std::string(c.kind) == "click") {
      const auto& click = std::get<model::event::Click>(events[0]);
      EXPECT_EQ(click.button, c.button);
      EXPECT_FLOAT_EQ(click.x, 0.625f);  // the press position
      EXPECT_FLOAT_EQ(click.y, 0.25f);
      EXPECT_EQ(click.t, 100u);
    } else {
      const auto& drag = std::get<model::event::Drag>(events[0]);
      EXPECT_EQ(drag.button, std::nullopt);
      EXPECT_EQ(drag.t1, 150u);
    }
  }
}

TEST_F(CaptureTelemetry, ReleasesThatMatchNothingAddNothing) {
  send(PointerUp{5, 10, 10, false, false});  // no press
  send(PointerDown{10, 100, 100, false, false});
  telemetry->reset_for_session_at_with_agent_context({0, 0, 1440, 900, 1}, false, 0, false);
  send(PointerDown{10, 100, 100, false, false});
  // The frame moves by more than half a point between press and release.
  telemetry->reset_for_session_at_with_agent_context({0.6, 0, 1440, 900, 1}, false, 0, false);
  send(PointerUp{20, 100, 100, false, false});
  // A release at a position that is not a number drops its press; a later release finds none.
  send(PointerDown{30, 100, 100, false, false});
  send(PointerUp{40, std::numeric_limits<double>::quiet_NaN(), 100, false, false});
  send(PointerUp{50, 100, 100, false, false});
  send(PointerDown{60, 100, 100, false, false});
  send(PointerUp{70, std::numeric_limits<double>::infinity(), 100, false, false});
  EXPECT_TRUE(finish().first.empty());
}

TEST_F(CaptureTelemetry, PressesOnSystemPromptsAreKeptOutUnlessThePromptIsAlmostClear) {
  for (const double alpha : {0.005, 0.02}) {
    install(R"({"displays": [{"id": 1, "width": 1440, "height": 900}],
               "windows": [{"id": 9, "x": 800, "y": 100, "width": 300, "height": 200,
                            "owner": "UserNotificationCenter", "pid": 77, "alpha": )" +
            std::to_string(alpha) + "}]}");
    telemetry->reset_for_session_at_with_agent_context({0, 0, 1440, 900, 1}, false, 0, false);
    press_release(900, 200, 901, 200);
    EXPECT_EQ(finish().first.size(), alpha < 0.01 ? 1u : 0u) << alpha;
  }
}

TEST_F(CaptureTelemetry, ShiftDrawingMakesOneStrokeAndNoClick) {
  draw(500, 400, 3, 10);
  send(PointerUp{40, 527, 400, false, false});
  send(PointerMoved{41, 530, 400, false});
  const auto [events, strokes] = finish();
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].pts.size(), 30u);
  EXPECT_EQ(strokes[0].fw, 1440u);
  EXPECT_EQ(strokes[0].fh, 900u);
  EXPECT_EQ(strokes[0].t0, 20u);
  EXPECT_EQ(strokes[0].t1, 29u);
  EXPECT_FALSE(strokes[0].laser);
}

TEST_F(CaptureTelemetry, ShortStrokesAreDroppedWhenDrawingEndsButKeptAtTheEnd) {
  draw(500, 400, 5.9, 2);
  send(PointerMoved{40, 600, 400, false});
  EXPECT_TRUE(finish().second.empty());

  telemetry->reset_for_session_at_with_agent_context({0, 0, 1440, 900, 1}, false, 0, false);
  draw(500, 400, 5.9, 2);
  EXPECT_EQ(finish().second.size(), 1u);

  // A drawing move off the frame leaves the stroke open; the next one inside continues it.
  telemetry->reset_for_session_at_with_agent_context({0, 0, 1440, 900, 1}, false, 0, false);
  draw(500, 400, 10, 2);
  send(PointerMoved{60, 2000, 400, true});
  send(PointerMoved{61, 530, 400, true});
  send(PointerMoved{62, 530, 400, false});
  const auto continued = finish().second;
  ASSERT_EQ(continued.size(), 1u);
  EXPECT_EQ(continued[0].pts.size(), 9u);

  // Moves 1.4 points apart store no new point, and t1 stays.
  telemetry->reset_for_session_at_with_agent_context({0, 0, 1440, 900, 1}, false, 0, false);
  draw(500, 400, 1.4, 1);
  send(PointerMoved{90, 501.4, 400, true});
  const auto strokes = finish().second;
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].pts.size(), 3u);
  EXPECT_EQ(strokes[0].t1, 20u);
}

TEST_F(CaptureTelemetry, TheLaserIsOneCappedTrailEndingInAPoint) {
  for (int i = 0; i < 2500; ++i) send(Laser{static_cast<std::uint64_t>(i), 100.0 + (i % 500), 300});
  const auto [events, strokes] = finish();
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_TRUE(strokes[0].laser);
  EXPECT_EQ(strokes[0].pts.size(), 7200u);
  ASSERT_EQ(events.size(), 1u);
  const auto& point = std::get<model::event::Point>(events[0]);
  EXPECT_EQ(point.t, 2399u);
  EXPECT_FLOAT_EQ(point.x, static_cast<float>(strokes[0].pts[7197]) / 10000.0f);
}

TEST_F(CaptureTelemetry, ScrollsNeedMovementAndStayOffTheAppsOwnChrome) {
  install(R"({"displays": [{"id": 1, "width": 1440, "height": 900}],
             "windows": [{"id": 31, "x": 600, "y": 800, "width": 240, "height": 60, "owner": "tavrin",
                          "pid": 1, "layer": 25}]})");
  {
    std::lock_guard guard(telemetry->own_windows()->lock);
    telemetry->own_windows()->numbers = {31};
  }
  send(Scroll{10, 100, 100, 0, 0});
  send(Scroll{20, 700, 820, 0, 3});  // over the capsule
  send(Scroll{30, 100, 100, std::numeric_limits<double>::quiet_NaN(), 2});
  send(Scroll{40, 100, 100, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()});
  const auto events = finish().first;
  ASSERT_EQ(events.size(), 1u);
  const auto& scroll = std::get<model::event::Scroll>(events[0]);
  EXPECT_EQ(scroll.dx, 0.0f);  // a delta that is not a finite number is stored as none
  EXPECT_EQ(scroll.dy, 2.0f);
}

// The capsule's window is larger than its pill and takes the pointer only on the pill; an
// overlay listed over it that has closed since gives no answer, and passes the press on.
TEST_F(CaptureTelemetry, OnlyAnOverlaysInputShapeIsItsOwnChrome) {
  install(R"({"displays": [{"id": 1, "width": 1440, "height": 900}],
             "windows": [{"id": 31, "x": 400, "y": 14, "width": 640, "height": 424, "owner": "tavrin", "pid": 1,
                          "layer": 25, "input": [[220, 20, 200, 40]]},
                         {"id": 5, "x": 0, "y": 0, "width": 1440, "height": 900, "owner": "Editor", "pid": 42}]})");
  auto listed = desktop_->raw_windows();
  window_log::RawWindow closed = listed.front();
  closed.number = 40, closed.layer = 101, closed.x = 0, closed.y = 0, closed.width = 1440, closed.height = 900;
  auto with_closed = listed;
  with_closed.insert(with_closed.begin(), closed);
  struct Case {
    const char* where;
    const std::vector<window_log::RawWindow>* windows;
    double x, y;
    bool own;
  };
  const Case cases[] = {
      {"on the pill", &listed, 700, 50, true},
      {"beside the pill, in the capsule's window", &listed, 590, 50, false},
      {"below the pill, in the capsule's window", &listed, 700, 300, false},
      {"on the pill under a closed overlay", &with_closed, 700, 50, true},
      {"beside the pill under a closed overlay", &with_closed, 590, 50, false},
  };
  for (const auto& c : cases) EXPECT_EQ(own_chrome_at(*c.windows, c.x, c.y, {}, {31}, 1), c.own) << c.where;
}

TEST_F(CaptureTelemetry, WithAgentContextClicksAndStrokesLearnWhatTheyWereOn) {
  install(R"({"displays": [{"id": 1, "width": 1440, "height": 900}], "accessibility": true})");
  ax::set_process_lookup([](double, double) { return std::optional(ax::Hit{"button", "Save", "save-button", "Report.pdf"}); });
  for (const bool agent : {true, false}) {
    telemetry->reset_for_session_at_with_agent_context({0, 0, 1440, 900, 1}, false, 0, agent);
    press_release(900, 200, 901, 200);
    draw(500, 400, 3, 10);
    send(PointerMoved{90, 530, 400, false});
    const auto [events, strokes] = finish();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(strokes.size(), 1u);
    const auto& click = std::get<model::event::Click>(events[0]);
    if (agent) {
      EXPECT_EQ(click.role, "button");
      EXPECT_EQ(click.label, "“Save” #save-button in Report.pdf");
      EXPECT_EQ(strokes[0].on, "button “Save” #save-button in Report.pdf");
    } else {
      EXPECT_EQ(click.label, std::nullopt);
      EXPECT_EQ(strokes[0].on, std::nullopt);
    }
  }
  ax::set_process_lookup(nullptr);
}

TEST_F(CaptureTelemetry, SessionsCountUpAndEmptyWhatCameBefore) {
  auto [sender, receiver] = base::unbounded_channel<Event>();
  auto fresh = SharedCaptureTelemetry::create(std::move(sender), {}, {});
  fresh->handle_input(KeyChord{5, "⌘a"});
  fresh->handle_input(Flag{6});
  EXPECT_EQ(fresh->reset_for_session_at_with_agent_context({0, 0, 800, 600, 1}, false, 0, false), 1u);
  EXPECT_TRUE(fresh->take_flags().empty());
  fresh->handle_input(KeyChord{7, "⌘b"});
  EXPECT_EQ(fresh->finish_session().first.size(), 1u);
  EXPECT_EQ(fresh->reset_for_session_at_with_agent_context({0, 0, 800, 600, 1}, false, 0, false), 2u);
  EXPECT_TRUE(fresh->finish_session().first.empty());
}

}  // namespace
}  // namespace marvex_capture::capture
