#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/i18n.hpp"
#include "feedback/feedback.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "kivra_ui/sound_sets/dialog.hpp"
#include "kivra_ui/state/sound_set_hud.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra_ui/pieces/sound_cue_button.hpp"

namespace tavrin::kivra_ui {
namespace {

namespace hud = sound_sets::hud;
using feedback::MessageKind;

const kivra::el::El* find_key(const kivra::el::El& root, std::string_view key) {
  if (root.key_text == key) return &root;
  for (const auto& kid : root.kids) {
    if (const auto* found = find_key(kid, key)) return found;
  }
  return nullptr;
}

// Whether the item's play button shows `text`.
bool button_reads(const kivra::el::El& item, std::string_view text) {
  const auto* play = find_key(item, "play");
  if (!play) return false;
  std::vector<const kivra::el::El*> open{play};
  while (!open.empty()) {
    const auto* at = open.back();
    open.pop_back();
    if (at->text_part && at->text_part->text == text) return true;
    for (const auto& kid : at->kids) open.push_back(&kid);
  }
  return false;
}

class SoundSets : public ScratchWindowTest {
 protected:
  SoundSets() {
    feedback::observe([this](const feedback::FeedbackMessage& m) { posted_.push_back(m); });
  }
  ~SoundSets() override { feedback::observe({}); }

  std::size_t count(MessageKind kind) const {
    return static_cast<std::size_t>(std::ranges::count(posted_, kind, &feedback::FeedbackMessage::kind));
  }
  // The dialog's layer as the window's view pushes it, in English, or none.
  static std::optional<kivra::el::El> layer(const DesktopWindowState& state) {
    desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
    static const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
    auto layers = sound_sets::dialog(state, context);
    if (layers.size() != 2) return std::nullopt;
    return std::move(layers[1]);
  }
  // Runs the update step from `from` to `to` seconds at 60 frames a second; the last frame's time.
  static double run(DesktopWindowState& state, double from, double to) {
    kivra::el::tx::Tx tx;
    double t = from;
    for (; t <= to + 1e-9; t += 1.0 / 60) state.update(tx, t);
    return t;
  }

  std::vector<feedback::FeedbackMessage> posted_;
};

TEST(SoundSetPreview, TheSoundingCueFollowsTheDemosTimeline) {
  struct Row {
    std::uint8_t demo;
    double elapsed;
    std::optional<std::uint8_t> cue;
  } rows[] = {
      {255, 0, 0},     {255, 1399, 0},  {255, 1400, 1}, {255, 2099, 1}, {255, 2100, 2},
      {255, 2899, 2},  {255, 2900, {}}, {2, 0, 2},      {3, 899, 3},    {3, 900, {}},
      {254, 100, {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(hud::sounding_cue(row.demo, row.elapsed, true), row.cue) << int(row.demo) << " at " << row.elapsed;
  }
  EXPECT_EQ(hud::sounding_cue(255, 100, false), std::nullopt) << "no preview, no cue";
  for (double at = 0; at < 2900; at += 50) EXPECT_NE(hud::sounding_cue(255, at, true), std::uint8_t{3}) << at;
}

// A cue demo that starts before zero catches up on its pre-roll in one call: the "done" demo's
// first frame shows a HUD that has recorded and stopped, so the text lands with the sound.
TEST(SoundSetPreview, ACueDemoJumpsThroughItsPreRollAtOnce) {
  auto preview = hud::preview_state({}, 2);
  EXPECT_FALSE(preview.snapshot);
  EXPECT_FLOAT_EQ(preview.clock, -1.2F);
  hud::advance(preview, 0);
  EXPECT_EQ(preview.next_keyframe, 3U) << "start, stop and done are applied";
  EXPECT_FALSE(preview.speaking);
  ASSERT_TRUE(preview.snapshot) << "the HUD draws";
  EXPECT_NEAR(preview.clock, 0.0F, 1.0F / 60);
  EXPECT_TRUE(preview.hud->pending.empty()) << "its job has finished";

  auto voice = hud::preview_state({}, 255);
  hud::advance(voice, 1.0F);
  EXPECT_TRUE(voice.speaking);
  EXPECT_GT(voice.hud->level_db, -60.0F) << "the synthetic voice is heard while it records";
  EXPECT_FLOAT_EQ(hud::voice_level(2.0F), 0.04F) << "the pause of the breath cycle";
}

// The whole set plays its three sounds from one choice; the sounds need the app and sound effects.
TEST_F(SoundSets, ChoosingASetSavesItAndPlaysTheWholeSet) {
  auto state = attached();
  state.open_sound_sets(254, 0, 0);
  state.choose_sound_set(4);
  EXPECT_EQ(stored().sound_theme, app_settings::SoundSet::wood);
  EXPECT_EQ(state.sound_preview, 255);
  EXPECT_EQ(state.sound_preview_set, 4);
  ASSERT_EQ(count(MessageKind::Preview), 1U);
  EXPECT_EQ(posted_.back().payload, static_cast<std::uint8_t>(feedback::PreviewPattern::Sequence));
  EXPECT_EQ(posted_.back().set, 4);

  // Pressing the saved set again writes nothing and plays the whole set from its start.
  const auto written = support::read_file(data_ / "settings.json");
  state.sound_preview_elapsed = 900;
  state.choose_sound_set(4);
  EXPECT_EQ(support::read_file(data_ / "settings.json"), written);
  EXPECT_EQ(state.sound_preview, 255);
  EXPECT_DOUBLE_EQ(state.sound_preview_elapsed, 0);
  ASSERT_EQ(count(MessageKind::Preview), 2U);
  EXPECT_EQ(posted_.back().set, 4);

  // With sound effects off, a choice still saves and shows the HUD, but asks for no sound.
  auto settings = state.collect_settings();
  settings.sound_effects = false;
  ASSERT_TRUE(state.save_settings(settings));
  state.choose_sound_set(6);
  EXPECT_EQ(stored().sound_theme, app_settings::SoundSet::thock);
  EXPECT_TRUE(state.sound_set_preview);
  EXPECT_EQ(count(MessageKind::Preview), 2U);

  // A preview window asks for no sound either.
  auto preview = DesktopWindowState::preview();
  preview.choose_sound_set(2);
  EXPECT_EQ(preview.sound_preview, 255);
  EXPECT_EQ(count(MessageKind::Preview), 2U);
}

TEST_F(SoundSets, TogglingStopsThePlayingSetOnceAndSwitchesAnotherWithoutSaving) {
  auto state = attached();
  state.open_sound_sets(254, 0, 0);
  state.toggle_sound_set_preview(3);
  EXPECT_EQ(state.sound_preview, 255);
  EXPECT_EQ(state.sound_preview_set, 3);
  state.toggle_sound_set_preview(5);
  EXPECT_EQ(state.sound_preview_set, 5) << "another set switches the preview";
  EXPECT_EQ(count(MessageKind::StopPreview), 0U);
  EXPECT_EQ(count(MessageKind::Preview), 2U);
  EXPECT_EQ(state.saved.sound_theme, app_settings::SoundSet::classic) << "toggling saves nothing";
  state.toggle_sound_set_preview(5);
  EXPECT_EQ(state.sound_preview, 254);
  EXPECT_FALSE(state.sound_set_preview);
  EXPECT_EQ(count(MessageKind::StopPreview), 1U);

  // A cue chip plays one cue; closing then stops it, and closing with nothing playing sends no stop.
  state.preview_sound_cue(1, 3);
  EXPECT_EQ(state.sound_preview, 3);
  EXPECT_EQ(posted_.back().payload, static_cast<std::uint8_t>(feedback::PreviewPattern::Error));
  state.close_sound_sets();
  EXPECT_FALSE(state.sound_sets_open);
  EXPECT_EQ(count(MessageKind::StopPreview), 2U);
  state.open_sound_sets(254, 0, 0);
  state.close_sound_sets();
  EXPECT_EQ(count(MessageKind::StopPreview), 2U);
}

// The update step runs a preview only while the dialog shows it; it ends past its length once the
// HUD no longer draws.
TEST_F(SoundSets, APreviewEndsPastItsLengthOnlyOnceTheHudStopsDrawing) {
  auto state = attached();
  state.open_sound_sets(254, 0, 0);
  state.preview_sound_cue(1, 0);
  double t = run(state, 100.0, 100.0 + 0.85);
  EXPECT_EQ(state.sound_preview, 0) << "still within its 900 ms";
  std::optional<double> ended;
  for (; !ended && t < 110; t += 1.0 / 60) {
    kivra::el::tx::Tx tx;
    state.update(tx, t);
    if (state.sound_preview == 254) {
      ended = t;
    } else if (state.sound_preview_elapsed >= 900) {
      EXPECT_TRUE(state.sound_set_preview->snapshot) << "a preview past its length goes on only while the HUD draws";
    }
  }
  ASSERT_TRUE(ended);
  EXPECT_GE((*ended - 100.0) * 1000, 900.0);
  EXPECT_FALSE(state.sound_set_preview);

  state.toggle_sound_set_preview(1);
  const double end = run(state, 200.0, 200.0 + 1.5);
  EXPECT_EQ(state.sound_preview, 255);
  EXPECT_NEAR(state.sound_preview_elapsed, (end - 1.0 / 60 - 200.0) * 1000, 1.0);
  EXPECT_EQ(hud::sounding_cue(state.sound_preview, state.sound_preview_elapsed, true), std::uint8_t{1});
}

TEST_F(SoundSets, TheDialogShowsTheSetHeardTheMutedNoteAndTheHudWhereTheIndicatorIs) {
  auto state = attached();
  EXPECT_FALSE(layer(state)) << "closed";
  state.open_sound_sets(255, 5, 1600);
  auto shown = layer(state);
  ASSERT_TRUE(shown);
  const auto* set = find_key(*shown, "set");
  ASSERT_TRUE(set && set->text_part);
  EXPECT_EQ(set->text_part->text, "Warm synth") << "the previewed set, not the saved one";
  const auto* muted = find_key(*shown, "muted");
  ASSERT_TRUE(muted && muted->text_part);
  EXPECT_EQ(muted->text_part->text, "") << "sound effects are on";
  EXPECT_TRUE(find_key(*shown, "sound-sets-hud"));
  for (const char* key : {"set-signature", "set-classic", "set-click", "set-soft", "set-wood", "set-analog", "set-thock"}) {
    EXPECT_TRUE(find_key(*shown, key)) << key;
  }
  EXPECT_TRUE(find_key(*shown, "close-sound-sets"));
  // Only the saved set (classic, the default) has the selected fill and is the list's selected
  // member; the previewed set's button alone reads "Stop".
  const auto* list = find_key(*shown, "sets");
  ASSERT_TRUE(list && list->focus_part);
  EXPECT_TRUE(list->focus_part->focus_group);
  std::vector<std::string> selected, filled, stopping;
  for (const auto& item : list->kids) {
    if (item.focus_part && item.focus_part->selected) selected.push_back(*item.key_text);
    if (item.visual.fill.a > 0) filled.push_back(*item.key_text);
    if (button_reads(item, "Stop")) stopping.push_back(*item.key_text);
  }
  EXPECT_EQ(selected, std::vector<std::string>{"set-classic"});
  EXPECT_EQ(filled, std::vector<std::string>{"set-classic"});
  EXPECT_EQ(stopping, std::vector<std::string>{"set-analog"});

  auto settings = state.collect_settings();
  settings.indicator_position = app_settings::IndicatorPosition::hidden;
  settings.sound_effects = false;
  ASSERT_TRUE(state.save_settings(settings));
  shown = layer(state);
  ASSERT_TRUE(shown);
  EXPECT_FALSE(find_key(*shown, "sound-sets-hud")) << "a hidden indicator shows no HUD";
  EXPECT_EQ(find_key(*shown, "muted")->text_part->text, "Sound volume is off");
}

// The mock screen is 84 points high and puts the 128-point slot at 12 from its top, or with its
// bottom at 60: the miniature's pill hangs on the indicator's side of the slot, 8 points inside
// its edge, so that all of it shows on the mock screen (the painter draws it where the HUD's
// placement says).
TEST_F(SoundSets, TheMiniatureHangsOnTheIndicatorsSideOfItsSlotInsideTheMockScreen) {
  using app_settings::IndicatorPosition;
  for (const auto& [name, position, slot_top] : {std::tuple{"top", IndicatorPosition::top, 12.0F},
                                                 std::tuple{"bottom", IndicatorPosition::bottom, 60.0F - 128.0F}}) {
    auto state = attached();
    auto settings = state.collect_settings();
    settings.indicator_position = position;
    ASSERT_TRUE(state.save_settings(settings)) << name;
    for (const bool frozen : {false, true}) {
      if (frozen) {
        state.open_sound_sets(2, 4, 300);
      } else {
        state.choose_sound_set(4);
      }
      ASSERT_TRUE(state.sound_set_preview) << name;
      const float middle = slot_top + 64 + state.sound_set_preview->hud->placement.graphic_offset;
      EXPECT_GE(middle - 13, 0.0F) << name << frozen;
      EXPECT_LE(middle + 13, 84.0F) << name << frozen;
      EXPECT_NEAR(position == IndicatorPosition::top ? middle - 13 - slot_top : slot_top + 128 - middle - 13, 8.0F, 1e-4)
          << name << frozen;
    }
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui

namespace tavrin::kivra_ui {
namespace {

// The cue buttons of the Sounds dialog: the Done of the two sets without a Done sound is faint and
// inert, and the inversion follows the cue heard.
TEST_F(SoundSets, TheCueButtonsPlayTheirCueAndOnlyTheOneHeardIsInverted) {
  const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
  const auto& kit = context.theme;
  for (std::uint8_t set = 0; set < 7; ++set) {
    for (std::uint8_t cue = 0; cue < 4; ++cue) {
      SCOPED_TRACE(testing::Message() << "set " << int(set) << ", cue " << int(cue));
      const auto button = sound_cue_button(context, set, cue, false);
      EXPECT_EQ(button.key_text, std::string(kCueNames[cue]));
      const bool silent = cue == 2 && (set == 1 || set == 6);
      EXPECT_EQ(button.focus_part != nullptr, !silent);
      EXPECT_EQ(button.handlers && button.handlers->on_press, !silent);
      ASSERT_TRUE(find_key(button, "label") && find_key(button, "label")->text_part);
      EXPECT_EQ(find_key(button, "label")->text_part->color, silent ? kit.text_faint : kit.text_base);
    }
  }

  // In the open dialog a press on Stop previews it, and Stop alone is inverted; then Error.
  auto state = attached();
  state.saved.sound_theme = app_settings::SoundSet::classic;
  state.open_sound_sets(254, 0, 0);
  const auto inverted = [&] {
    std::vector<std::string> keys;
    const auto shown = layer(state);
    const auto* chips = shown ? find_key(*shown, "cue-chips") : nullptr;
    if (chips == nullptr) return keys;
    for (const auto& chip : chips->kids) {
      if (chip.visual.fill == kit.bg_inverse) keys.push_back(*chip.key_text);
    }
    return keys;
  };
  EXPECT_EQ(inverted(), std::vector<std::string>{});
  state.preview_sound_cue(1, 1);
  run(state, 0, 0.1);
  EXPECT_EQ(inverted(), std::vector<std::string>{"Stop"});
  state.preview_sound_cue(1, 3);
  run(state, 0.1, 0.2);
  EXPECT_EQ(inverted(), std::vector<std::string>{"Error"});
  state.close_sound_sets();
}

}  // namespace
}  // namespace tavrin::kivra_ui
