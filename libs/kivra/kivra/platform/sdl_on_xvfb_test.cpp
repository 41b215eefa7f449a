#include "kivra/platform/sdl_on_xvfb_test.hpp"

#include <SDL.h>

namespace x11test {

void SdlOnXvfb::SetUp() {
  if (!server_.ok()) GTEST_SKIP() << server_.why();
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  started_ = true;
}

void SdlOnXvfb::TearDown() {
  if (started_) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

}  // namespace x11test
