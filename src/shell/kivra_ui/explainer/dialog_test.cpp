// The shortcut-mode explainer: which card the settings check, what a choice writes, the dialog's
// width and closing on the headless harness, and the diagrams' tape and keys at chosen moments.

#include "kivra_ui/explainer/dialog.hpp"

#include <gtest/gtest.h>

#include "app_settings/hotkeys/hotkey_names.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/input/input_event.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/fixtures/test_tree.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/window_state.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::explainer {
namespace {

using kivra::el::El;
using test_tree::find;
using test_tree::shows;

El root_view(DesktopWindowState& state) { return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state); }

DesktopWindowState open_preview() {
  auto state = DesktopWindowState::preview();
  state.open_explainer();
  return state;
}

app_settings::hotkeys::Hotkey chord(bool with_key) {
  app_settings::hotkeys::Hotkey h;
  h.modifiers.control = app_settings::hotkeys::ModifierSide::either;
  h.modifiers.shift = app_settings::hotkeys::ModifierSide::either;
  if (with_key) {
    h.key = app_settings::hotkeys::key_display_name("K");
    h.key->code = 40;
  }
  return h;
}

class ShortcutModeExplainer : public ::testing::Test {
 protected:
  support::UiLanguageGuard language_;
};

TEST_F(ShortcutModeExplainer, TheSavedSettingsCheckOneCardAndAModifierOnlyShortcutDisablesDoubleTap) {
  struct Case {
    const char* name;
    app_settings::ShortcutMode mode;
    bool lock;
    bool only;
    bool with_key;
    const char* checked;
  };
  const Case cases[] = {
      {"toggle wins over the rest", app_settings::ShortcutMode::toggle, false, true, true, "trigger-tap"},
      {"hold without the lock", app_settings::ShortcutMode::hold, false, true, true, "trigger-hold"},
      {"double-tap only with a key", app_settings::ShortcutMode::hold, true, true, true, "trigger-double-tap"},
      {"double-tap only without a key", app_settings::ShortcutMode::hold, true, true, false, "trigger-hold-or-double-tap"},
      {"the defaults", app_settings::ShortcutMode::hold, true, false, true, "trigger-hold-or-double-tap"},
  };
  for (const auto& c : cases) {
    auto state = open_preview();
    state.saved.shortcut_mode = c.mode;
    state.saved.double_tap_lock = c.lock;
    state.saved.double_tap_only = c.only;
    state.saved.dictation_hotkey = chord(c.with_key);
    const El built = root_view(state);
    const auto* options = find(built, "options");
    ASSERT_TRUE(options) << c.name;
    ASSERT_EQ(options->kids.size(), 4U) << c.name;
    for (const auto& card : options->kids) {
      const bool selected = card.focus_part && card.focus_part->selected;
      EXPECT_EQ(selected, card.key_text == c.checked) << c.name << ": " << *card.key_text;
      EXPECT_STREQ(card.role, "radio");
    }
    const auto* double_tap = find(built, "trigger-double-tap");
    EXPECT_EQ(double_tap->a11y.disabled, !c.with_key) << c.name;
    EXPECT_EQ(shows(find(*double_tap, "caption"), "Needs a shortcut with a key, like Ctrl+Shift+Space"), !c.with_key)
        << c.name;
  }
}

TEST_F(ShortcutModeExplainer, AChoiceWritesItsThreeSettingsAndTheCheckedCardWritesNothing) {
  struct Case {
    const char* name;
    TriggerMode choice;
    app_settings::ShortcutMode mode;
    bool lock;
    bool only;
    bool writes;
  };
  const Case cases[] = {
      {"the checked card", TriggerMode::hold_or_double_tap, app_settings::ShortcutMode::hold, true, false, false},
      {"hold", TriggerMode::hold, app_settings::ShortcutMode::hold, false, false, true},
      {"tap", TriggerMode::tap, app_settings::ShortcutMode::toggle, true, false, true},
      {"double-tap", TriggerMode::double_tap, app_settings::ShortcutMode::hold, true, true, true},
  };
  for (const auto& c : cases) {
    auto state = open_preview();
    const auto before = state.pending_commits;
    choose_mode(state, c.choice);
    EXPECT_EQ(state.pending_commits - before, c.writes ? 1U : 0U) << c.name;
    EXPECT_EQ(state.saved.shortcut_mode, c.mode) << c.name;
    EXPECT_EQ(state.saved.double_tap_lock, c.lock) << c.name;
    EXPECT_EQ(state.saved.double_tap_only, c.only) << c.name;
    EXPECT_TRUE(state.explainer_shown) << "the dialog stays open: " << c.name;
  }
}

TEST_F(ShortcutModeExplainer, ANarrowWindowGetsTheFullDialogAndEscapeDoneOrTheWindowClosesIt) {
  kivra::testing::Harness<DesktopWindowState> harness(open_preview(), root_view, 420, 500);
  harness.advance(1.0 / 60);
  harness.advance(1.0 / 60);
  const auto box = harness.runtime().first_keyed("shortcut-mode-modal");
  ASSERT_TRUE(box);
  const auto rect = harness.runtime().arena().nodes[*box].box;
  EXPECT_FLOAT_EQ(rect.x1 - rect.x0, 600.0F);

  auto escape = std::make_shared<kivra::edit::keys::KeyEvent>();
  escape->value.kind = kivra::edit::keys::Key::Kind::escape;
  escape->named = true;
  kivra::input::InputEvent key;
  key.kind = kivra::input::InputEvent::Kind::key_down;
  key.key = std::move(escape);
  harness.apply(key);
  harness.advance(1.0 / 60);
  EXPECT_FALSE(harness.state().explainer_shown);

  kivra::testing::Harness<DesktopWindowState> wide(open_preview(), root_view, 980, 760);
  wide.advance(1.0 / 60);
  wide.click("shortcut-mode-done");
  wide.advance(1.0 / 60);
  EXPECT_FALSE(wide.state().explainer_shown);
  // Closing the window's pop-up layers, as closing the window does, closes it too.
  auto state = open_preview();
  state.close_layers();
  EXPECT_FALSE(state.explainer_shown);
}

TEST_F(ShortcutModeExplainer, TheClockPlaysOnlyWhileNeitherPinnedNorStilled) {
  auto state = open_preview();
  kivra::el::tx::Tx tx;
  EXPECT_TRUE(clock_step(state, tx, 10.0));
  EXPECT_TRUE(clock_step(state, tx, 10.5));
  EXPECT_DOUBLE_EQ(shown_time(state), 500.0);
  EXPECT_EQ(tx.wakes.size(), 2U);
  state.explainer.reduce_motion = true;
  EXPECT_FALSE(clock_step(state, tx, 11.0));
  EXPECT_DOUBLE_EQ(shown_time(state), 2700.0) << "Reduce Motion shows the still frame";
  state.explainer.reduce_motion = false;
  state.explainer.pinned = 1234.0F;
  EXPECT_FALSE(clock_step(state, tx, 12.0));
  EXPECT_DOUBLE_EQ(shown_time(state), 1234.0);
}

// Lanes 205 wide put the playhead at 200.
constexpr float kLanes = 205;
constexpr float kPlayhead = 200;

TEST(ShortcutModeDiagram, TheStillFrameShowsHoldEndingATenthLeftOfThePlayheadAndAllOfTap) {
  const auto hold = tape_bars(TriggerMode::hold, 2700, kLanes);
  ASSERT_EQ(hold.size(), 2U);
  for (const auto& bar : hold) EXPECT_NEAR(bar.b, kPlayhead * 0.9F, 1e-3) << "300 ms ago";
  EXPECT_EQ(hold[0].rail, kPressRail);
  EXPECT_EQ(hold[1].rail, kListenRail);
  EXPECT_TRUE(hold[1].round_end) << "hold has no hands-free part";

  const auto tap = tape_bars(TriggerMode::tap, 2700, kLanes);
  ASSERT_EQ(tap.size(), 4U) << "two presses, the short listening bar and the hands-free bar";
  const auto listening = std::ranges::find(tap, std::uint8_t{1}, &Bar::colour);
  const auto hands_free = std::ranges::find(tap, std::uint8_t{2}, &Bar::colour);
  ASSERT_NE(listening, tap.end());
  ASSERT_NE(hands_free, tap.end());
  EXPECT_FALSE(listening->round_end);
  EXPECT_FALSE(hands_free->round_start);
  EXPECT_NEAR(listening->b, hands_free->a, 1e-3) << "the two join";

  const auto double_tap = tape_bars(TriggerMode::double_tap, 2700, kLanes);
  EXPECT_EQ(std::ranges::count(double_tap, std::uint8_t{1}, &Bar::colour), 0) << "a listening bar of no length";
  EXPECT_TRUE(std::ranges::find(double_tap, std::uint8_t{2}, &Bar::colour)->round_start);
  EXPECT_TRUE(tape_bars(TriggerMode::hold, 2700, 5).empty()) << "lanes too narrow to draw";
}

TEST(ShortcutModeDiagram, AtTheStartOfTheSecondLoopTheFirstIsStillOnTheLeft) {
  const auto bars = tape_bars(TriggerMode::hold_or_double_tap, 3900, kLanes);
  const bool first_loop = std::ranges::any_of(bars, [](const Bar& b) { return b.a < 0 && b.b > 0 && b.b < kPlayhead / 2; });
  const bool second_loop = std::ranges::any_of(bars, [](const Bar& b) {
    return b.rail == kPressRail && b.a > kPlayhead - 7 && b.b == kPlayhead;
  });
  EXPECT_TRUE(first_loop);
  EXPECT_TRUE(second_loop) << "a press that just began is lengthened to 7 and ends at the playhead";
}

TEST(ShortcutModeDiagram, AChordsKeysGoDownOneAfterAnother) {
  struct Case {
    std::size_t keys;
    std::size_t key;
    double down;  // when it goes down within Hold's press at 400 ms
    double up;    // and comes up after 2400 ms
  };
  const Case cases[] = {{1, 0, 400, 2400}, {3, 0, 400, 2400}, {3, 1, 430, 2415}, {3, 2, 460, 2430}, {2, 1, 430, 2415}};
  for (const auto& c : cases) {
    EXPECT_FALSE(key_pressed(TriggerMode::hold, c.down - 0.5, c.key, c.keys)) << c.keys << " keys, key " << c.key;
    EXPECT_TRUE(key_pressed(TriggerMode::hold, c.down, c.key, c.keys)) << c.keys << " keys, key " << c.key;
    EXPECT_TRUE(key_pressed(TriggerMode::hold, c.up - 0.5 + kLoopMs, c.key, c.keys)) << "every loop";
    EXPECT_FALSE(key_pressed(TriggerMode::hold, c.up, c.key, c.keys)) << c.keys << " keys, key " << c.key;
  }
}

TEST(ShortcutModeDiagram, BarsTakeTheirShapeFromTheirWidthAndStripesStayInsideTheBar) {
  const kivra::color::Color colour{1, 0, 0, 1};
  std::vector<kivra::shape::Shape> round;
  press_bar(round, colour, true, true, 10, 40);
  ASSERT_EQ(round.size(), 1U);
  std::vector<kivra::shape::Shape> square;
  press_bar(square, colour, false, true, 10, 40);
  EXPECT_EQ(square.size(), 2U) << "a square start adds its quadrilateral";
  std::vector<kivra::shape::Shape> narrow;
  press_bar(narrow, colour, true, true, 10, 12);
  ASSERT_EQ(narrow.size(), 1U);
  const auto [low, high] = std::ranges::minmax(narrow[0].points, {}, [](const auto& p) { return p[1]; });
  EXPECT_NEAR(high[1] - low[1], 6.0F, 1e-3) << "a short vertical stroke as tall as the rail is thick";
  std::vector<kivra::shape::Shape> none;
  press_bar(none, colour, true, true, 10, 10);
  EXPECT_TRUE(none.empty());

  std::vector<kivra::shape::Shape> striped;
  stripes(striped, colour, -20, 60);
  ASSERT_FALSE(striped.empty());
  for (const auto& s : striped) {
    for (const auto& p : s.points) {
      EXPECT_GE(p[0], -1e-3F);
      EXPECT_LE(p[0], 57.0F + 1e-3F);
    }
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui::explainer
