#pragma once
// A test fixture for the platform layer's X11 side: an X server of the test's own (Xvfb, no
// window manager) with SDL's video started on it for the length of the test. (SDL stays out of
// this header, as out of every header of Kivra's: the fixture's body is in its .cpp.)

#include <gtest/gtest.h>

#include "support/xvfb.hpp"

namespace x11test {

class SdlOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  x11test::Xvfb server_;
  bool started_ = false;
};

}  // namespace x11test
