#include "suppression/tap.hpp"

#include <gtest/gtest.h>

#include "suppression/hotkey.hpp"
#include "suppression/modifier_keys.hpp"

namespace tavrin::suppression::tap {
namespace {

using hotkey::ChordMatcher;
constexpr std::uint64_t LOPT = flag::left_option | flag::option;
constexpr std::uint64_t LSHIFT = flag::left_shift | flag::shift;

hotkey::ShortcutSnapshot snapshot_with_option_space() {
  hotkey::ShortcutSnapshot s;
  s[0].kind = 1;
  s[0].key = 49;
  s[0].option = hotkey::side::either;
  s[6].kind = 1;  // cancel: Escape alone, only while the extra slot is on
  s[6].key = 53;
  return s;
}

TapEvent key(std::uint16_t code, bool down, std::uint64_t flags) {
  return {TapKind::key, down, code, flags, 0, 0, 0, 0, 1};
}

TEST(SwallowDecision, ExactPressesAreSwallowedWithTheirRepeatsAndRelease) {
  SwallowTable table;
  const auto s = snapshot_with_option_space();
  struct Row {
    const char* name;
    TapEvent event;
    bool forwarded, escape, extra;
    bool want;
  } rows[] = {
      {"exact press", key(49, true, LOPT), true, false, false, true},
      {"its repeat", key(49, true, LOPT), true, false, false, true},
      {"its release after Shift joined", key(49, false, LOPT | LSHIFT), true, false, false, true},
      {"with Shift the press passes", key(49, true, LOPT | LSHIFT), true, false, false, false},
      {"and the stored pass holds for its repeat", key(49, true, LOPT), true, false, false, false},
      {"and its release", key(49, false, LOPT), true, false, false, false},
      {"a release never seen pressed", key(12, false, 0), true, false, false, false},
      {"not forwarded", key(49, true, LOPT), false, false, false, false},
      {"release of that", key(49, false, LOPT), true, false, false, false},
      {"Escape while the controller swallows it", key(53, true, 0), true, true, false, true},
      {"Escape release", key(53, false, 0), true, false, false, true},
      {"Escape as the cancel slot, off", key(53, true, 0), true, false, false, false},
      {"release", key(53, false, 0), true, false, false, false},
      {"Escape as the cancel slot, on", key(53, true, 0), true, false, true, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(swallow_decision(table, row.event, row.forwarded, s, row.escape, row.extra), row.want) << row.name;
  }
  EXPECT_FALSE(swallow_decision(table, {TapKind::modifiers, false, 0, LOPT, 0, 0, 0, 0, 1}, true, s, true, true));
}

TEST(SwallowDecision, MouseShortcutSlots) {
  hotkey::ShortcutSnapshot s;
  EXPECT_FALSE(has_mouse_shortcut(s));
  s[3].kind = 1;  // capture: not one of the slots that route mouse buttons
  s[3].key = MOUSE_CODE | 3;
  EXPECT_FALSE(has_mouse_shortcut(s));
  s[5].kind = 1;
  s[5].key = MOUSE_CODE | 4;
  EXPECT_TRUE(has_mouse_shortcut(s));
}

TEST(TapForwarding, PendingQueueFollowsTheConsumer) {
  auto [sender, receiver] = base::unbounded_channel<TapEvent>();
  PendingQueue pending;
  TapControls controls;
  EXPECT_TRUE(forward_event(sender, pending, controls, key(1, true, 0)));
  EXPECT_TRUE(forward_event(sender, pending, controls, {TapKind::key, true, 2, 0, 0, 0, 0, 0, 7}));
  EXPECT_EQ(oldest_pending(pending), 1u);
  auto first = receiver.recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->seq, 1u);
  take_pending(pending, 2);  // not the front: nothing happens
  EXPECT_EQ(oldest_pending(pending), 1u);
  take_pending(pending, 1);
  EXPECT_EQ(oldest_pending(pending), 7u);
  bool stopped = false;
  controls.stop = [&] { stopped = true; };
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(forward_event(sender, pending, controls, key(3, true, 0)));
  EXPECT_TRUE(stopped);
  std::lock_guard lock(pending.mutex);
  EXPECT_EQ(pending.entries.size(), 1u);  // the failed one was taken back
}

}  // namespace
}  // namespace tavrin::suppression::tap

// A capture event's modifiers come from the keyboard's own state, with the event's own modifier
// key applied: Alt+Shift+S pressed at once and released leaves nothing held, whatever the order of
// the releases, and the chord after it (Control+C) carries Control alone.
TEST(CaptureFlags, TheKeyboardsStateAtEachEventWithItsOwnModifierKey) {
  using namespace tavrin::suppression;
  constexpr std::uint16_t left_option = 58, left_shift = 56, left_control = 59, key_s = 1, key_c = 8;
  struct Case {
    std::uint64_t keyboard;  // the state the server had reached when the event came
    std::optional<std::uint16_t> key;
    bool down;
    std::uint64_t flags;
  };
  const Case cases[] = {
      {0, left_option, true, flag::option},                          // the state shows Alt only after
      {flag::option, left_shift, true, flag::option | flag::shift},
      {flag::option | flag::shift, key_s, true, flag::option | flag::shift},
      {flag::option | flag::shift, left_option, false, flag::shift},  // released out of order
      {flag::shift, left_shift, false, 0},
      {0, std::nullopt, false, 0},                                     // a move after the chord
      {flag::control, key_c, true, flag::control},
      // Device bits of the state are not the capture's.
      {flag::control | flag::left_control, left_control, false, 0},
      {flag::command | 0x100, std::nullopt, false, flag::command},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flags_at_event(c.keyboard, c.key, c.down), c.flags)
        << c.keyboard << " key " << c.key.value_or(0xFFFF) << " down " << c.down;
  }
}
