#include "kivra/window/gpu_on_xvfb_test.hpp"

#include <cstdlib>
#include <expected>
#include <string_view>

#include "kivra/gpu/vk/device.hpp"
#include "kivra/window/sdl_events.hpp"

#include <X11/Xlib.h>

namespace x11test {

void GpuOnXvfb::SetUpTestSuite() {
  server = new Xvfb();
  if (!server->ok()) return;
  video = kivra::window::start_video().has_value();
  display = XOpenDisplay(server->display().c_str());
  // Kept for the process, as a window host keeps its own: closing an instance unloads the driver,
  // whose own allocations would then show as leaks of an unknown module.
  using Opened = std::expected<kivra::gpu::vk::Instance, kivra::gpu::vk::InstanceError>;
  static auto* kept = new Opened(kivra::gpu::vk::Instance::open());
  vulkan = kept->has_value();
  if (!vulkan) vulkan_why = kept->error().message();
}

void GpuOnXvfb::TearDownTestSuite() {
  if (display != nullptr) XCloseDisplay(display);
  display = nullptr;
  if (video) kivra::window::end_video();
  video = false;
  delete server;
  server = nullptr;
}

void GpuOnXvfb::SetUp() {
  ASSERT_TRUE(server->ok()) << server->why();
  ASSERT_TRUE(video);
  ASSERT_NE(display, nullptr);
  if (!vulkan) {
    const char* require = std::getenv("KIVRA_REQUIRE_VULKAN");
    if (require != nullptr && std::string_view(require) == "1") FAIL() << vulkan_why;
    GTEST_SKIP() << vulkan_why;
  }
}

}  // namespace x11test

#include "kivra/testing/no_xlib_macros.hpp"
