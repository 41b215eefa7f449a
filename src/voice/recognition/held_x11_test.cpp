// The held-key probe against a real X server: keys and buttons held with xdotool read as held,
// a key this process posted does not.

#include "recognition/held.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "keyboard/keyboard.hpp"
#include "suppression/event.hpp"
#include "support/xvfb.hpp"

namespace tavrin::recognition {
namespace {

using namespace std::chrono_literals;
using suppression::MOUSE_CODE;

constexpr std::uint16_t kA = 0;  // the key that types "a"

// A shortcut's key or button held by hand reads as held; one this process holds through XTest
// does not, and a number past the 32 mouse buttons is no button.
TEST(HeldKeysOnX11, HandHeldKeysAndButtonsAreHeldAndTavrinsOwnAreNot) {
  if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  x11test::Xvfb xvfb;
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.why();
  keyboard::install_keyboard_for_tests(nullptr);
  ASSERT_EQ(x11test::run({"xdotool", "mousedown", "1"}), 0);
  EXPECT_TRUE(x11test::eventually([] { return key_is_held(MOUSE_CODE); }, 30s)) << "0x8000 is the primary button";
  EXPECT_FALSE(key_is_held(MOUSE_CODE | 2));
  EXPECT_FALSE(key_is_held(MOUSE_CODE | 32)) << "no button 32: not button 0 again";
  ASSERT_EQ(x11test::run({"xdotool", "mouseup", "1"}), 0);
  EXPECT_TRUE(x11test::eventually([] { return !key_is_held(MOUSE_CODE); }, 30s));

  ASSERT_EQ(x11test::run({"xdotool", "keydown", "a"}), 0);
  EXPECT_TRUE(x11test::eventually([] { return key_is_held(kA); }, 30s));
  ASSERT_EQ(x11test::run({"xdotool", "keyup", "a"}), 0);
  EXPECT_TRUE(x11test::eventually([] { return !key_is_held(kA); }, 30s));

  const keyboard::KeyEvent down{keyboard::KeyEvent::Type::key_down, true, kA};
  ASSERT_TRUE(keyboard::platform_keyboard()->post(std::span(&down, 1), 0ms).has_value());
  std::this_thread::sleep_for(200ms);  // the press is in the server's keymap by then
  EXPECT_FALSE(key_is_held(kA)) << "Tavrin's own key is not held by the user";
  const keyboard::KeyEvent up{keyboard::KeyEvent::Type::key_up, false, kA};
  ASSERT_TRUE(keyboard::platform_keyboard()->post(std::span(&up, 1), 0ms).has_value());
}

}  // namespace
}  // namespace tavrin::recognition
