// The stale-key recovery against a real X server: a key held with xdotool is never forgotten,
// and once it is released the detector forgets it 100 ms after it first saw the keyboard neutral.

#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "platform/x11_input_state.hpp"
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
