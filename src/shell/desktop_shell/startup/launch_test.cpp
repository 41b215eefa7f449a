#include "desktop_shell/startup/launch.hpp"

#include <gtest/gtest.h>

namespace tavrin::desktop_shell::inline startup {
namespace {

TEST(LaunchCallbacks, ALoginItemLaunchShowsNoWindowUntilTheSecondActivation) {
  int shown = 0;
  const std::function<void()> show = [&] { ++shown; };
  LaunchMemory memory;
  did_finish_launching(memory, LaunchEvent{OPEN_APPLICATION_EVENT, LOGIN_ITEM_LAUNCH}, show);
  EXPECT_EQ(shown, 0);
  did_become_active(memory, Activation{}, show);
  EXPECT_EQ(shown, 0);
  did_become_active(memory, Activation{}, show);
  EXPECT_EQ(shown, 1);
  // An activation with a key window, an accessory app or the shell's flag shows nothing.
  did_become_active(memory, Activation{true, true, false}, show);
  did_become_active(memory, Activation{false, false, false}, show);
  did_become_active(memory, Activation{true, false, true}, show);
  EXPECT_EQ(shown, 1);
  // Any other launch shows the app, once the shell's handle exists.
  did_finish_launching(memory, std::nullopt, show);
  did_finish_launching(memory, LaunchEvent{OPEN_APPLICATION_EVENT, std::nullopt}, show);
  did_finish_launching(memory, LaunchEvent{OPEN_APPLICATION_EVENT, LOGIN_ITEM_LAUNCH + 1}, nullptr);
  EXPECT_EQ(shown, 3);
  EXPECT_FALSE(memory.launched_as_login_item);
}

}  // namespace
}  // namespace tavrin::desktop_shell::startup
