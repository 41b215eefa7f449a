// The stale-key recovery against a real X server: a key held with xdotool is never forgotten,
// and once it is released the detector forgets it 100 ms after it first saw the keyboard neutral.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "platform/x11_input_state.hpp"
#include "platform/x11_tap.hpp"
#include "suppression/hotkey.hpp"
#include "support/xvfb.hpp"

namespace tavrin::suppression::hotkey {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kA = 0;  // the key that types "a"

bool a_down() {
  auto state = platform::x11::input_state();
  return state && std::find(state->keys_down.begin(), state->keys_down.end(), kA) != state->keys_down.end();
}

// The tap's raw key events carry the keyboard's own modifier state: a chord pressed all at once
// (Alt+Shift+S) leaves nothing held for the keys after it, and a key typed with Control held has
// Control.
TEST(TapOnX11, KeyEventsCarryTheKeyboardsModifierState) {
  if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  x11test::Xvfb xvfb;
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.why();
  auto tap = platform::x11::InputTap::open();
  ASSERT_TRUE(tap) << tap.error().message();
  std::mutex lock;
  std::vector<platform::x11::InputEvent> keys;
  std::thread loop([&] {
    (*tap)->run(
        [&](const platform::x11::InputEvent& e) {
          if (e.kind == platform::x11::InputEvent::Kind::key && e.down) {
            std::lock_guard guard(lock);
            keys.push_back(e);
          }
          return false;
        },
        [] {}, std::chrono::milliseconds(1000));
  });
  constexpr std::uint16_t kC = 8, kS = 1, kX = 7;
  const auto pressed = [&](std::uint16_t code) {
    std::lock_guard guard(lock);
    for (const auto& e : keys)
      if (e.virtual_key == code) return std::optional(e.modifier_flags);
    return std::optional<std::uint32_t>();
  };
  ASSERT_EQ(x11test::run({"xdotool", "key", "alt+shift+s"}), 0);
  ASSERT_TRUE(x11test::eventually([&] { return pressed(kS).has_value(); }, 30s));
  EXPECT_EQ(*pressed(kS), 0x80000U | 0x20000U);
  ASSERT_EQ(x11test::run({"xdotool", "keydown", "ctrl", "key", "c", "keyup", "ctrl", "key", "x"}), 0);
  ASSERT_TRUE(x11test::eventually([&] { return pressed(kX).has_value(); }, 30s));
  EXPECT_EQ(*pressed(kC), 0x40000U);
  EXPECT_EQ(*pressed(kX), 0U);
  (*tap)->stop();
  loop.join();
}

// A grabbed chord whose press is swallowed holds the keyboard for the tap until its key is let go,
// and meanwhile the server sends no raw events: the modifiers of a quick tap, let go before the
// key (as xdotool and a fast hand do), are still released once each, so that a chord that acts
// on its release (the capture shortcut) sees them go.
TEST(TapOnX11, AQuickTapOfASwallowedChordReleasesItsModifiersOnce) {
  if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  x11test::Xvfb xvfb;
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.why();
  auto tap = platform::x11::InputTap::open();
  ASSERT_TRUE(tap) << tap.error().message();
  constexpr std::uint16_t kS = 1, kShift = 56, kOption = 58;
  (void)(*tap)->set_grabs({{false, kS, 0, flag::option | flag::shift}});
  std::mutex lock;
  std::vector<std::uint16_t> released;
  std::thread loop([&] {
    (*tap)->run(
        [&](const platform::x11::InputEvent& e) {
          if (e.kind == platform::x11::InputEvent::Kind::grabbed_key) return true;
          if (e.kind == platform::x11::InputEvent::Kind::key && !e.down) {
            std::lock_guard guard(lock);
            released.push_back(e.virtual_key);
          }
          return false;
        },
        [] {}, std::chrono::milliseconds(1000));
  });
  const auto count = [&](std::uint16_t code) {
    std::lock_guard guard(lock);
    return std::ranges::count(released, code);
  };
  EXPECT_EQ(x11test::run({"xdotool", "key", "alt+shift+s"}), 0);
  EXPECT_TRUE(x11test::eventually([&] { return count(kS) > 0 && count(kShift) > 0 && count(kOption) > 0; }, 30s))
      << count(kS) << " " << count(kShift) << " " << count(kOption);
  // A key typed after it is seen as usual, and nothing of the tap is released twice.
  EXPECT_EQ(x11test::run({"xdotool", "key", "x"}), 0);
  EXPECT_TRUE(x11test::eventually([&] { return count(7) > 0; }, 30s));
  EXPECT_EQ(count(kS), 1);
  EXPECT_EQ(count(kShift), 1);
  EXPECT_EQ(count(kOption), 1);
  (*tap)->stop();
  loop.join();
}

TEST(StaleKeysOnX11, AHeldKeyStaysAndAReleasedOneIsForgottenAfterTheNeutralHold) {
  if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  x11test::Xvfb xvfb;
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.why();
  base::log::Capture log("debug");
  ChordMatcher right_option;
  right_option.kind = 0;
  right_option.option = side::right;
  auto keys = platform_keys();
  ShortcutDetector d = new_detector(right_option, keys->now(), false, keys);
  // The tap saw "a" go down; its release will be missed.
  track_key_event(d, TapEvent{TapKind::key, true, kA, 0, 0, 0, 0, 0, keys->now()}, keys->now());
  ASSERT_EQ(d.held_keys.size(), 1u);

  ASSERT_EQ(x11test::run({"xdotool", "keydown", "a"}), 0);
  ASSERT_TRUE(x11test::eventually(a_down, 30s));
  const auto until = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < until) {
    recover_stale_keys(d);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(d.held_keys.size(), 1u) << "a key still held is never forgotten";
  EXPECT_FALSE(d.keyboard_neutral);

  ASSERT_EQ(x11test::run({"xdotool", "keyup", "a"}), 0);
  ASSERT_TRUE(x11test::eventually([] { return !a_down(); }, 30s));
  recover_stale_keys(d);
  EXPECT_EQ(d.held_keys.size(), 1u) << "the first neutral check only marks the time";
  EXPECT_TRUE(d.keyboard_neutral);
  std::this_thread::sleep_for(150ms);
  recover_stale_keys(d);
  EXPECT_TRUE(d.held_keys.empty());
  EXPECT_EQ(d.state, DetectorState::Idle);
  EXPECT_EQ(log.find("resynchronized stale input tracking after neutral keyboard").size(), 1u);
}

}  // namespace
}  // namespace tavrin::suppression::hotkey
