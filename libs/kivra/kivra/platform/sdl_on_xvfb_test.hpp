#pragma once
// A test fixture for the platform layer's X11 side: an X server of the test's own (Xvfb, no
// window manager) with SDL's video started on it for the length of the test.

#include <gtest/gtest.h>
#include <SDL.h>

#include "support/xvfb.hpp"

namespace x11test {

class SdlOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    started_ = true;
  }
  void TearDown() override {
    if (started_) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }
  x11test::Xvfb server_;
  bool started_ = false;
};

}  // namespace x11test
