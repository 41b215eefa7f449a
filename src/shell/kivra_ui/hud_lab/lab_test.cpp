#include "kivra_ui/hud_lab/lab.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"

namespace tavrin::kivra_ui::hud_lab {
namespace {

TEST(HudLabSlider, DrawsTheFillToTheKnobsMiddleWithThePositionClamped) {
  const struct {
    float position;
    float fill;
    float knob;
  } cases[] = {{0, 7, 0}, {1, 200 - 7, 200 - 14}, {1.3f, 200 - 7, 200 - 14}, {-1, 7, 0}, {0.5f, 100, 93}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    const auto g = slider_geometry(200, c.position);
    EXPECT_FLOAT_EQ(g.fill_width, c.fill);
    EXPECT_FLOAT_EQ(g.knob_x, c.knob);
  }
}

class HudLabControls : public ScratchWindowTest {
 protected:
  std::size_t tunings() const {
    return static_cast<std::size_t>(std::count_if(hosts_.window->log.begin(), hosts_.window->log.end(),
                                                  [](const host::HostRequest& r) { return r.kind == host::HUD_TUNING; }));
  }
};

TEST_F(HudLabControls, AChoiceAlreadySetSendsNothingAndOtherChoicesSendTheTuning) {
  auto state = attached();
  state.hud_lab.copied = true;
  set_processing(state, 1);  // flow, the default
  EXPECT_EQ(tunings(), 0u);
  EXPECT_TRUE(state.hud_lab.copied) << "the flags stay";
  set_processing(state, 2);
  set_placement(state, 2);
  EXPECT_EQ(state.hud_lab.tuning.processing, kivra_hud::dot_scope::ProcessingStyle::pulse);
  EXPECT_EQ(state.hud_lab.tuning.placement, kivra_hud::dot_scope::Placement::notch);
  ASSERT_EQ(tunings(), 2u);
  EXPECT_FALSE(state.hud_lab.copied);
  EXPECT_EQ(hosts_.window->log.back().text, kivra_hud::dot_scope::to_json(state.hud_lab.tuning));
  EXPECT_EQ(kivra_hud::dot_scope::load(), state.hud_lab.tuning) << "the current tuning is replaced";
  kivra_hud::dot_scope::replace_current({});
}

TEST_F(HudLabControls, ThePretendNotchToggledTwiceRestoresTheTuningAndSendsTwice) {
  auto state = attached();
  const auto before = state.hud_lab.tuning;
  toggle_pretend_notch(state);
  EXPECT_TRUE(state.hud_lab.tuning.pretend_notch);
  toggle_pretend_notch(state);
  EXPECT_EQ(state.hud_lab.tuning, before);
  EXPECT_EQ(tunings(), 2u);
  kivra_hud::dot_scope::replace_current({});
}

// The same preview state again sends nothing, unless a NaN broke the tuning: then it republishes
// the tuning as kind 8 and keeps the state. "Auto level" always acts.
TEST_F(HudLabControls, TheSameStateRepublishesOnlyABrokenTuningAndAutoLevelAlwaysSends) {
  auto state = attached();
  set_demo(state, state.hud_lab.demo);
  EXPECT_TRUE(hosts_.window->log.empty());

  state.hud_lab.tuning.glow = std::numeric_limits<float>::quiet_NaN();
  state.hud_lab.saved = true;
  const auto demo = state.hud_lab.demo;
  set_demo(state, demo);
  ASSERT_EQ(hosts_.window->log.size(), 1u);
  EXPECT_EQ(hosts_.window->log.back().kind, host::HUD_TUNING);
  EXPECT_EQ(state.hud_lab.demo, demo);
  EXPECT_FALSE(state.hud_lab.saved);
  EXPECT_TRUE(std::isnan(kivra_hud::dot_scope::load().glow)) << "the broken tuning is the current one";

  state.hud_lab.tuning = {};
  const bool before = state.hud_lab.tuning.auto_level;
  toggle_auto_level(state);
  EXPECT_EQ(kivra_hud::dot_scope::load(), state.hud_lab.tuning);
  EXPECT_NE(kivra_hud::dot_scope::load().auto_level, before);
  toggle_auto_level(state);
  EXPECT_EQ(state.hud_lab.tuning.auto_level, before);
  EXPECT_EQ(kivra_hud::dot_scope::load(), kivra_hud::dot_scope::Tuning{});
  EXPECT_EQ(tunings(), 3u);
  kivra_hud::dot_scope::replace_current({});
}

TEST_F(HudLabControls, OnlyASaveTheHostTookReadsAsSaved) {
  auto state = attached();
  save(state);
  EXPECT_TRUE(state.hud_lab.saved);
  ASSERT_FALSE(hosts_.window->log.empty());
  EXPECT_EQ(hosts_.window->log.back().kind, host::HUD_SAVE);
  EXPECT_EQ(hosts_.window->log.back().text, kivra_hud::dot_scope::to_json({}) + "\n");

  hosts_.window->refusals[host::HUD_SAVE] = "Is a directory";
  save(state);
  EXPECT_FALSE(state.hud_lab.saved) << "a failed save reads Save";
  EXPECT_EQ(state.error_text, "Is a directory");

  auto preview = DesktopWindowState::preview();
  save(preview);
  EXPECT_FALSE(preview.hud_lab.saved) << "without a host the save is dropped";
}

TEST_F(HudLabControls, TheLabStartsAsTheCurrentTuningAndFollowsIt) {
  kivra_hud::dot_scope::Tuning current;
  current.rows = 5;
  kivra_hud::dot_scope::replace_current(current);
  auto state = attached();
  EXPECT_EQ(state.hud_lab.tuning, current);
  EXPECT_FALSE(follow_current(state));
  current.columns = 20;
  kivra_hud::dot_scope::replace_current(current);
  EXPECT_TRUE(follow_current(state)) << "a story changed the current tuning";
  EXPECT_EQ(state.hud_lab.tuning, current);
  EXPECT_TRUE(hosts_.window->log.empty()) << "following sends nothing";
  kivra_hud::dot_scope::replace_current({});
}

TEST(HudLabSlider, ValueTextsAndDragPositions) {
  const struct {
    const char* id;
    float value;
    const char* text;
  } texts[] = {{"dot-noise-floor", -60, "-60 dB"}, {"dot-release", 0.15f, "0.15 s"}, {"dot-gain", 1, "1.00x"},
               {"dot-rows", 9, "9"},          {"dot-width", 112, "112 pt"},   {"dot-height", 26, "26.00 pt"}};
  for (const auto& c : texts) {
    ASSERT_NE(param(c.id), nullptr) << c.id;
    EXPECT_EQ(value_text(*param(c.id), c.value), c.text);
  }
  EXPECT_FLOAT_EQ(slider_position(*param("dot-rows"), 9), 0.5f);
  EXPECT_FLOAT_EQ(slider_position(*param("dot-rows"), 40), 1.0f);
  EXPECT_FLOAT_EQ(drag_position(7, 360), 0.0f);
  EXPECT_FLOAT_EQ(drag_position(353, 360), 1.0f);
  EXPECT_FLOAT_EQ(drag_position(180, 360), 0.5f);
  EXPECT_FLOAT_EQ(drag_position(500, 10), 1.0f) << "a track narrower than the knob";
  std::size_t rows = 0;
  for (const auto& group : SLIDER_GROUPS) rows += group.ids.size();
  EXPECT_EQ(rows, kivra_hud::dot_scope::PARAMS.size()) << "every parameter has one slider";
}

// The "HUD Lab" pane of the main window on the headless harness, attached to the scripted hosts.
class HudLabPanel : public HudLabControls {
 protected:
  void SetUp() override { support::write_file(data_ / "settings.json", R"({"ui_language": "en"})"); }
  ~HudLabPanel() override { kivra_hud::dot_scope::replace_current({}); }
  static kivra::el::El window(DesktopWindowState& state) {
    return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state);
  }
  void show(DesktopWindowState state) {
    state.section = static_cast<std::uint8_t>(Pane::hud_lab);
    harness_.emplace(std::move(state), window, 980, 2400);
    harness_->advance(1.0 / 60);
  }
  DesktopWindowState& state() { return harness_->state(); }
  // The first listed element keyed `key` whose key path holds `within`.
  std::optional<control::developer::response::Element> element(std::string_view key, std::string_view within = "") {
    for (auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == key && e.key_path.find(within) != std::string::npos) return e;
    }
    return std::nullopt;
  }
  std::string text(std::string_view key, std::string_view within = "") {
    auto e = element(key, within);
    return e ? e->text : "(none)";
  }
  void press(std::string_view key, std::string_view within = "") {
    auto e = element(key, within);
    ASSERT_TRUE(e) << key;
    harness_->press_at(e->x + e->width / 2, e->y + e->height / 2);
    harness_->release_at(e->x + e->width / 2, e->y + e->height / 2);
    harness_->advance(1.0 / 60);
  }
  // Drags the slider's knob from one position to another.
  void drag(std::string_view slider, float from, float to) {
    auto track = element("track", std::string(slider) + "/");
    ASSERT_TRUE(track) << slider;
    const auto at = [&](float p) { return track->x + 7 + p * (track->width - 14); };
    const float y = track->y + track->height / 2;
    harness_->press_at(at(from), y);
    harness_->advance(1.0 / 60);
    harness_->move(at(to), y);
    harness_->advance(1.0 / 60);
    harness_->release_at(at(to), y);
    harness_->advance(1.0 / 60);
  }
  std::size_t sent(std::uint8_t kind) const {
    return static_cast<std::size_t>(std::count_if(hosts_.window->log.begin(), hosts_.window->log.end(),
                                                  [&](const host::HostRequest& r) { return r.kind == kind; }));
  }
  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
};

TEST_F(HudLabPanel, ChangesThatChangeNothingSendNothingAndKeepTheFlags) {
  auto start = attached();
  start.hud_lab.copied = true;
  start.hud_lab.saved = true;
  show(std::move(start));
  EXPECT_EQ(text("value", "dot-noise-floor/"), "-60 dB");
  EXPECT_EQ(text("value", "dot-release/"), "0.15 s");
  EXPECT_EQ(text("value", "dot-gain/"), "1.00x");
  EXPECT_EQ(text("dot-scope-copy"), "Copied");
  EXPECT_EQ(text("dot-scope-save"), "Saved");

  drag("dot-rows", 0.50f, 0.52f);  // both 9 rows
  press("dot-scope-reset");        // already the defaults
  press("segment0", "hud-demo/");  // already recording
  EXPECT_TRUE(hosts_.window->log.empty());
  EXPECT_TRUE(state().hud_lab.copied);
  EXPECT_TRUE(state().hud_lab.saved);
  EXPECT_EQ(text("dot-scope-copy"), "Copied");

  press("segment2", "hud-demo/");
  ASSERT_EQ(hosts_.window->log.size(), 1u);
  EXPECT_EQ(hosts_.window->log.back(), preview_request(state().hud_lab)) << "the demo state goes as a preview";
  EXPECT_EQ(hosts_.window->log.back().value, 2);
  EXPECT_EQ(text("dot-scope-save"), "Save");
}

TEST_F(HudLabPanel, CopyAndSaveReadSoUntilTheNextChange) {
  show(attached());
  press("dot-scope-copy");
  EXPECT_EQ(harness_->clipboard_text(), kivra_hud::dot_scope::to_json({}));
  EXPECT_EQ(text("dot-scope-copy"), "Copied");
  drag("dot-rows", 0.5f, 1.0f);
  EXPECT_EQ(state().hud_lab.tuning.rows, 15);
  EXPECT_EQ(text("value", "dot-rows/"), "15");
  EXPECT_EQ(text("dot-scope-copy"), "Copy values");
  EXPECT_EQ(kivra_hud::dot_scope::load().rows, 15) << "the lab's tuning is the current one";
  const auto tunings = sent(host::HUD_TUNING);
  EXPECT_GE(tunings, 1u);

  press("dot-scope-save");
  EXPECT_EQ(sent(host::HUD_SAVE), 1u);
  EXPECT_EQ(hosts_.window->log.back().text, kivra_hud::dot_scope::to_json(state().hud_lab.tuning) + "\n");
  EXPECT_EQ(text("dot-scope-save"), "Saved");
  press("dot-auto-level");
  EXPECT_FALSE(state().hud_lab.tuning.auto_level);
  EXPECT_EQ(sent(host::HUD_TUNING), tunings + 1);
  EXPECT_EQ(text("dot-scope-save"), "Save");

  press("dot-scope-reset");
  EXPECT_EQ(state().hud_lab.tuning, kivra_hud::dot_scope::Tuning{});
}

TEST_F(HudLabPanel, ACancelledDragPutsTheSliderBack) {
  show(attached());
  auto track = element("track", "dot-rows/");
  ASSERT_TRUE(track);
  const float y = track->y + track->height / 2;
  harness_->press_at(track->x + track->width / 2, y);
  harness_->advance(1.0 / 60);
  harness_->move(track->x + track->width - 7, y);
  harness_->advance(1.0 / 60);
  EXPECT_EQ(state().hud_lab.tuning.rows, 15);
  EXPECT_TRUE(harness_->runtime().cancel_drag());
  harness_->advance(1.0 / 60);
  EXPECT_EQ(state().hud_lab.tuning.rows, 9);
  EXPECT_EQ(kivra_hud::dot_scope::load().rows, 9) << "the current tuning follows";
}

TEST_F(HudLabPanel, ASaveThatFailsOrHasNoHostReadsSave) {
  hosts_.window->refusals[host::HUD_SAVE] = "dot-scope.json: Is a directory";
  show(attached());
  press("dot-scope-save");
  EXPECT_EQ(text("dot-scope-save"), "Save");
  EXPECT_EQ(state().error_text, "dot-scope.json: Is a directory");

  show(DesktopWindowState::preview());
  press("dot-scope-save");
  EXPECT_EQ(text("dot-scope-save"), "Save");
}

}  // namespace
}  // namespace tavrin::kivra_ui::hud_lab
