#include "suppression/hotkey.hpp"
#include "suppression/bindings.hpp"

#include <gtest/gtest.h>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "support/ui_language.hpp"

namespace tavrin::suppression::hotkey {
namespace {

// The tap's snapshot follows every apply here, as it does in the running app.
const bool follows_settings = (suppression::follow_settings(), true);

using A = DetectorAction;
using S = DetectorState;
constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t T0 = 1'000'000 * ms;

class FakeKeys final : public PhysicalKeys {
 public:
  std::uint64_t flags = 0;
  std::set<std::uint16_t> down;
  std::vector<std::vector<keyboard::KeyEvent>> posted;
  bool tap_or_hold_on = false;
  std::uint64_t clock = T0;
  ShortcutSnapshot shortcuts;

  std::uint64_t flags_now() override { return flags; }
  std::uint64_t hid_flags() override { return flags; }
  bool is_physically_down(std::uint16_t code) override { return down.contains(code); }
  base::Result<void> post(std::span<const keyboard::KeyEvent> events) override {
    posted.emplace_back(events.begin(), events.end());
    return {};
  }
  bool tap_or_hold() override { return tap_or_hold_on; }
  std::uint64_t now() override { return clock; }
  ShortcutSnapshot snapshot() override { return shortcuts; }
};

constexpr std::uint64_t LOPT = flag::left_option | flag::option;
constexpr std::uint64_t ROPT = flag::right_option | flag::option;
constexpr std::uint64_t LSHIFT = flag::left_shift | flag::shift;
constexpr std::uint64_t RSHIFT = flag::right_shift | flag::shift;
constexpr std::uint16_t SPACE = 49, E = 14, A_KEY = 0;

TapEvent mods(std::uint64_t flags, std::uint64_t t) { return {TapKind::modifiers, false, 0, flags, 0, 0, 0, 0, t}; }
TapEvent key(std::uint16_t code, bool down, std::uint64_t flags, std::uint64_t t) {
  return {TapKind::key, down, code, flags, 0, 0, 0, 0, t};
}
TapEvent hid(std::uint16_t code, std::uint64_t flags, std::uint64_t t) {
  return {TapKind::hid_key, true, code, flags, 0, 0, 0, 0, t};
}

ChordMatcher option_space() {
  ChordMatcher m;
  m.kind = 1;
  m.key = SPACE;
  m.option = side::either;
  return m;
}
ChordMatcher right_option() {
  ChordMatcher m;
  m.kind = 0;
  m.option = side::right;
  return m;
}
ChordMatcher both_shifts() {
  ChordMatcher m;
  m.kind = 0;
  m.shift = side::both;
  return m;
}

struct Fixture {
  std::shared_ptr<FakeKeys> keys = std::make_shared<FakeKeys>();
  ShortcutDetector d;
  explicit Fixture(ChordMatcher chord, bool lock = false) : d(new_detector(chord, T0, lock, keys)) {}
  A feed(const TapEvent& e) { return handle_event(d, e, e.time); }
};

TEST(ShortcutDetector, ModifiersMatchExactly) {
  ChordMatcher left_cmd;
  left_cmd.kind = 1;
  left_cmd.key = 9;
  left_cmd.command = side::left;
  ChordMatcher f5;
  f5.kind = 1;
  f5.key = 96;
  const std::uint64_t LCMD = flag::left_command | flag::command, RCMD = flag::right_command | flag::command;
  struct Row {
    const char* name;
    ChordMatcher m;
    std::uint64_t flags;
    bool exact;
    bool held;
  } rows[] = {
      {"either side, left held", option_space(), LOPT, true, true},
      {"either side, none held", option_space(), 0, false, false},
      {"extra shift", option_space(), LOPT | LSHIFT, false, true},
      {"left wanted, right held", left_cmd, RCMD, false, false},
      {"left wanted, both held", left_cmd, LCMD | RCMD, false, true},
      {"left wanted, side unknown", left_cmd, flag::command, false, false},
      {"both wanted, both held", both_shifts(), LSHIFT | RSHIFT, true, true},
      {"both wanted, one held", both_shifts(), LSHIFT, false, false},
      {"F5 with the fn the system adds", f5, flag::fn, true, true},
      {"fn held but not wanted", option_space(), LOPT | flag::fn, false, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(modifiers_match_exactly(row.m, row.flags), row.exact) << row.name;
    EXPECT_EQ(modifiers_held(row.m, row.flags), row.held) << row.name;
  }
}

TEST(ShortcutDetector, KeyChordStartsAndStops) {
  Fixture f(option_space());
  EXPECT_EQ(f.feed(mods(LOPT, T0 + 1 * ms)), A::None);
  EXPECT_EQ(f.feed(key(SPACE, true, LOPT, T0 + 10 * ms)), A::Start);
  EXPECT_EQ(f.feed(key(SPACE, true, LOPT, T0 + 100 * ms)), A::None);  // a key repeat
  EXPECT_EQ(f.feed(key(SPACE, false, LOPT, T0 + 210 * ms)), A::Stop);
  EXPECT_EQ(f.feed(mods(0, T0 + 250 * ms)), A::None);
  // With Shift as well it is no press of the chord.
  EXPECT_EQ(f.feed(mods(LOPT | LSHIFT, T0 + 400 * ms)), A::None);
  EXPECT_EQ(f.feed(key(SPACE, true, LOPT | LSHIFT, T0 + 410 * ms)), A::None);
  EXPECT_EQ(f.d.state, S::Idle);
}

TEST(ShortcutDetector, ModifierOnlyChordAndAKeyTypedWithIt) {
  base::log::Capture log;
  Fixture f(right_option());
  EXPECT_EQ(f.feed(mods(ROPT, T0)), A::Start);
  EXPECT_EQ(f.feed(mods(0, T0 + 400 * ms)), A::Stop);
  EXPECT_EQ(f.feed(mods(ROPT, T0 + 1000 * ms)), A::Start);
  EXPECT_EQ(f.feed(key(E, true, ROPT, T0 + 1080 * ms)), A::DiscardKey);
  auto lines = log.find("dictation press discarded as a chord");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("reason"), "key");
  EXPECT_EQ(lines[0].field("since_press_ms"), "80");
  EXPECT_EQ(f.d.state, S::BlockedUntilNeutral);
  f.feed(key(E, false, ROPT, T0 + 1100 * ms));
  f.feed(mods(0, T0 + 1120 * ms));
  EXPECT_EQ(f.d.state, S::Idle);
  // In hold mode a later key still discards a modifier-only chord.
  EXPECT_EQ(f.feed(mods(ROPT, T0 + 2000 * ms)), A::Start);
  EXPECT_EQ(f.feed(key(E, true, ROPT, T0 + 2900 * ms)), A::DiscardKey);
}

TEST(ShortcutDetector, BothShiftsCountWithin80Milliseconds) {
  for (std::uint64_t apart : {80u, 81u}) {
    Fixture f(both_shifts());
    EXPECT_EQ(f.feed(mods(LSHIFT, T0)), A::None);
    const A got = f.feed(mods(LSHIFT | RSHIFT, T0 + apart * ms));
    EXPECT_EQ(got, apart == 80 ? A::Start : A::None) << apart;
  }
}

TEST(ShortcutDetector, DoubleTapLatchesAndTheNextPressStops) {
  Fixture f(option_space(), true);
  f.d.double_tap_only = true;
  std::vector<A> actions;
  for (auto e : {mods(LOPT, T0), key(SPACE, true, LOPT, T0 + 10 * ms), key(SPACE, false, LOPT, T0 + 60 * ms),
                 key(SPACE, true, LOPT, T0 + 120 * ms), key(SPACE, false, LOPT, T0 + 170 * ms)}) {
    if (auto a = f.feed(e); a != A::None) actions.push_back(a);
  }
  EXPECT_EQ(actions, std::vector<A>{A::Start});
  EXPECT_EQ(f.d.state, S::Latched);
  EXPECT_EQ(f.feed(key(SPACE, true, LOPT, T0 + 2000 * ms)), A::Stop);

  // A second tap too late is a first tap again.
  Fixture g(option_space(), true);
  g.d.double_tap_only = true;
  g.feed(key(SPACE, true, LOPT, T0));
  g.feed(key(SPACE, false, LOPT, T0 + 50 * ms));
  EXPECT_EQ(g.feed(key(SPACE, true, LOPT, T0 + 400 * ms)), A::None);
  EXPECT_EQ(g.d.state, S::FirstTapDown);
}

TEST(ShortcutDetector, QuickRepressWithTheLockLatches) {
  Fixture f(option_space(), true);
  EXPECT_EQ(f.feed(key(SPACE, true, LOPT, T0)), A::Start);
  EXPECT_EQ(f.feed(key(SPACE, false, LOPT, T0 + 50 * ms)), A::Stop);
  EXPECT_EQ(f.feed(key(SPACE, true, LOPT, T0 + 150 * ms)), A::Start);
  EXPECT_EQ(f.d.state, S::HeldAfterQuickRepress);
  EXPECT_EQ(f.feed(key(SPACE, false, LOPT, T0 + 200 * ms)), A::None);
  EXPECT_EQ(f.d.state, S::Latched);
}

TEST(ShortcutDetector, ToggleModeLatchesOnAQuickTap) {
  Fixture f(option_space());
  f.d.toggle_mode = true;
  EXPECT_EQ(f.feed(key(SPACE, true, LOPT, T0)), A::Start);
  EXPECT_EQ(f.feed(key(SPACE, false, LOPT, T0 + 100 * ms)), A::None);
  EXPECT_EQ(f.d.state, S::Latched);
  EXPECT_EQ(f.feed(key(SPACE, true, LOPT, T0 + 1000 * ms)), A::Stop);
}

TEST(ShortcutDetector, AMissedReleaseBlocksUntilTheKeyboardWasNeutral) {
  base::log::Capture log;
  Fixture f(right_option());
  f.feed(key(A_KEY, true, 0, T0));  // its release never arrives
  EXPECT_EQ(f.feed(mods(ROPT, T0 + 100 * ms)), A::None);
  ASSERT_EQ(log.find("shortcut press ignored").size(), 1u);
  EXPECT_EQ(log.find("shortcut press ignored")[0].field("reason"),
            "no neutral keyboard since the tracked keys went down");
  f.feed(mods(0, T0 + 200 * ms));
  EXPECT_EQ(f.feed(mods(ROPT, T0 + 300 * ms)), A::Start);
  EXPECT_EQ(log.find("resynchronized stale input tracking on a shortcut press").size(), 1u);
  // A late event from before the resynchronisation is ignored.
  EXPECT_EQ(f.feed(key(A_KEY, true, 0, T0 + 50 * ms)), A::None);
  EXPECT_EQ(f.d.state, S::Held);
}

TEST(ShortcutDetector, AKeyStillPhysicallyDownBlocks) {
  base::log::Capture log;
  Fixture f(right_option());
  f.feed(key(A_KEY, true, 0, T0));
  f.feed(mods(0, T0 + 10 * ms));
  f.keys->down = {A_KEY};
  EXPECT_EQ(f.feed(mods(ROPT, T0 + 100 * ms)), A::None);
  EXPECT_EQ(log.find("shortcut press ignored").back().field("reason"), "a tracked key is physically down");
  f.feed(mods(0, T0 + 200 * ms));
  // Five seconds without a key repeat: the key counts as released.
  EXPECT_EQ(f.feed(mods(ROPT, T0 + 6000 * ms)), A::Start);
  EXPECT_EQ(log.find("tracked keys sent no key repeat; released").size(), 1u);
}

TEST(ShortcutDetector, TapsResetCancelsARecording) {
  Fixture f(right_option());
  EXPECT_EQ(f.feed(mods(ROPT, T0)), A::Start);
  EXPECT_EQ(f.feed({TapKind::taps_reset, false, 0, 0, 0, 0, 0, 0, 0}), A::Cancel);
  EXPECT_EQ(f.d.state, S::BlockedUntilNeutral);
  EXPECT_EQ(f.feed(mods(0, T0 + 100 * ms)), A::None);
  EXPECT_EQ(f.d.state, S::Idle);
  EXPECT_EQ(reset_key_tracker(f.d), A::None);
}

TEST(ShortcutDetector, OtherSnapshotSlotsAndTheExtraChord) {
  Fixture f(right_option());
  ChordMatcher paste_last;
  paste_last.kind = 1;
  paste_last.key = 9;
  paste_last.control = side::either;
  f.keys->shortcuts[1] = paste_last;
  EXPECT_EQ(f.feed(key(9, true, flag::left_control | flag::control, T0)), A::SlotOnePressed);
  f.feed(key(9, false, 0, T0 + 10 * ms));
  f.feed(mods(0, T0 + 20 * ms));
  ChordMatcher escape;
  escape.kind = 1;
  escape.key = 53;
  f.d.extra_chord = escape;
  f.d.toggle_mode = true;
  EXPECT_EQ(f.feed(mods(ROPT, T0 + 100 * ms)), A::Start);
  f.feed(mods(0, T0 + 150 * ms));  // a quick tap latches in toggle mode
  EXPECT_EQ(f.d.state, S::Latched);
  EXPECT_EQ(f.feed(key(53, true, 0, T0 + 500 * ms)), A::ExtraChord);
}

TEST(ShortcutDetector, HidEvidenceAheadOfThePressDropsIt) {
  base::log::Capture log;
  Fixture f(right_option());
  // The hardware saw E 20 ms after the option press that the session reports late.
  f.feed(hid(E, ROPT, T0 + 20 * ms));
  EXPECT_EQ(f.feed(mods(ROPT, T0)), A::None);
  const auto traced = log.find("dictation press dropped: HID key evidence overtook it");
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0].level, base::log::Level::debug);
  EXPECT_EQ(traced[0].fields[0].value, "hid-key");
  EXPECT_EQ(traced[0].fields[2].value, "20") << "from the press to the evidence";
  EXPECT_EQ(f.d.state, S::BlockedUntilNeutral);
}

TEST(ShortcutDetector, ChordBreakerPostsTheNeutralKey) {
  Fixture f(right_option());
  EXPECT_EQ(f.feed(mods(ROPT, T0)), A::Start);
  EXPECT_TRUE(f.d.breaker_armed);
  f.keys->flags = ROPT;
  break_chord(f.d, T0 + 100 * ms);
  EXPECT_TRUE(f.keys->posted.empty());
  break_chord(f.d, T0 + 300 * ms);
  ASSERT_EQ(f.keys->posted.size(), 1u);
  EXPECT_EQ(f.keys->posted[0].size(), 2u);
  EXPECT_EQ(f.keys->posted[0][0].code, keyboard::NEUTRAL_KEY);
  EXPECT_EQ(f.keys->posted[0][0].flags, ROPT);
  EXPECT_FALSE(f.d.breaker_armed);
  // Key chords never arm it.
  Fixture g(option_space());
  EXPECT_EQ(g.feed(key(SPACE, true, LOPT, T0)), A::Start);
  EXPECT_FALSE(g.d.breaker_armed);
}

TEST(ShortcutDetector, HeldChordAtStart) {
  auto keys = std::make_shared<FakeKeys>();
  keys->flags = LOPT;
  keys->down = {SPACE};
  EXPECT_EQ(new_detector(option_space(), T0, false, keys).state, S::Held);
  keys->down.clear();
  EXPECT_EQ(new_detector(option_space(), T0, false, keys).state, S::Idle);
}

TEST(ShortcutDetector, ClaimForRequestAndForgetPendingPress) {
  struct Row {
    S from;
    bool claimed;
    S after_forget;
  } rows[] = {
      {S::Held, false, S::Held},
      {S::HeldAfterQuickRepress, false, S::HeldAfterQuickRepress},
      {S::Idle, true, S::Idle},
      {S::FirstTapDown, true, S::Idle},
      {S::FirstTapUp, true, S::Idle},
      {S::SecondTapDown, true, S::Idle},
      {S::Latched, false, S::Latched},
      {S::BlockedUntilNeutral, false, S::BlockedUntilNeutral},
      {S::Requested, false, S::Requested},
  };
  for (const auto& row : rows) {
    const int n = static_cast<int>(row.from);
    Fixture f(option_space());
    f.feed(key(E, true, 0, T0));
    f.d.state = row.from;
    f.d.press_time = T0;
    f.d.mark = T0;
    EXPECT_EQ(claim_for_request(f.d), row.claimed) << n;
    if (row.claimed) {
      EXPECT_EQ(f.d.state, S::Requested) << n;
      EXPECT_TRUE(f.d.held_keys.empty()) << n;
      EXPECT_TRUE(f.d.key_down_times.empty()) << n;
      EXPECT_FALSE(f.d.press_time) << n;
    } else {
      EXPECT_EQ(f.d.state, row.from) << n;
      EXPECT_EQ(f.d.held_keys.size(), 1u) << n;
    }

    Fixture g(option_space());
    g.d.state = row.from;
    g.d.press_time = T0;
    g.d.mark = T0;
    forget_pending_press(g.d);
    EXPECT_EQ(g.d.state, row.after_forget) << n;
    const bool held = row.from == S::Held || row.from == S::HeldAfterQuickRepress;
    EXPECT_EQ(g.d.press_time.has_value(), held) << n;
    EXPECT_EQ(records(g.d), held || row.from == S::Latched || row.from == S::Requested) << n;
  }
}

TEST(ShortcutDetector, ARequestedRecordingStopsOnThePressOnly) {
  Fixture f(option_space());
  ASSERT_TRUE(claim_for_request(f.d));
  EXPECT_TRUE(records(f.d));
  // Typing while the request records is no concern of the detector.
  EXPECT_EQ(f.feed(key(E, true, 0, T0 + 10 * ms)), A::None);
  EXPECT_EQ(f.feed(key(E, false, 0, T0 + 20 * ms)), A::None);
  EXPECT_EQ(f.d.state, S::Requested);
  EXPECT_EQ(f.feed(key(SPACE, true, LOPT, T0 + 500 * ms)), A::Stop);
  EXPECT_FALSE(records(f.d));
  // A reset of the tap cancels it like a latched recording.
  Fixture g(right_option());
  ASSERT_TRUE(claim_for_request(g.d));
  EXPECT_EQ(g.feed({TapKind::taps_reset, false, 0, 0, 0, 0, 0, 0, 0}), A::Cancel);
  Fixture h(right_option());
  ASSERT_TRUE(claim_for_request(h.d));
  EXPECT_EQ(reset_key_tracker(h.d), A::Cancel);
  EXPECT_TRUE(is_idle(h.d));
}

TEST(ShortcutDetector, ActionCodes) {
  const std::pair<A, int> rows[] = {
      {A::DiscardKey, 0},     {A::DiscardHidKey, 1},  {A::DiscardMouse, 2},    {A::DiscardExtraModifier, 3},
      {A::Start, 4},          {A::Stop, 5},           {A::Cancel, 7},          {A::ExtraChord, 7},
      {A::SlotOnePressed, 9}, {A::SlotTwoPressed, 10}, {A::None, 255},
  };
  for (auto [action, code] : rows) EXPECT_EQ(action_code(action), code) << static_cast<int>(action);
}

TEST(ShortcutDetector, ResyncWithANeutralKeyboard) {
  base::log::Capture log("debug");
  Fixture f(right_option());
  f.feed(key(A_KEY, true, 0, T0));  // its release never arrives
  f.feed(mods(LSHIFT, T0 + 10 * ms));
  f.d.state = S::BlockedUntilNeutral;
  f.keys->down = {A_KEY};
  for (int i = 0; i < 5; ++i) {
    f.keys->clock = T0 + i * 250 * ms;
    recover_stale_keys(f.d);  // still down for real: nothing to mend, however long
  }
  EXPECT_EQ(f.d.held_keys.size(), 1u);
  EXPECT_FALSE(f.d.keyboard_neutral);
  f.keys->down.clear();
  f.keys->flags = LSHIFT;
  recover_stale_keys(f.d);  // a modifier is still down
  EXPECT_FALSE(f.d.keyboard_neutral);
  f.keys->flags = 0;
  f.keys->clock = T0 + 2000 * ms;
  recover_stale_keys(f.d);  // the first neutral check only marks the time
  EXPECT_EQ(f.d.held_keys.size(), 1u);
  EXPECT_TRUE(f.d.keyboard_neutral);
  f.keys->clock = T0 + 2099 * ms;
  recover_stale_keys(f.d);
  EXPECT_EQ(f.d.held_keys.size(), 1u);
  f.keys->clock = T0 + 2100 * ms;
  recover_stale_keys(f.d);
  EXPECT_TRUE(f.d.held_keys.empty());
  EXPECT_EQ(f.d.state, S::Idle);
  EXPECT_TRUE(f.d.neutral_seen);
  EXPECT_EQ(f.d.neutral_time, T0 + 2100 * ms);
  const auto traced = log.find("resynchronized stale input tracking after neutral keyboard");
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0].level, base::log::Level::debug);
  ASSERT_EQ(traced[0].fields.size(), 3u);
  EXPECT_EQ(traced[0].fields[0].value, "1");
  EXPECT_EQ(traced[0].fields[1].value, "0");
  // The next press starts at once, without waiting for a neutral event from the tap.
  EXPECT_EQ(f.feed(mods(ROPT, T0 + 2200 * ms)), A::Start);
}

TEST(ShortcutDetector, RecoveryKeepsALatchedRecordingAndMindsFnOnlyForAnFnShortcut) {
  struct Case {
    const char* name;
    bool shortcut_uses_fn;
    bool fn_held;
    bool recovers;
  } cases[] = {
      {"fn held, shortcut without fn", false, true, true},
      {"fn held, shortcut with fn", true, true, false},
  };
  for (const auto& c : cases) {
    Fixture f(right_option());
    f.d.chord.fn = c.shortcut_uses_fn;
    f.feed(key(A_KEY, true, 0, T0));
    f.d.state = S::Latched;
    f.keys->flags = c.fn_held ? flag::fn : 0;
    recover_stale_keys(f.d);
    f.keys->clock = T0 + 200 * ms;
    recover_stale_keys(f.d);
    EXPECT_EQ(f.d.held_keys.empty(), c.recovers) << c.name;
    EXPECT_EQ(f.d.state, S::Latched) << c.name << ": a latched recording keeps its state";
  }
}

// The published shortcuts and options, put back to the defaults afterwards.
class ApplyShortcutSettings : public ::testing::Test {
 protected:
  support::UiLanguageGuard language_;  // first: put back after the settings are
  std::shared_ptr<FakeKeys> keys = std::make_shared<FakeKeys>();
  ShortcutSnapshot shortcuts{};

  void publish(bool lock, bool toggle = false) {
    app_settings::AppSettings settings;
    settings.double_tap_lock = lock;
    settings.shortcut_mode = toggle ? app_settings::ShortcutMode::toggle : app_settings::ShortcutMode::hold;
    app_settings::apply(settings);
    publish_shortcuts(shortcuts);
  }
  void TearDown() override {
    app_settings::apply(app_settings::AppSettings{});
    publish_shortcuts(ShortcutSnapshot{});
  }
};

TEST_F(ApplyShortcutSettings, AChangedChordWaitsForTheRecordingToEnd) {
  shortcuts[0] = option_space();
  publish(false);
  ShortcutDetector primary = new_detector(option_space(), T0, false, keys);
  std::optional<ShortcutDetector> second;
  EXPECT_EQ(handle_event(primary, key(SPACE, true, LOPT, T0), T0), A::Start);

  shortcuts[0] = right_option();
  publish(false);
  EXPECT_FALSE(apply_shortcut_settings(primary, second, T0 + 10 * ms, keys));
  EXPECT_EQ(primary.chord, option_space());
  EXPECT_EQ(primary.state, S::Held);
  EXPECT_EQ(handle_event(primary, key(SPACE, false, LOPT, T0 + 400 * ms), T0 + 400 * ms), A::Stop);

  EXPECT_FALSE(apply_shortcut_settings(primary, second, T0 + 500 * ms, keys));
  EXPECT_EQ(primary.chord, right_option());
  EXPECT_FALSE(second);
  handle_event(primary, mods(0, T0 + 600 * ms), T0 + 600 * ms);
  EXPECT_EQ(handle_event(primary, mods(ROPT, T0 + 700 * ms), T0 + 700 * ms), A::Start);
}

TEST_F(ApplyShortcutSettings, TheSecondShortcutComesAndGoes) {
  publish(true);
  ShortcutDetector primary = new_detector(shortcuts[0], T0, true, keys);
  std::optional<ShortcutDetector> second;
  shortcuts[5] = right_option();
  publish(true);
  // Held while the controller applies it: the second detector starts recording at once.
  keys->flags = ROPT;
  EXPECT_FALSE(apply_shortcut_settings(primary, second, T0, keys));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->state, S::Held);
  EXPECT_TRUE(second->double_tap_lock);

  // A busy second detector keeps its chord; removing it while it records reports it.
  shortcuts[5] = option_space();
  publish(true);
  EXPECT_FALSE(apply_shortcut_settings(primary, second, T0 + 10 * ms, keys));
  EXPECT_EQ(second->chord, right_option());
  shortcuts[5] = ChordMatcher{};
  publish(true);
  EXPECT_TRUE(apply_shortcut_settings(primary, second, T0 + 20 * ms, keys));
  EXPECT_FALSE(second);

  // An idle one removed is no recording to end.
  keys->flags = 0;
  shortcuts[5] = option_space();
  publish(true);
  apply_shortcut_settings(primary, second, T0 + 30 * ms, keys);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->state, S::Idle);
  shortcuts[5] = ChordMatcher{};
  publish(true);
  EXPECT_FALSE(apply_shortcut_settings(primary, second, T0 + 40 * ms, keys));
}

TEST_F(ApplyShortcutSettings, TurningTheLockOff) {
  shortcuts[0] = option_space();
  ChordMatcher escape;
  escape.kind = 1;
  escape.key = 53;
  shortcuts[6] = escape;
  struct Row {
    S from;
    S to;
  } rows[] = {
      {S::FirstTapUp, S::Idle},    {S::FirstTapDown, S::Idle}, {S::SecondTapDown, S::Idle},
      {S::Latched, S::Held},       {S::HeldAfterQuickRepress, S::Held}, {S::Held, S::Held},
      {S::Requested, S::Requested}, {S::BlockedUntilNeutral, S::BlockedUntilNeutral},
  };
  for (const auto& row : rows) {
    publish(false, true);
    ShortcutDetector primary = new_detector(option_space(), T0, true, keys);
    primary.double_tap_only = true;
    primary.state = row.from;
    primary.mark = T0;
    std::optional<ShortcutDetector> second;
    apply_shortcut_settings(primary, second, T0 + 10 * ms, keys);
    EXPECT_EQ(primary.state, row.to) << static_cast<int>(row.from);
    EXPECT_FALSE(primary.double_tap_lock);
    EXPECT_FALSE(primary.double_tap_only);
    EXPECT_TRUE(primary.toggle_mode);
    EXPECT_EQ(primary.extra_chord, escape);
    if (row.to == S::Idle) {
      EXPECT_FALSE(primary.mark) << static_cast<int>(row.from);
    }
  }
}

}  // namespace
}  // namespace tavrin::suppression::hotkey
