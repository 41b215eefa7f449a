#pragma once
// A suite fixture for windows drawn on the GPU: an X server of the suite's own (Xvfb, 24-bit, no
// window manager, no compositing manager), the window library's video started on it, an Xlib
// connection that reads back what the server shows, and Vulkan (lavapipe), for the length of the
// suite. A test without Vulkan skips, and fails instead under KIVRA_REQUIRE_VULKAN=1 (CI). (SDL and
// Xlib stay out of this header, as out of every header of Kivra's: the fixture's body is in its
// .cpp; `display` is the Xlib connection, a `Display*` where Xlib is included.)

#include <gtest/gtest.h>

#include <string>

#include "support/xvfb.hpp"

struct _XDisplay;

namespace x11test {

class GpuOnXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static inline Xvfb* server = nullptr;
  static inline bool video = false;
  static inline bool vulkan = false;
  static inline std::string vulkan_why;
  static inline _XDisplay* display = nullptr;
};

}  // namespace x11test
