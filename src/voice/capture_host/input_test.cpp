#include "capture_host/input.hpp"

#include <gtest/gtest.h>

#include "audio/instant.hpp"
#include "base/log.hpp"
#include "capture_host/capture_host.hpp"
#include "capture_host/library_engine.hpp"
#include "capture_host/pen_and_ink.hpp"
#include "marvex_capture/capture/telemetry.hpp"
#include "marvex_capture/capture/test_desktop.hpp"

namespace tavrin::capture_host {
namespace {

using namespace std::chrono_literals;

TEST(CaptureInput, KeyLabels) {
  struct Row {
    std::uint16_t code;
    std::optional<char32_t> layout;
    std::optional<std::string> label;
  };
  const Row rows[] = {
      {49, U'x', "Space"},        // a fixed name whatever the layout
      {36, std::nullopt, "↩"},    {122, std::nullopt, "F1"},
      {0, U'q', "Q"},             // the layout's character, upper-cased (French: Q on that key)
      {0, std::nullopt, "A"},     // else the ANSI layout's
      {41, U'é', "É"},
      {10, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(key_label(row.code, row.layout), row.label) << row.code;
}

TEST(CaptureInput, CapsuleHitTest) {
  int lookups = 0;
  auto now = CapsuleHitTest::Clock::now();
  CapsuleHitTest hit([&](std::uint32_t) { ++lookups; return std::optional(WindowOrigin{100, 200}); }, [&] { return now; });
  const CapsuleArea area{10, 20, 50, 30};  // x 110 to 160, y 220 to 250
  EXPECT_TRUE(hit.hits(160, 250, area, 7));   // the right and bottom edges are on the capsule
  EXPECT_FALSE(hit.hits(161, 250, area, 7));  // a point outside is not
  EXPECT_FALSE(hit.hits(160, 251, area, 7));
  now += 100ms;
  EXPECT_TRUE(hit.hits(110, 220, area, 7));
  EXPECT_EQ(lookups, 1);  // two presses 100 ms apart read the window list once
  now += 250ms;
  EXPECT_TRUE(hit.hits(110, 220, area, 7));
  EXPECT_EQ(lookups, 2);
  EXPECT_FALSE(hit.hits(110, 220, std::nullopt, 7));  // no area known: nothing is dropped
  EXPECT_FALSE(hit.hits(110, 220, area, std::nullopt));
}

TEST(CaptureInput, PenHoldAndToggle) {
  const std::uint64_t now = 10'000'000'000;
  PenAndInk shared;
  auto& pen = shared.pen;
  pen.set_press_time(now - 200'000'000);
  EXPECT_FALSE(pen_active(pen, true, now));  // a 200 ms hold lets the pointer through
  pen.set_press_time(now - 250'000'000);
  EXPECT_TRUE(pen_active(pen, true, now));   // 250 ms catches it
  EXPECT_FALSE(pen_active(pen, false, now));
  pen.set_press_time(std::nullopt);

  base::log::Capture log;
  pen.set_pen(true);
  toggle_pen(shared);  // no capture takes input
  EXPECT_FALSE(pen.pen());
  EXPECT_TRUE(log.find("Annotate pen").empty());
}

TEST(CaptureInput, PressesOnTheCapsuleAreDroppedAndTheFirstPressMarksTheCapture) {
  auto progress = std::make_shared<CaptureProgress>();
  progress->feed = std::make_shared<ProgressFeed>();
  {
    std::lock_guard lock(progress->mutex);
    progress->add("/c/1.marvex", 0, 0);
  }
  InputState state;
  state.capture = std::filesystem::path("/c/1.marvex");
  state.live = true;
  state.first_press = progress;
  state.pen_and_ink = std::make_shared<PenAndInk>();
  note_own_window(0, 42);
  state.pen_and_ink->capsule.set_area(CapsuleArea{0, 0, 100, 40});
  CapsuleHitTest hit([](std::uint32_t) { return std::optional(WindowOrigin{0, 0}); });
  const auto press = [](double x) {
    InputEvent e;
    e.kind = 1;
    e.x = x;
    e.y = 10;
    e.at_ns = audio::instant::host_now_ns();
    return e;
  };
  forward_input(press(50), state, hit);
  EXPECT_EQ(state.on_capsule, 1U);
  EXPECT_EQ(state.forwarded, 0U);
  forward_input(press(500), state, hit);
  EXPECT_EQ(state.forwarded, 1U);
  {
    std::lock_guard lock(progress->mutex);
    EXPECT_TRUE(progress->find("/c/1.marvex")->interacted);
  }
  // After the capture's input ended, events are dropped.
  state.live = false;
  forward_input(press(500), state, hit);
  EXPECT_EQ(state.forwarded, 1U);
  // Once the capsule moved away, a press where it was reaches the capture.
  state.live = true;
  state.pen_and_ink->capsule.set_area(CapsuleArea{600, 0, 100, 40});
  forward_input(press(50), state, hit);
  EXPECT_EQ(state.on_capsule, 1U);
  EXPECT_EQ(state.forwarded, 2U);
  state.pen_and_ink->capsule.set_area(CapsuleArea{0, 0, 100, 40});
  forward_input(press(50), state, hit);
  EXPECT_EQ(state.on_capsule, 2U);
  // A new window of the capsule is read as well, though its area stayed.
  note_own_window(0, 43);
  CapsuleHitTest elsewhere([](std::uint32_t window) {
    return window == 42 ? std::optional(WindowOrigin{0, 0}) : std::optional(WindowOrigin{1000, 1000});
  });
  forward_input(press(50), state, elsewhere);
  EXPECT_EQ(state.on_capsule, 2U);
  EXPECT_EQ(state.forwarded, 3U);
}

// What the recording's input sink is handed: capture time, labels, modifiers and the pen's flags.
TEST(CaptureInput, TheRecordingGetsStampedLabelledInputWithThePensFlags) {
  struct Recorded final : engine::InputSink {
    void send(const engine::HostInput& input) override { got.push_back(input); }
    std::vector<engine::HostInput> got;
  };
  auto recorded = std::make_shared<Recorded>();
  InputState state;
  state.capture = std::filesystem::path("/c/2.marvex");
  state.live = true;
  state.sink = recorded;
  state.start_ns = 1'000'000'000;
  state.pen_and_ink = std::make_shared<PenAndInk>();
  auto& pen = state.pen_and_ink->pen;
  CapsuleHitTest hit;
  using Kind = engine::HostInput::Kind;
  struct Step {
    std::uint8_t kind;
    std::uint64_t at_ms;
    bool pen;  // the pen flag before the event
    Kind sent;
    std::uint64_t t_ms;
    bool draw_press;
    std::optional<bool> drawing;
  };
  const Step steps[] = {
      {0, 1500, false, Kind::move, 500, false, std::nullopt},
      {0, 900, false, Kind::move, 0, false, std::nullopt},  // before the start: time 0
      // A drag begun before the pen was switched on does not draw.
      {1, 2000, false, Kind::down, 1000, false, std::nullopt},
      {0, 2010, true, Kind::move, 1010, false, false},
      {2, 2020, true, Kind::up, 1020, true, std::nullopt},
      // One begun with the pen keeps drawing until its release, which ends the stroke.
      {1, 3000, true, Kind::down, 2000, true, std::nullopt},
      {0, 3010, true, Kind::move, 2010, false, true},
      {2, 3020, true, Kind::up, 2020, true, std::nullopt},
      {0, 3030, true, Kind::move, 2030, false, false},
  };
  for (const auto& step : steps) {
    pen.set_pen(step.pen);
    InputEvent e;
    e.kind = step.kind;
    e.at_ns = step.at_ms * 1'000'000;
    e.x = 10;
    e.y = 20;
    const auto before = recorded->got.size();
    forward_input(e, state, hit);
    ASSERT_EQ(recorded->got.size(), before + 1) << step.at_ms;
    const auto& got = recorded->got.back();
    EXPECT_EQ(got.kind, step.sent) << step.at_ms;
    EXPECT_EQ(got.t_ms, step.t_ms) << step.at_ms;
    EXPECT_EQ(got.draw_press, step.draw_press) << step.at_ms;
    EXPECT_EQ(got.drawing, step.drawing) << step.at_ms;
  }
  pen.set_pen(false);
  EXPECT_FALSE(pen.pending_stroke());
  InputEvent key;
  key.kind = 4;
  key.key = 49;
  key.modifiers = 0x40000 | 0x20000;
  key.at_ns = 4'000'000'000;
  forward_input(key, state, hit);
  ASSERT_FALSE(recorded->got.empty());
  EXPECT_EQ(recorded->got.back().label, "Space");
  EXPECT_TRUE(recorded->got.back().control);
  EXPECT_TRUE(recorded->got.back().shift);
  EXPECT_FALSE(recorded->got.back().command);
}

// A pointer event the tap could not place (a modifier pressed before the pointer was first read)
// is nowhere: it reaches no recording until a placed event gave the capture a place, and then
// stands at that place, never at the screen's corner.
TEST(CaptureInput, AnUnplacedEventWaitsForTheFirstPlaceAndThenTakesTheLast) {
  struct Recorded final : engine::InputSink {
    void send(const engine::HostInput& input) override { got.push_back(input); }
    std::vector<engine::HostInput> got;
  };
  auto recorded = std::make_shared<Recorded>();
  InputState state;
  state.pen_and_ink = std::make_shared<PenAndInk>();
  set_input_capture(state, std::filesystem::path("/c/3.marvex"));
  state.live = true;
  state.sink = recorded;
  CapsuleHitTest hit;
  const auto event = [](std::uint8_t kind, bool placed, double x, double y) {
    InputEvent e;
    e.kind = kind;
    e.placed = placed;
    e.x = x;
    e.y = y;
    e.modifiers = 0x20000;  // Shift, which draws
    return e;
  };
  forward_input(event(0, false, 0, 0), state, hit);
  forward_input(event(1, false, 0, 0), state, hit);
  EXPECT_TRUE(recorded->got.empty());
  forward_input(event(0, true, 300, 200), state, hit);
  forward_input(event(0, false, 0, 0), state, hit);
  ASSERT_EQ(recorded->got.size(), 2U);
  for (const auto& got : recorded->got) {
    EXPECT_EQ(got.x, 300);
    EXPECT_EQ(got.y, 200);
  }
  // A new capture starts without the old one's place.
  set_input_capture(state, std::filesystem::path("/c/4.marvex"));
  state.live = true;
  state.sink = recorded;
  forward_input(event(0, false, 0, 0), state, hit);
  EXPECT_EQ(recorded->got.size(), 2U);
}

// The library's side: the host's input becomes the capture's click and its pen stroke.
class LibraryInput : public marvex_capture::capture::testing::ScriptedDesktopTest {};

TEST_F(LibraryInput, AClickAndAPenStrokeReachTheCapturesRecord) {
  install();
  namespace mc = marvex_capture::capture;
  auto [sender, receiver] = base::unbounded_channel<mc::Event>();
  auto telemetry = mc::SharedCaptureTelemetry::create(std::move(sender), {}, {});
  telemetry->reset_for_session_at_with_agent_context({0, 0, 1440, 900, 1}, false, 0, false);
  auto sink = telemetry_input_sink(telemetry);
  using Kind = engine::HostInput::Kind;
  const auto input = [](Kind kind, std::uint64_t t, double x, bool draw = false, std::optional<bool> drawing = {}) {
    engine::HostInput in;
    in.kind = kind;
    in.t_ms = t;
    in.x = x;
    in.y = 300;
    in.draw_press = draw;
    in.drawing = drawing;
    return in;
  };
  sink->send(input(Kind::down, 100, 500));
  sink->send(input(Kind::up, 150, 500));
  sink->send(input(Kind::down, 1000, 200, true));
  for (int i = 1; i <= 5; ++i) sink->send(input(Kind::move, 1000 + 10 * i, 200 + 20 * i, false, true));
  sink->send(input(Kind::up, 1100, 300, true));
  const auto [events, strokes] = telemetry->finish_session();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(std::get<marvex_capture::model::event::Click>(events[0]).t, 100U);
  ASSERT_EQ(strokes.size(), 1U);
  EXPECT_GE(strokes[0].timed_points().size(), 2U);
}

TEST(CaptureInput, TheFirstCapsuleRegistrationStays) {
  struct Capsule final : sink::CapsuleSink {};
  PenAndInk shared;
  EXPECT_EQ(shared.capsule_sink.capsule_sink(), nullptr);
  auto first = std::make_shared<Capsule>();
  EXPECT_TRUE(shared.capsule_sink.set_capsule_sink(first));
  EXPECT_FALSE(shared.capsule_sink.set_capsule_sink(std::make_shared<Capsule>()));
  EXPECT_EQ(shared.capsule_sink.capsule_sink(), first);
}

}  // namespace
}  // namespace tavrin::capture_host

namespace tavrin::capture_host {
namespace {

TEST(CaptureEvents, AFullQueueDropsTheSixtyFifthEvent) {
  auto [events, received] = base::channel<engine::CaptureEvent>(64);
  auto host = make_app_host(events);
  base::log::Capture log;
  for (int i = 0; i < 65; ++i)
    host->event({engine::CaptureEvent::Kind::progress, "/c/" + std::to_string(i) + ".marvex", CaptureStage::writing});
  const auto dropped = log.find("capture event queue is full; dropping an event");
  ASSERT_EQ(dropped.size(), 1U);
  EXPECT_NE(dropped[0].field("event").value_or("").find("/c/64.marvex"), std::string::npos);
  for (int i = 0; i < 64; ++i) {
    auto event = received.try_recv();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->bundle, "/c/" + std::to_string(i) + ".marvex");
  }
  EXPECT_FALSE(received.try_recv().has_value());
}

}  // namespace
}  // namespace tavrin::capture_host
