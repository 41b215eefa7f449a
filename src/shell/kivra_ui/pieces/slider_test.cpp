// The settings slider: its geometry at and beyond both ends, the knob's border, and the "Volume
// while recording" drag on the Dictation page of the running app's window state (a scratch data
// folder): moves only change the pending value, the end saves once, a cancelled drag saves
// nothing and leaves later changes of the setting visible.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kivra/el/events.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/dictation/recording_audio.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "kivra_ui/pieces/slider.hpp"

namespace tavrin::kivra_ui::slider_test {
namespace {

using kivra::el::Drag;
using kivra::el::El;

const El* find(const El& root, std::string_view key) {
  if (root.key_text == key) return &root;
  for (const auto& kid : root.kids) {
    if (const El* found = find(kid, key)) return found;
  }
  return nullptr;
}

TEST(Slider, TheKnobAndFillFollowTheClampedValue) {
  struct Case {
    const char* name;
    float value;
    float knob_x;
    float fill;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const auto& c : {Case{"below 0", -0.2F, 0, 7}, Case{"above 1", 1.7F, 186, 193}, Case{"a quarter", 0.25F, 46.5F, 53.5F},
                        Case{"not a number", nan, 0, 7}}) {
    const auto g = slider_geometry(200, c.value);
    EXPECT_FLOAT_EQ(g.knob_x, c.knob_x) << c.name;
    EXPECT_FLOAT_EQ(g.fill_width, c.fill) << c.name;
  }
  struct Position {
    const char* name;
    float x, width, value;
  };
  for (const auto& c : {Position{"far left", 3, 200, 0}, Position{"the middle", 100, 200, 0.5F},
                        Position{"past the right end", 400, 200, 1}, Position{"a 10-point track", 9, 10, 1},
                        Position{"a 10-point track's left", 6, 10, 0}}) {
    const float p = drag_position(c.x, c.width);
    EXPECT_TRUE(std::isfinite(p)) << c.name;
    EXPECT_NEAR(std::round(p * 100) / 100, c.value, 1e-6) << c.name;
  }
}

TEST(Slider, TheTrackCarriesTheValueAndTheKnobAtLeastAHalfPointBorder) {
  const auto& kit = kivra_theme_rozodedu::kit(false);
  struct Case {
    const char* name;
    float hairline;
    float border;
  };
  for (const auto& c : {Case{"a thin hairline", 0.25F, 0.5F}, Case{"one point", 1, 1},
                        Case{"not a number", std::numeric_limits<float>::quiet_NaN(), 0.5F}}) {
    const ViewContext context{kit, c.hairline};
    const El slider = kivra_ui::slider(context, "s", "Volume while recording", "170%", 1.7F, 200);
    EXPECT_EQ(slider.key_text, "s");
    const El* knob = find(slider, "knob");
    ASSERT_TRUE(knob) << c.name;
    EXPECT_FLOAT_EQ(knob->visual.border_width, c.border) << c.name;
    const El* track = find(slider, "track");
    ASSERT_TRUE(track) << c.name;
    EXPECT_STREQ(track->role, "slider");
  }
}

class DuckVolumeSlider : public ScratchWindowTest {
 protected:
  void SetUp() override {
    support::write_file(data_ / "settings.json", R"({"ui_language": "en", "recording_audio_behavior": "duck"})");
    state_ = attached();
  }
  Drag drag(std::uint8_t phase, float x, bool cancelled = false) {
    carried_.phase = phase;
    carried_.x = x;
    carried_.width = 200;
    carried_.flag = cancelled ? 1 : 0;
    return carried_;
  }
  void run(std::uint8_t phase, float x, bool cancelled = false) {
    Drag d = drag(phase, x, cancelled);
    duck_volume_drag(state_, d, dictation::shown_duck_volume(state_));
    carried_.carry = d.carry;
  }
  std::string file() { return support::read_file(data_ / "settings.json"); }

  DesktopWindowState state_;
  Drag carried_;
};

TEST_F(DuckVolumeSlider, MovesOnlyChangeThePendingValueAndTheEndSavesOnce) {
  const std::string before = file();
  run(Drag::Down, 3);
  EXPECT_EQ(state_.duck_drag_pending, 1);
  EXPECT_FLOAT_EQ(state_.duck_drag_value, 0);
  EXPECT_FLOAT_EQ(dictation::shown_duck_volume(state_), 0);
  run(Drag::Move, 150);
  EXPECT_FLOAT_EQ(dictation::shown_duck_volume(state_), 0.77F);
  EXPECT_EQ(file(), before) << "a move writes nothing";
  run(Drag::Up, 100);
  EXPECT_EQ(state_.duck_drag_pending, 0);
  EXPECT_FLOAT_EQ(state_.saved.recording_duck_volume, 0.5F);
  EXPECT_FLOAT_EQ(stored().recording_duck_volume, 0.5F);
  EXPECT_FLOAT_EQ(dictation::shown_duck_volume(state_), 0.5F);
}

TEST_F(DuckVolumeSlider, ACancelledDragSavesNothingAndALaterChangeShows) {
  const std::string before = file();
  run(Drag::Down, 150);
  run(Drag::Move, 190);
  run(Drag::Up, 190, true);
  EXPECT_EQ(state_.duck_drag_pending, 0);
  EXPECT_EQ(file(), before);
  EXPECT_FLOAT_EQ(dictation::shown_duck_volume(state_), 0.2F) << "the value the drag started from";
  // The setting changed elsewhere (a reload): the slider shows it, not the dragged start.
  auto changed = state_.saved;
  changed.recording_duck_volume = 0.3F;
  state_.saved = changed;
  EXPECT_FLOAT_EQ(dictation::shown_duck_volume(state_), 0.3F);
}

// Each arrow key's step moves the saved value 5 points, clamped at both ends, saved at once; a
// step at an end writes nothing, nor does one while a drag holds a pending value.
TEST_F(DuckVolumeSlider, ArrowStepsSaveFivePointsAtATimeWithinTheEnds) {
  const struct {
    const char* name;
    float from;
    std::int32_t steps;
    float to;
  } cases[] = {
      {"one up", 0.2F, 1, 0.25F},           {"two down", 0.2F, -2, 0.1F}, {"a page up", 0.2F, 10, 0.7F},
      {"past the bottom", 0.05F, -3, 0.0F}, {"past the top", 0.9F, 10, 1.0F},
  };
  for (const auto& c : cases) {
    auto settings = state_.collect_settings();
    settings.recording_duck_volume = c.from;
    ASSERT_TRUE(state_.save_settings(std::move(settings)));
    duck_volume_step(state_, c.steps);
    EXPECT_FLOAT_EQ(stored().recording_duck_volume, c.to) << c.name;
  }
  const std::string at_top = file();
  duck_volume_step(state_, 1);
  EXPECT_EQ(file(), at_top) << "a step at the end writes nothing";
  run(Drag::Down, 3);
  duck_volume_step(state_, -1);
  EXPECT_FLOAT_EQ(stored().recording_duck_volume, 1.0F) << "the drag owns the value";
  EXPECT_EQ(file(), at_top);
}

// On the Dictation page, the slider shows only while other audio is lowered; a real drag over
// its track saves the value under the pointer.
class DictationPageSlider : public ScratchWindowTest {
 protected:
  static El view(DesktopWindowState& state) {
    static const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
    return main_window_view(context, state);
  }
  void show(const char* settings) {
    support::write_file(data_ / "settings.json", settings);
    auto state = attached();
    state.section = static_cast<std::uint8_t>(Pane::dictation);
    state.expanded_folds.push_back(0);
    harness_.emplace(std::move(state), view, 980, 1400);
    harness_->advance(1.0 / 60);
  }
  std::optional<control::developer::response::Element> element(std::string_view key, std::string_view under = "") {
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == key && e.key_path.find(under) != std::string::npos) return e;
    }
    return std::nullopt;
  }
  std::optional<std::string> text(std::string_view key, std::string_view under) {
    const auto found = element(key, under);
    return found ? std::optional<std::string>(found->text) : std::nullopt;
  }
  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
};

TEST_F(DictationPageSlider, ShownWhileLoweringAndADragAcrossItsTrackSavesTheValue) {
  show(R"({"ui_language": "en", "recording_audio_behavior": "mute"})");
  EXPECT_TRUE(element("while-dictating"));
  EXPECT_FALSE(element("recording-duck-slider"));

  show(R"({"ui_language": "en", "recording_audio_behavior": "duck", "recording_duck_volume": 0.25})");
  ASSERT_TRUE(element("recording-duck-slider"));
  EXPECT_EQ(text("label", "/recording-duck-volume/copy/"), "Lower to");
  EXPECT_EQ(text("value", "/recording-duck-slider/"), "25%");
  const auto track = element("track", "/recording-duck-slider/");
  ASSERT_TRUE(track);
  EXPECT_FLOAT_EQ(track->width, 200);
  const float y = track->y + track->height / 2;
  harness_->press_at(track->x + 20, y);
  harness_->advance(1.0 / 60);
  harness_->advance(1.0 / 60);
  harness_->move(track->x + 60, y);
  harness_->advance(1.0 / 60);
  harness_->advance(1.0 / 60);
  harness_->move(track->x + 100, y);
  harness_->advance(1.0 / 60);
  harness_->advance(1.0 / 60);
  EXPECT_EQ(harness_->state().duck_drag_pending, 1);
  EXPECT_EQ(text("value", "/recording-duck-slider/"), "50%");
  EXPECT_FLOAT_EQ(stored().recording_duck_volume, 0.25F) << "nothing is written while dragging";
  harness_->release_at(track->x + 100, y);
  harness_->advance(1.0 / 60);
  harness_->advance(1.0 / 60);
  EXPECT_EQ(harness_->state().duck_drag_pending, 0);
  EXPECT_FLOAT_EQ(stored().recording_duck_volume, 0.5F);
  EXPECT_EQ(text("value", "/recording-duck-slider/"), "50%");
}

}  // namespace
}  // namespace tavrin::kivra_ui::slider_test
