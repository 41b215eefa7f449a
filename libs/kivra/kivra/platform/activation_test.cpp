#include "kivra/platform/activation.hpp"

#include <gtest/gtest.h>

namespace kivra::platform {
namespace {

TEST(Activation, TheFirstFocusAfterNoneHadItActivatesTheAppOnce) {
  int activations = 0;
  set_activation_handler([&] { ++activations; });
  note_window_focus(1, true);
  EXPECT_EQ(activations, 1);
  note_window_focus(1, true);
  note_window_focus(2, true);  // a second window of the app, while the first still has the focus
  note_window_focus(1, false);
  EXPECT_EQ(activations, 1) << "the app stayed active";
  note_window_focus(2, false);
  note_window_focus(2, false);  // the window hid, and then its focus-out came
  note_window_focus(1, true);
  EXPECT_EQ(activations, 2) << "active again after none of its windows had the focus";
  note_window_focus(1, false);
  set_activation_handler(nullptr);
}

}  // namespace
}  // namespace kivra::platform
