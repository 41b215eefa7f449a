#include "kivra_ui/capture_capsule/capsule.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kivra/el/tx.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::capture_capsule {
namespace {

using namespace std::chrono_literals;
using K = CapsuleUpdate::Kind;
using Tag = CapsuleAction::Tag;

// A scene whose overlay, sink and player are recorders.
struct Recorded {
  CapsuleScene scene;
  std::vector<std::string> overlay;  // "show", "hide", "place", "selecting", "picker N"
  std::vector<Tag> actions;
  std::vector<std::uint8_t> played;
  bool geometry_visible = false;
  surface::Rect geometry;

  Recorded() {
    scene.overlay.show = [this](bool on) { overlay.push_back(on ? "show" : "hide"); };
    scene.overlay.place = [this] { overlay.push_back("place"); };
    scene.overlay.selecting = [this](bool on) { overlay.push_back(on ? "selecting" : "pointing"); };
    scene.overlay.picker_target = [this](std::uint8_t t) { overlay.push_back("picker " + std::to_string(t)); };
    scene.overlay.publish_geometry = [this](bool visible, const surface::Rect& rect) {
      geometry_visible = visible;
      geometry = rect;
    };
    scene.action_sink = [this](const CapsuleAction& a) { actions.push_back(a.tag); };
    scene.play_cue = [this](std::uint8_t cue) { played.push_back(feedback_cue(cue)); };
  }

  // One frame; the markers and the wake it asked for.
  struct Frame {
    bool changed = false;
    std::vector<std::string> markers;
    std::optional<std::chrono::nanoseconds> wake;
  };
  Frame frame(double now, std::vector<CapsuleUpdate> updates = {}) {
    for (auto& u : updates) scene.updates.push_back(std::move(u));
    kivra::el::tx::Tx tx;
    tx.collect_markers = true;
    Frame f;
    f.changed = step(scene, tx, now);
    f.markers = tx.markers;
    if (!tx.wakes.empty()) f.wake = *std::ranges::min_element(tx.wakes);
    return f;
  }
};

TEST(CapsuleFrameStep, TheMainRoadFromRecordingToHidden) {
  support::UiLanguageGuard language;
  Recorded r;
  EXPECT_FALSE(r.frame(0.0).changed);
  EXPECT_TRUE(r.overlay.empty());  // the hidden capsule never shows at start
  auto f = r.frame(1.0, {CapsuleUpdate::capture_state(0)});
  EXPECT_TRUE(f.changed);
  EXPECT_EQ(f.markers, std::vector<std::string>{"phase:recording"});
  EXPECT_EQ(r.played, std::vector<std::uint8_t>{5});
  EXPECT_EQ(r.scene.timer_text, "0:00");
  EXPECT_EQ(r.overlay, (std::vector<std::string>{"place", "show"}));
  EXPECT_EQ(r.scene.meter->mode.load(), 1);
  // The row is placed on the next frame, from the 28-point shell to the 40-point one.
  EXPECT_EQ(r.scene.surface.rect.height, 28);
  r.frame(1.001);
  EXPECT_EQ(r.scene.surface.rect.height, 40);
  EXPECT_TRUE(r.geometry_visible);
  EXPECT_EQ(r.geometry, r.scene.surface.rect);

  // The timer: whole seconds, woken at the next one; the row is laid out again at 10:00 only.
  f = r.frame(60.4);
  EXPECT_EQ(r.scene.timer_text, "0:59");
  ASSERT_TRUE(f.wake.has_value());
  EXPECT_NEAR(std::chrono::duration<double>(*f.wake).count(), 0.6, 1e-6);
  const auto regions = r.scene.surface.region_counter;
  r.frame(61.0);
  EXPECT_EQ(r.scene.timer_text, "1:00");
  EXPECT_EQ(r.scene.surface.region_counter, regions);
  for (double t = 62; t < 70; t += 1) EXPECT_FALSE(r.frame(t).changed) << t;
  r.frame(601.0);
  EXPECT_EQ(r.scene.timer_text, "10:00");

  // Finish asks for capture-mode 1 and the phase waits for the feed.
  kivra::el::tx::Tx tx;
  press(r.scene, RegionKind::finish, tx);
  EXPECT_EQ(r.actions, std::vector<Tag>{Tag::mode1});
  EXPECT_TRUE(std::holds_alternative<capsule_phase::Recording>(r.scene.surface.phase));
  f = r.frame(602.0, {CapsuleUpdate::capture_state(1), CapsuleUpdate::capture_state(2),
                      CapsuleUpdate::capture_state(3)});
  EXPECT_EQ(f.markers, std::vector<std::string>{"phase:processing"});
  EXPECT_EQ(r.played, (std::vector<std::uint8_t>{5, 6}));
  EXPECT_EQ(r.scene.meter->mode.load(), 2);

  // Copied stays 25 s; the overlay hides half a second after the phase, not before.
  r.frame(603.0, {CapsuleUpdate::capture_state(5)});
  r.overlay.clear();
  f = r.frame(627.9);
  EXPECT_TRUE(std::holds_alternative<capsule_phase::Done>(r.scene.surface.phase));
  f = r.frame(628.0);
  EXPECT_EQ(f.markers, std::vector<std::string>{"phase:hidden"});
  EXPECT_TRUE(r.overlay.empty());
  r.frame(628.49);
  EXPECT_TRUE(r.overlay.empty());
  r.frame(628.5);
  EXPECT_EQ(r.overlay, std::vector<std::string>{"hide"});
  EXPECT_FALSE(r.geometry_visible);
}

TEST(CapsuleFrameStep, ThePointerHoldsAResultAndChoosingTellsThePicker) {
  support::UiLanguageGuard language;
  Recorded r;
  r.frame(1.0, {CapsuleUpdate::capture_state(5)});
  kivra::el::tx::Tx tx;
  hover(r.scene, true, tx);
  r.frame(100.0);
  EXPECT_TRUE(std::holds_alternative<capsule_phase::Done>(r.scene.surface.phase));
  hover(r.scene, false, tx);  // at 100: held until 101.2
  r.frame(101.1);
  EXPECT_TRUE(std::holds_alternative<capsule_phase::Done>(r.scene.surface.phase));
  r.frame(101.2);
  EXPECT_TRUE(std::holds_alternative<capsule_phase::Hidden>(r.scene.surface.phase));
  r.frame(102.0);

  // Choosing: the overlay takes the pointer for choosing, the picker hears the target, and a
  // second Screen press confirms.
  r.overlay.clear();
  r.scene.model.phase = model_phase::Selecting{kTargetArea};
  r.frame(200.0);
  EXPECT_EQ(r.overlay, (std::vector<std::string>{"place", "show", "selecting", "picker 0"}));
  press(r.scene, RegionKind::chip_screen, tx);
  r.frame(200.1);
  press(r.scene, RegionKind::chip_screen, tx);
  EXPECT_EQ(r.actions, std::vector<Tag>{Tag::confirm});
  r.frame(200.2, {CapsuleUpdate::of(K::cancel_choice)});
  EXPECT_EQ(r.actions, (std::vector<Tag>{Tag::confirm, Tag::mode2}));
  EXPECT_EQ(r.overlay.back(), "picker 255");
}

TEST(CapsuleFrameStep, ThumbnailAccentAndTimerText) {
  support::UiLanguageGuard language;
  Recorded r;
  r.scene.thumbnail = CapsuleScene::Thumbnail{1, 1, {0, 0, 0, 255}};
  r.frame(1.0, {CapsuleUpdate::capture_state(5)});
  const auto* done = std::get_if<capsule_phase::Done>(&r.scene.surface.phase);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->accent, 2);
  EXPECT_EQ(timer_text(7.9), "0:07");
  EXPECT_EQ(timer_text(720), "12:00");
  EXPECT_EQ(timer_text(-3), "0:00");
  EXPECT_EQ((std::vector<std::uint8_t>{feedback_cue(0), feedback_cue(1), feedback_cue(2), feedback_cue(7)}),
            (std::vector<std::uint8_t>{5, 6, 4, 0}));
}

// The frame step's hand-over to the meter thread: its mode, its pulse period (the level) and its
// wakes, which the cells count.
TEST(CapsuleFrameStep, WakesTheMeterOnlyForANewCounterOrASpecialPhase) {
  support::UiLanguageGuard language;
  Recorded r;
  r.scene.instant = true;  // the shell does not move, so only the phase changes
  auto& cells = *r.scene.meter;
  r.frame(0.0);
  r.frame(0.1);
  EXPECT_EQ(cells.wakes, 0U) << "phase and counter unchanged";

  r.frame(1.0, {CapsuleUpdate::capture_state(0)});
  EXPECT_EQ(cells.mode, 1);
  EXPECT_EQ(cells.wakes, 1U) << "recording while the meter is idle";
  EXPECT_EQ(cells.pulse_period(), 0.0F) << "woken without publishing the level";
  r.frame(1.1);
  EXPECT_EQ(cells.wakes, 1U);

  const struct {
    const char* name;
    float period;
    bool busy;
    float published;
    std::uint32_t wakes;
  } rows[] = {
      {"a short period is raised to 0.2", 0.05F, false, 0.2F, 2},
      {"not a number publishes 0.2", std::numeric_limits<float>::quiet_NaN(), false, 0.2F, 3},
      {"a longer period as it is", 0.5F, false, 0.5F, 4},
      {"published but not woken while busy", 0.3F, true, 0.3F, 4},
  };
  double now = 2.0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cells.awake = row.busy;
    ++r.scene.surface.motion_counter;
    r.scene.surface.pulse_period = row.period;
    r.frame(now += 0.1);
    EXPECT_EQ(cells.pulse_period(), row.published);
    EXPECT_EQ(cells.wakes, row.wakes);
  }
  cells.awake = true;
  r.frame(now += 0.1, {CapsuleUpdate::capture_state(1)});
  EXPECT_EQ(cells.mode, 2);
  EXPECT_EQ(cells.wakes, 4U) << "processing while the meter is busy: no wake";
}

TEST(CapsuleHoverStep, TheSameFlagTwiceDoesNothingAndLeavingNeverShortensATime) {
  support::UiLanguageGuard language;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    double hold_before;
    std::optional<double> confirm_before;  // the recording's second stage; none outside it
    double hold_after;
    std::optional<double> confirm_after;
  } rows[] = {
      {"both times grow to now + 1.2 and now + 1.5", 0.0, 0.0, 11.2, 11.5},
      {"a later time stays", 20.0, 30.0, 20.0, 30.0},
      {"a time that is not a number is replaced", nan, nan, 11.2, 11.5},
      {"outside the second stage only the hold moves", 0.0, std::nullopt, 11.2, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Recorded r;
    r.scene.now = 10.0;
    if (row.confirm_before) r.scene.model.phase = model_phase::Recording{*row.confirm_before};
    r.scene.model.hold_until = row.hold_before;
    {
      kivra::el::tx::Tx tx;
      hover(r.scene, false, tx);
      EXPECT_TRUE(tx.wakes.empty()) << "not hovered before either";
    }
    kivra::el::tx::Tx enter;
    hover(r.scene, true, enter);
    EXPECT_TRUE(r.scene.model.hovered);
    EXPECT_EQ(enter.wakes, (std::vector<std::chrono::nanoseconds>{0ns})) << "a frame at once";
    kivra::el::tx::Tx again;
    hover(r.scene, true, again);
    EXPECT_TRUE(again.wakes.empty()) << "entered twice: no frame asked for";
    kivra::el::tx::Tx leave;
    hover(r.scene, false, leave);
    EXPECT_FALSE(r.scene.model.hovered);
    EXPECT_EQ(r.scene.model.hold_until, row.hold_after);
    const auto* recording = std::get_if<model_phase::Recording>(&r.scene.model.phase);
    EXPECT_EQ(recording ? recording->confirm_until : std::nullopt, row.confirm_after);
    // Leaving again a little earlier in the clock moves nothing back.
    r.scene.now = 9.0;
    hover(r.scene, true, again);
    hover(r.scene, false, leave);
    EXPECT_EQ(r.scene.model.hold_until, row.hold_after);
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui::capture_capsule
