#include "macos_kivra/launch.hpp"

#include <gtest/gtest.h>

namespace tavrin::macos_kivra {
namespace {

TEST(LaunchCallbacks, ALoginItemLaunchShowsNoWindowUntilTheSecondActivation) {
  int shown = 0;
  const std::function<void()> show = [&] { ++shown; };
  LAUNCHED_AS_LOGIN_ITEM = false;
  did_finish_launching(LaunchEvent{OPEN_APPLICATION_EVENT, LOGIN_ITEM_LAUNCH}, show);
  EXPECT_EQ(shown, 0);
  did_become_active(Activation{}, show);
  EXPECT_EQ(shown, 0);
  did_become_active(Activation{}, show);
  EXPECT_EQ(shown, 1);
  // An activation with a key window, an accessory app or the shell's flag shows nothing.
  did_become_active(Activation{true, true, false}, show);
  did_become_active(Activation{false, false, false}, show);
  did_become_active(Activation{true, false, true}, show);
  EXPECT_EQ(shown, 1);
  // Any other launch shows the app, once the shell's handle exists.
  did_finish_launching(std::nullopt, show);
  did_finish_launching(LaunchEvent{OPEN_APPLICATION_EVENT, std::nullopt}, show);
  did_finish_launching(LaunchEvent{OPEN_APPLICATION_EVENT, LOGIN_ITEM_LAUNCH + 1}, nullptr);
  EXPECT_EQ(shown, 3);
  EXPECT_FALSE(LAUNCHED_AS_LOGIN_ITEM);
}

}  // namespace
}  // namespace tavrin::macos_kivra
