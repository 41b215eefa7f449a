#include "suppression/tap.hpp"

#include <gtest/gtest.h>

#include "suppression/hotkey.hpp"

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
