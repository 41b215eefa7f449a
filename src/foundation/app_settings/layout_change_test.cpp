#include "app_settings/layout_change.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "keyboard/fake_layout.hpp"

namespace tavrin::app_settings {
namespace {

using keyboard::FakeSource;

std::atomic<int> g_rebuilds{0};
void count_rebuild() { g_rebuilds.fetch_add(1); }
const bool counts_rebuilds = (add_bindings_listener(count_rebuild), true);

// US QWERTY types "v" at 9; Dvorak types it where QWERTY has ".", 47.
std::shared_ptr<FakeSource> qwerty() { return FakeSource::of({{U'v', 9}, {U'k', 40}}); }
std::shared_ptr<FakeSource> dvorak() { return FakeSource::of({{U'v', 47}, {U'k', 9}}); }

// A keyboard typing QWERTY, with an empty layout cache, for the life of the object.
std::shared_ptr<keyboard::FakeKeyboard> on_qwerty() {
  auto keyboard = std::make_shared<keyboard::FakeKeyboard>();
  keyboard->current = qwerty();
  return keyboard;
}

class FollowingTheLayout : public ::testing::Test {
 protected:
  FollowingTheLayout() { g_rebuilds.store(0); }
  base::ManualClock clock_;
  base::log::Capture log_;
};

TEST_F(FollowingTheLayout, ANewLayoutIsReadASecondAfterTheNoticeAndRebuildsOnce) {
  keyboard::ScopedKeyboard keyboard(on_qwerty());
  note_input_source_changed();  // before the follower: no change
  LayoutFollower follower(clock_);
  EXPECT_FALSE(follower.turn());
  EXPECT_FALSE(follower.due()) << "a follower without a notice waits for one";
  // A loop that sleeps until then hangs a bell: the notice rings it, and the turn is due at once.
  auto bell = std::make_shared<base::Doorbell>();
  hang_change_bell(bell);
  keyboard->current = dvorak();
  note_input_source_changed();
  EXPECT_TRUE(bell->wait_until(clock_.now(), clock_));
  EXPECT_EQ(follower.due(), clock_.now());
  EXPECT_FALSE(follower.turn());
  EXPECT_EQ(follower.due(), clock_.now() + LayoutFollower::kDelay) << "then at the timer's end";
  clock_.advance(std::chrono::milliseconds(600));
  note_input_source_changed();  // a burst of notices is one read
  EXPECT_FALSE(follower.turn());
  clock_.advance(std::chrono::milliseconds(399));
  EXPECT_FALSE(follower.turn()) << "the timer runs from the first notice";
  EXPECT_EQ(g_rebuilds.load(), 0);
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(follower.turn());
  EXPECT_FALSE(follower.due());
  EXPECT_EQ(g_rebuilds.load(), 1);
  EXPECT_EQ(hotkeys::meetings_hotkey().key->code, 47) << "the meeting shortcut types v on the new layout";
  clock_.advance(std::chrono::seconds(5));
  EXPECT_FALSE(follower.turn());
  const auto lines = log_.find("keyboard layout changed");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].target, "tavrin::macos_kivra");
  EXPECT_EQ(lines[0].level, base::log::Level::info);
}

TEST_F(FollowingTheLayout, WhatTheReadFindsDecides) {
  struct Case {
    const char* name;
    std::shared_ptr<FakeSource> after;  // null: no input source to read
    bool rebuilt;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"another layout", dvorak(), true, 0},
      {"the same layout", qwerty(), false, 0},
      {"no layout to read", nullptr, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyboard::ScopedKeyboard keyboard(on_qwerty());
    base::log::Capture log;
    g_rebuilds.store(0);
    LayoutFollower follower(clock_);
    keyboard->current = c.after;
    note_input_source_changed();
    EXPECT_FALSE(follower.turn());
    clock_.advance(LayoutFollower::kDelay);
    EXPECT_EQ(follower.turn(), c.rebuilt);
    EXPECT_EQ(g_rebuilds.load(), c.rebuilt ? 1 : 0);
    EXPECT_EQ(log.find("keyboard layout changed").size(), c.rebuilt ? 1U : 0U);
    const auto warnings = log.find("could not read the new keyboard layout");
    ASSERT_EQ(warnings.size(), c.warnings);
    if (!warnings.empty()) {
      EXPECT_EQ(warnings[0].target, "tavrin::macos_kivra");
      EXPECT_EQ(warnings[0].field("error"), "no keyboard layout input source is available");
    }
  }
}

}  // namespace
}  // namespace tavrin::app_settings
