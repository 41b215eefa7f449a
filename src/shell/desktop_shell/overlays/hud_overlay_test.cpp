#include "desktop_shell/overlays/hud_overlay.hpp"

#include <gtest/gtest.h>

#include "desktop/i18n.hpp"
#include "kivra/testing/harness.hpp"
#include "support/ui_language.hpp"

namespace tavrin::desktop_shell::inline overlays {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using K = kivra_hud::HudUpdate::Kind;

TEST(HudOverlay, ShowsWhileDictatingAndHidesAfterTheOutcomesHold) {
  const struct {
    const char* name;
    kivra_hud::HudUpdate update;
    int at_ms;
    bool show;
    nanoseconds hide_after;
  } steps[] = {
      {"recording shows", {K::recording_started}, 0, true, nanoseconds::max()},
      {"processing keeps it", kivra_hud::HudUpdate::job(K::job_queued, 1), 1000, true, nanoseconds::max()},
      {"done waits out the 200 ms, then holds", kivra_hud::HudUpdate::job(K::job_finished, 1), 1050, true,
       milliseconds(150 + 240)},
      {"a new recording shows again", {K::recording_started}, 2000, true, nanoseconds::max()},
      {"a failed recording holds 600 ms", {K::failed}, 2500, true, milliseconds(600)},
      {"a cancel hides at once", {K::recording_cancelled}, 3000, false, nanoseconds::zero()},
  };
  HudScene scene{kivra_hud::Hud::fresh({}, kivra_hud::Instant{})};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const auto v = apply_to_scene(scene, s.update, kivra_hud::Instant{} + milliseconds(s.at_ms));
    EXPECT_EQ(v.show, s.show);
    EXPECT_EQ(v.hide_after, s.hide_after);
    EXPECT_EQ(scene.shown, s.show);
  }
}

TEST(HudOverlay, TheScopesFramesGrowAndFadeInTheCapsuleOnlyWhileItShows) {
  // The painter steps the scope while its redraw flag is set; every message sets it.
  HudScene scene{kivra_hud::Hud::fresh({}, kivra_hud::Instant{})};
  scene.redraw = std::make_shared<std::atomic<bool>>(false);
  (void)apply_to_scene(scene, {K::recording_started}, kivra_hud::Instant{});
  EXPECT_TRUE(scene.redraw->load());
  std::optional<kivra_hud::dot_scope::DotFrame> frame;
  for (int i = 1; i <= 60; ++i) {
    frame = scene.hud.scope.step(scene.hud, kivra_hud::Instant{} + milliseconds(i * 1000 / 60), false, 1.0f / 60);
    EXPECT_TRUE(scene.hud.animating);
  }
  EXPECT_NEAR(frame->width, 112, 2);
  EXPECT_NEAR(frame->opacity, 1, 0.05);
  (void)apply_to_scene(scene, {K::recording_cancelled}, kivra_hud::Instant{} + milliseconds(1000));
  for (int i = 1; i <= 60; ++i) {
    frame = scene.hud.scope.step(scene.hud, kivra_hud::Instant{} + milliseconds(1000 + i * 1000 / 60), false, 1.0f / 60);
  }
  EXPECT_LT(frame->opacity, 0.01) << "a cancel fades the capsule";
  EXPECT_FALSE(scene.hud.animating);
}

TEST(HudOverlay, AShowOnAWindowCutAtHalfAlphaStartsTheFadeJustUnderTheCut) {
  // With and without reduced motion: the first frame after the skip is the first through the cut
  // (the plate at half alpha or more), and no earlier frame would have shown anything.
  for (const bool reduce : {false, true}) {
    HudScene scene{kivra_hud::Hud::fresh({}, kivra_hud::Instant{})};
    scene.hud.reduce_motion = reduce;
    (void)apply_to_scene(scene, {K::recording_started}, kivra_hud::Instant{});
    const auto now = kivra_hud::Instant{} + milliseconds(16);
    skip_unseen_fade(scene.hud, now);
    EXPECT_LT(scene.hud.scope.opacity.value * 0.96f, 0.5f) << "reduce " << reduce;
    EXPECT_GT(scene.hud.scope.opacity.value * 0.96f, 0.3f) << "reduce " << reduce;
    const auto frame = scene.hud.scope.step(scene.hud, now, reduce, 1.0f / 60);
    EXPECT_GE(frame.opacity * 0.96f, 0.5f) << "the first drawn frame is seen; reduce " << reduce;
  }
  // A HUD already showing, or one that is not fading in, is left alone.
  HudScene shown{kivra_hud::Hud::fresh({}, kivra_hud::Instant{})};
  (void)apply_to_scene(shown, {K::recording_started}, kivra_hud::Instant{});
  for (int i = 1; i <= 60; ++i) (void)shown.hud.scope.step(shown.hud, kivra_hud::Instant{} + milliseconds(i * 16), false, 1.0f / 60);
  const auto steps = shown.hud.scope.steps;
  skip_unseen_fade(shown.hud, kivra_hud::Instant{} + milliseconds(1000));
  EXPECT_EQ(shown.hud.scope.steps, steps);
  HudScene idle{kivra_hud::Hud::fresh({}, kivra_hud::Instant{})};
  skip_unseen_fade(idle.hud, kivra_hud::Instant{} + milliseconds(16));
  EXPECT_LE(idle.hud.scope.steps, 60U) << "a HUD with nothing to show steps a quarter of a second at most";
}

TEST(HudOverlay, TheDeveloperRequestsUpdatesBecomeTheHudsMessages) {
  const float level[] = {0.08f};
  const float id[] = {0.0f};
  EXPECT_EQ(developer_hud_update(4, level), kivra_hud::HudUpdate::level(0.08f, 0.08f));
  EXPECT_EQ(developer_hud_update(5, id), kivra_hud::HudUpdate::job(K::job_queued, 0));
  EXPECT_EQ(developer_hud_update(0, {}).kind, K::reset);
  HudScene scene{kivra_hud::Hud::fresh({}, kivra_hud::Instant{})};
  for (const std::uint8_t kind : {0, 5, 6}) (void)apply_to_scene(scene, developer_hud_update(kind, id), {});
  EXPECT_EQ(scene.hud.status, kivra_hud::HudStatus::transcribing);
  EXPECT_TRUE(scene.shown);
}

TEST(HudOverlay, AWarningWhileRecordingFollowsTheStatusOnceItHasFadedIn) {
  HudScene scene{kivra_hud::Hud::fresh({}, kivra_hud::Instant{})};
  (void)apply_to_scene(scene, {K::recording_started}, {});
  (void)apply_to_scene(scene, kivra_hud::HudUpdate::language_heard("de"), {});
  scene.frame = kivra_hud::dot_scope::DotFrame{};
  scene.frame->warn = 0.05f;
  EXPECT_EQ(hud_accessible_text(scene), "Recording");
  EXPECT_FALSE(hud_warning_text(scene));
  scene.frame->warn = 0.06f;
  EXPECT_EQ(hud_warning_text(scene), "Sounds like Deutsch");
  EXPECT_EQ(hud_accessible_text(scene), "Recording, Sounds like Deutsch");
  (void)apply_to_scene(scene, kivra_hud::HudUpdate::language_heard(std::nullopt), {});
  EXPECT_EQ(hud_accessible_text(scene), "Recording") << "a clear drops the warning";
  // A reset, or a new recording, drops the text too, while the frame still shows the warning's weight.
  for (const K dropping : {K::reset, K::recording_started}) {
    (void)apply_to_scene(scene, {K::recording_started}, {});
    (void)apply_to_scene(scene, kivra_hud::HudUpdate::language_heard("de"), {});
    ASSERT_TRUE(hud_warning_text(scene));
    (void)apply_to_scene(scene, {dropping}, {});
    EXPECT_FALSE(hud_warning_text(scene)) << static_cast<int>(dropping);
  }
}

// The hint as the watch publishes it reaches the HUD by the heard code, and the view shows it by
// the language's own name; a clear sends the warning without a code.
TEST(HudOverlay, APublishedHintReachesTheViewByTheHeardLanguagesOwnName) {
  namespace watch = transcription::language_id::watch;
  auto [sender, receiver] = base::unbounded_channel<kivra_hud::HudUpdate>();
  watch::subscribe(hud_language_subscriber(sender));
  const auto generation = watch::current_generation();
  watch::publish(generation, std::nullopt);
  while (receiver.try_recv()) {
  }
  watch::publish(generation, watch::Warning{"en", "de"});
  const auto heard = receiver.try_recv();
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->kind, K::language_warning);
  EXPECT_EQ(heard->language, "de");

  HudScene scene{kivra_hud::Hud::fresh({}, kivra_hud::Instant{})};
  (void)apply_to_scene(scene, {K::recording_started}, {});
  (void)apply_to_scene(scene, *heard, {});
  scene.frame = kivra_hud::dot_scope::DotFrame{};
  scene.frame->warn = 1;
  scene.frame->opacity = 1;
  scene.hud.warning_width = 110;  // as the painter measured it
  kivra::testing::Harness<HudScene> window(std::move(scene), hud_view, 320, 128);
  window.advance(1.0 / 60);
  EXPECT_NE(window.arena_text().find("warning-text"), std::string::npos) << window.arena_text();
  EXPECT_EQ(hud_warning_text(window.state()), "Sounds like Deutsch");

  watch::publish(generation, std::nullopt);
  const auto cleared = receiver.try_recv();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->kind, K::language_warning);
  EXPECT_FALSE(cleared->language);

  // The developer request's warning: the same language heard again still reaches the HUD, after
  // a clear.
  publish_heard_language("en", "de");
  publish_heard_language("en", "de");
  std::vector<std::optional<std::string>> sent;
  while (auto update = receiver.try_recv()) sent.push_back(update->language);
  EXPECT_EQ(sent, (std::vector<std::optional<std::string>>{"de", std::nullopt, "de"}));
  EXPECT_EQ(watch::shown_warning(), (watch::Warning{"en", "de"}));
  watch::publish(generation, std::nullopt);
}

// A text left on the clipboard keeps the HUD up with its own sentence under the capsule, in the
// user's language, for as long as the outcome holds.
TEST(HudOverlay, ATextLeftOnTheClipboardSaysToPressCtrlV) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::estonian);
  HudScene scene{kivra_hud::Hud::fresh({}, kivra_hud::Instant{})};
  (void)apply_to_scene(scene, kivra_hud::HudUpdate::job(K::job_queued, 3), {});
  const auto shown = apply_to_scene(scene, kivra_hud::HudUpdate::failure(K::job_on_clipboard, 3, "Press Ctrl+V."),
                                    kivra_hud::Instant{} + std::chrono::milliseconds(300));
  EXPECT_TRUE(shown.show);
  EXPECT_EQ(shown.hide_after, std::chrono::milliseconds(4000));
  EXPECT_EQ(hud_accessible_text(scene), "Kopeeritud: kleepimiseks vajuta Ctrl+V");
  kivra::testing::Harness<HudScene> window(std::move(scene), hud_view, 320, 128);
  window.advance(1.0 / 60);
  EXPECT_NE(window.arena_text().find("clipboard-text"), std::string::npos) << window.arena_text();
}

}  // namespace
}  // namespace tavrin::desktop_shell::overlays
