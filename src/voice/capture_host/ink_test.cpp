#include "capture_host/ink.hpp"

#include <gtest/gtest.h>

#include <string>

#include "capture_host/capture_host.hpp"
#include "capture_host/pen_and_ink.hpp"

namespace tavrin::capture_host::ink {
namespace {

struct Recorder final : Overlay, Tx {
  std::vector<std::string> calls;
  void set_input_mode(std::uint8_t mode) override { calls.push_back("mode " + std::to_string(mode)); }
  void raise() override { calls.push_back("raise"); }
  void set_frame(const DisplayFrame& f) override { calls.push_back("frame " + std::to_string(int(f.width))); }
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  void wake_after(std::uint64_t ns) override { calls.push_back("wake " + std::to_string(ns)); }
  void mark_dirty() override { calls.push_back("dirty"); }
};

TEST(InkFrames, FadingTimes) {
  EXPECT_EQ(ink_opacity(650), 1.0F);
  EXPECT_FLOAT_EQ(ink_opacity(975), 0.25F);
  EXPECT_EQ(ink_opacity(1300), 0.0F);
  EXPECT_TRUE(laser_kept(1000, 1420));
  EXPECT_FALSE(laser_kept(1000, 1421));
  EXPECT_EQ(start_cue(0), 0.0F);
  EXPECT_EQ(start_cue(200), 1.0F);
  EXPECT_EQ(start_cue(1100), 0.0F);
}

marvex_capture::model::Stroke stroke(std::uint64_t t0, std::uint64_t t1, bool laser) {
  marvex_capture::model::Stroke s;
  s.t0 = t0;
  s.t1 = t1;
  s.laser = laser;
  s.pts = {1000, 1000, 0, 2000, 2000, std::int32_t(t1 - t0)};
  return s;
}

TEST(InkFrames, TheOverlayFollowsTheCaptureAndThePen) {
  constexpr std::uint64_t kMs = 1'000'000;
  Recorder r;
  InkScene scene;
  InkSnapshot snapshot;
  snapshot.display = {0, 0, 1280, 800};
  snapshot.strokes = {stroke(0, 100, false), stroke(500, 1000, true)};
  const Running running{[&] { return snapshot; }, 1'000 * kMs};
  std::vector<bool> capsule;
  const auto tell = [&](bool on) { capsule.push_back(on); };

  EXPECT_FALSE(frame(scene, &r, r, std::nullopt, 0, false, false, tell));  // nothing runs, nothing shown
  EXPECT_TRUE(frame(scene, &r, r, running, 1'000 * kMs + 1'400 * kMs, true, false, tell));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"frame 1280", "show", "wake 16667000", "dirty"}));
  EXPECT_TRUE(scene.strokes.empty());  // the ink stroke ended 1,300 ms ago
  // The laser's last 420 ms: from the window's edge, faded out, to its end 400 ms ago.
  ASSERT_EQ(scene.trails.size(), 1U);
  EXPECT_EQ(scene.trails[0].front()[2], 0.0F);
  EXPECT_NEAR(scene.trails[0].back()[0], 256.0F, 1.0F);
  EXPECT_LT(scene.trails[0].back()[2], 0.1F);
  EXPECT_EQ(scene.size, (std::array<float, 2>{1280.0F, 800.0F}));

  r.calls.clear();
  EXPECT_TRUE(frame(scene, &r, r, running, 1'000 * kMs + 400 * kMs, true, true, tell));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"mode 3", "raise", "wake 16667000", "dirty"}));
  ASSERT_EQ(scene.strokes.size(), 1U);
  EXPECT_EQ(scene.strokes[0].opacity, 1.0F);
  EXPECT_TRUE(scene.pen_on);
  // Smoothed in overlay points, from (128, 80) towards (256, 160), with a width factor each.
  ASSERT_GE(scene.strokes[0].points.size(), 2U);
  EXPECT_NEAR(scene.strokes[0].points.front()[0], 128.0F, 1.0F);
  EXPECT_NEAR(scene.strokes[0].points.back()[1], 160.0F, 1.0F);
  for (const auto& p : scene.strokes[0].points) EXPECT_GT(p[2], 0.0F);

  r.calls.clear();
  EXPECT_FALSE(frame(scene, &r, r, running, 1'000 * kMs + 400 * kMs, true, true, tell));  // nothing moved
  EXPECT_TRUE(frame(scene, &r, r, std::nullopt, 0, false, false, tell));  // the capture ended while drawing
  EXPECT_EQ(r.calls, (std::vector<std::string>{"wake 16667000", "mode 1", "hide", "dirty"}));
  EXPECT_EQ(capsule, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tavrin::capture_host::ink

namespace tavrin::capture_host::ink {
namespace {

TEST(InkFrames, ALaserTrailFadesOverItsWindowAndStartsAtItsEdge) {
  using marvex_capture::model::TimedPoint;
  // Points at 0, 200, 400 and 600 ms, read at 500 ms with a 420 ms window on a 100 × 10 overlay.
  const std::vector<TimedPoint> points{{0.0F, 0.0F, 0}, {0.2F, 0.0F, 200}, {0.4F, 0.5F, 400}, {0.6F, 1.0F, 600}};
  const auto trail = laser_trail(points, 500, 420, 100, 10);
  // 0 ms is before the window (80 ms) and becomes the point at 80 ms; 600 ms is past now + 50.
  ASSERT_EQ(trail.size(), 3U);
  EXPECT_FLOAT_EQ(trail[0][0], 8.0F);
  EXPECT_FLOAT_EQ(trail[0][2], 0.0F);
  EXPECT_FLOAT_EQ(trail[1][0], 20.0F);
  EXPECT_NEAR(trail[1][2], 1 - 300.0F / 420, 1e-6);
  EXPECT_FLOAT_EQ(trail[2][1], 5.0F);
  EXPECT_NEAR(trail[2][2], 1 - 100.0F / 420, 1e-6);
  // A point a little ahead of now counts as new.
  EXPECT_FLOAT_EQ(laser_trail(points, 580, 420, 100, 10).back()[2], 1.0F);
}

TEST(InkFrames, TheRunningSlotPokesTheOverlayWhenItChanges) {
  int pokes = 0;
  RunningInk slot;
  slot.set_running(Running{[] { return InkSnapshot{}; }, 7});  // before the overlay: nobody is poked
  EXPECT_EQ(pokes, 0);
  slot.set_waker([&] { ++pokes; });
  slot.set_running(Running{[] { return InkSnapshot{}; }, 8});
  ASSERT_TRUE(slot.running());
  EXPECT_EQ(slot.running()->start_ns, 8U);
  slot.set_running(std::nullopt);
  EXPECT_FALSE(slot.running());
  EXPECT_EQ(pokes, 2);
}

// The overlay at rest asks for no frames: only what changes with time (a fading stroke, a laser's
// trail, a stroke in progress, the start cue) or a change just drawn keeps the frame pace, and a
// press in progress wakes it when it counts as held.
TEST(InkFrames, AnOverlayAtRestSleepsAndOnlyWhatMovesAsksForFrames) {
  constexpr std::uint64_t kMs = 1'000'000;
  const std::uint64_t start = 1'000 * kMs;
  struct Case {
    const char* name;
    InkSnapshot snapshot;
    std::uint64_t at_ms;  // since the start
    std::optional<std::uint64_t> held_at_ms;
    std::optional<std::string> wake;  // the second frame's, at the same time as the first
  };
  InkSnapshot plain;
  plain.display = {0, 0, 1280, 800};
  const auto with = [&](auto change) {
    InkSnapshot s = plain;
    change(s);
    return s;
  };
  const std::vector<Case> cases{
      {"nothing drawn", plain, 5'000, std::nullopt, std::nullopt},
      {"a stroke long faded", with([](InkSnapshot& s) { s.strokes = {stroke(0, 100, false)}; }), 5'000, std::nullopt,
       std::nullopt},
      {"a laser long gone", with([](InkSnapshot& s) { s.strokes = {stroke(0, 100, true)}; }), 5'000, std::nullopt,
       std::nullopt},
      {"the start cue over", with([](InkSnapshot& s) { s.start_cue = true; }), 5'000, std::nullopt, std::nullopt},
      {"a stroke fading", with([](InkSnapshot& s) { s.strokes = {stroke(0, 4'000, false)}; }), 5'000, std::nullopt,
       "wake 16667000"},
      {"a laser's trail", with([](InkSnapshot& s) { s.strokes = {stroke(4'000, 4'900, true)}; }), 5'000, std::nullopt,
       "wake 16667000"},
      {"a stroke being drawn", with([](InkSnapshot& s) { s.ink = stroke(4'000, 4'900, false); }), 5'000,
       std::nullopt, "wake 16667000"},
      {"the start cue", with([](InkSnapshot& s) { s.start_cue = true; }), 300, std::nullopt, "wake 16667000"},
      {"a press that counts as held in 200 ms", plain, 5'000, 5'200, "wake 200000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    InkScene scene;
    const Running running{[&] { return c.snapshot; }, start};
    const std::uint64_t now = start + c.at_ms * kMs;
    const auto held = c.held_at_ms ? std::optional(start + *c.held_at_ms * kMs) : std::nullopt;
    (void)frame(scene, &r, r, running, now, true, false, {}, held);
    r.calls.clear();
    (void)frame(scene, &r, r, running, now, true, false, {}, held);
    std::vector<std::string> expected;
    if (c.wake) expected.push_back(*c.wake);
    EXPECT_EQ(r.calls, expected);
  }
}

// The overlay sleeps at rest, so what could draw on it rings its doorbell while a capture's ink
// is shown: the pen turning on or off, a press beginning or ending, the capture's input.
TEST(InkFrames, ThePenAndTheCapturesInputRingTheOverlaysDoorbell) {
  auto shared = std::make_shared<PenAndInk>();
  int pokes = 0;
  shared->ink.set_waker([&] { ++pokes; });
  shared->pen.set_pen(true);
  EXPECT_EQ(pokes, 0) << "no capture's ink is shown";
  shared->ink.set_running(Running{[] { return InkSnapshot{}; }, 1});
  pokes = 0;
  shared->pen.set_pen(false);
  EXPECT_EQ(pokes, 1) << "the pen turned off";
  shared->pen.set_pen(false);
  EXPECT_EQ(pokes, 1) << "an unchanged pen rings nothing";
  shared->pen.set_press_time(5);
  shared->pen.set_press_time(std::nullopt);
  EXPECT_EQ(pokes, 3) << "a press began and ended";

  struct Nowhere final : engine::InputSink {
    void send(const engine::HostInput&) override {}
  };
  InputState state;
  state.capture = std::filesystem::path("/c/1.marvex");
  state.live = true;
  state.sink = std::make_shared<Nowhere>();
  state.pen_and_ink = shared;
  CapsuleHitTest hit;
  InputEvent move;
  move.placed = true;
  move.x = 10;
  move.y = 20;
  forward_input(move, state, hit);
  EXPECT_EQ(pokes, 4) << "the capture took a move";
}

}  // namespace
}  // namespace tavrin::capture_host::ink
