// Swapchains on plain Xlib windows under an Xvfb server of the test's own (24-bit).

#include "kivra/gpu/vk/surface.hpp"
#include "kivra/gpu/process_state.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kivra/gpu/testing/vulkan_fixture.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/gpu/vk/state.hpp"
#include "support/xvfb.hpp"

// After our headers: Xlib's macros would clash with their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Bool
#undef Status
#undef None

namespace kivra::gpu::vk {
namespace {

class Surfaces : public testing::GpuTest {
 protected:
  void SetUp() override {
    testing::GpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    xvfb = std::make_unique<x11test::Xvfb>();
    ASSERT_TRUE(xvfb->ok()) << xvfb->why();
    display = XOpenDisplay(xvfb->display().c_str());
    ASSERT_NE(display, nullptr);
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0, 0, 0);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent event;;) {
      XNextEvent(display, &event);
      if (event.type == MapNotify) break;
    }
  }
  void TearDown() override {
    surface.reset();
    testing::GpuTest::TearDown();
    testing::keep_connection(std::exchange(display, nullptr));
    xvfb.reset();
  }

  SurfaceConfiguration config(PresentMode mode) {
    SurfaceConfiguration c;
    c.format = TextureFormat::Bgra8Unorm;
    c.width = 64;
    c.height = 64;
    c.present_mode = mode;
    return c;
  }

  void clear_and_present(Color color) {
    auto frame = surface->get_current_texture();
    ASSERT_EQ(frame.status, SurfaceTexture::Status::Good);
    auto encoder = device.create_command_encoder();
    encoder.begin_render_pass(testing::clear_pass(frame.texture->create_view(), color)).end();
    device.queue().submit({encoder.finish()});
    {
      const std::lock_guard lock(device.state->mutex);
      EXPECT_TRUE(device.state->held.has_value()) << "the frame waits for its present";
    }
    present(device.queue(), frame);
    device.poll(true);
  }

  unsigned long pixel_at(int x, int y) {
    XImage* image = XGetImage(display, window, 0, 0, 64, 64, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const unsigned long value = XGetPixel(image, x, y) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  }

  std::unique_ptr<x11test::Xvfb> xvfb;
  Display* display = nullptr;
  Window window = 0;
  bool visible = true;
  std::optional<Surface> surface;
};

TEST_F(Surfaces, ARedClearReachesTheWindowWithFifoAndImmediate) {
  surface = Surface::create_xlib(instance, display, window, [this] { return visible; });
  const auto caps = surface->get_capabilities(adapter);
  EXPECT_NE(std::find(caps.formats.begin(), caps.formats.end(), TextureFormat::Bgra8Unorm), caps.formats.end());
  EXPECT_NE(std::find(caps.present_modes.begin(), caps.present_modes.end(), PresentMode::Fifo),
            caps.present_modes.end());
  ASSERT_TRUE(surface->get_default_config(adapter, 64, 64).has_value());

  surface->configure(device, config(PresentMode::Fifo));
  clear_and_present({1, 0, 0, 1});
  EXPECT_TRUE(x11test::eventually([&] { return pixel_at(10, 10) == 0xFF0000; })) << std::hex << pixel_at(10, 10);

  surface->configure(device, config(PresentMode::Immediate));
  clear_and_present({0, 0, 1, 1});
  EXPECT_TRUE(x11test::eventually([&] { return pixel_at(10, 10) == 0x0000FF; })) << std::hex << pixel_at(10, 10);
}

// A present that names the areas that changed reaches the window as any other; the device takes
// VK_KHR_incremental_present where its driver offers it (lavapipe does).
TEST_F(Surfaces, APresentNamingItsChangedAreasReachesTheWindow) {
  surface = Surface::create_xlib(instance, display, window, [this] { return visible; });
  surface->configure(device, config(PresentMode::Fifo));
  if (adapter.info().device_type == DeviceType::Cpu) EXPECT_TRUE(incremental_present(device));
  const std::array<std::array<std::uint32_t, 4>, 2> areas{{{0, 0, 64, 64}, {60, 60, 10, 10}}};
  for (const Color color : {Color{0, 1, 0, 1}, Color{1, 0, 0, 1}}) {
    auto frame = surface->get_current_texture();
    ASSERT_EQ(frame.status, SurfaceTexture::Status::Good);
    auto encoder = device.create_command_encoder();
    encoder.begin_render_pass(testing::clear_pass(frame.texture->create_view(), color)).end();
    device.queue().submit({encoder.finish()});
    EXPECT_EQ(present(device.queue(), frame, std::span<const std::array<std::uint32_t, 4>>(areas)), SurfaceTexture::Status::Good);
    device.poll(true);
  }
  EXPECT_TRUE(x11test::eventually([&] { return pixel_at(10, 10) == 0xFF0000; })) << std::hex << pixel_at(10, 10);
}

// With work installed for a present's wait, a CPU device's present waits for its frame in turns
// and still hands each frame to the window.
TEST_F(Surfaces, APresentWithWaitWorkStillReachesTheWindow) {
  if (adapter.info().device_type != DeviceType::Cpu) GTEST_SKIP() << "a real GPU presents without waiting";
  surface = Surface::create_xlib(instance, display, window, [this] { return visible; });
  surface->configure(device, config(PresentMode::Fifo));
  int turns = 0;
  set_present_wait([&] { ++turns; });
  clear_and_present({1, 0, 0, 1});
  EXPECT_TRUE(x11test::eventually([&] { return pixel_at(10, 10) == 0xFF0000; })) << std::hex << pixel_at(10, 10);
  clear_and_present({0, 0, 1, 1});
  set_present_wait(nullptr);
  EXPECT_TRUE(x11test::eventually([&] { return pixel_at(10, 10) == 0x0000FF; })) << std::hex << pixel_at(10, 10);
  RecordProperty("wait_turns", turns);
}

// An observed surface numbers each texture it hands out from 1 and reports each present with a
// rising time, a present that did not reach the window with none; taken away, it hears nothing.
TEST_F(Surfaces, AnObservedSurfaceNumbersItsTexturesAndReportsEachPresent) {
  struct Heard final : PresentObserver {
    std::uint64_t handed_out() override { return ++ids; }
    void presented(std::uint64_t id, double seconds) override { presents.emplace_back(id, seconds); }
    std::uint64_t ids = 0;
    std::vector<std::pair<std::uint64_t, double>> presents;
  };
  surface = Surface::create_xlib(instance, display, window, [this] { return visible; });
  surface->configure(device, config(PresentMode::Fifo));
  auto heard = std::make_shared<Heard>();
  surface->observe_presents(heard);
  double previous = monotonic_seconds();
  for (std::uint64_t i = 1; i <= 3; ++i) {
    clear_and_present({0, 1, 0, 1});
    ASSERT_EQ(heard->presents.size(), i);
    EXPECT_EQ(heard->presents.back().first, i);
    EXPECT_GT(heard->presents.back().second, previous) << "frame " << i;
    previous = heard->presents.back().second;
  }
  surface->script(Surface::Script{{}, {VK_ERROR_OUT_OF_DATE_KHR}, {}});
  clear_and_present({0, 1, 0, 1});
  ASSERT_EQ(heard->presents.size(), 4U);
  EXPECT_EQ(heard->presents.back(), (std::pair<std::uint64_t, double>{4, 0.0})) << "never shown: no time";

  surface->observe_presents(nullptr);
  surface->configure(device, config(PresentMode::Fifo));
  clear_and_present({0, 1, 0, 1});
  EXPECT_EQ(heard->presents.size(), 4U);
}

TEST_F(Surfaces, LatencyChoosesTheImageCountAndHiddenWindowsAreOccluded) {
  surface = Surface::create_xlib(instance, display, window, [this] { return visible; });
  auto c = config(PresentMode::Fifo);
  c.desired_maximum_frame_latency = 1;
  surface->configure(device, c);
  EXPECT_EQ(surface->requested_image_count(), 2u);
  EXPECT_GE(surface->image_count(), 2u);
  c.desired_maximum_frame_latency = 2;
  surface->configure(device, c);
  EXPECT_EQ(surface->requested_image_count(), 3u);
  EXPECT_GE(surface->image_count(), 3u);

  visible = false;
  EXPECT_EQ(surface->get_current_texture().status, SurfaceTexture::Status::Occluded);
  visible = true;
}

TEST_F(Surfaces, APresentWithNothingHeldSignalsTheNextValueAndTheThirdFrameWaitsForTheOldest) {
  surface = Surface::create_xlib(instance, display, window, [this] { return visible; });
  surface->configure(device, config(PresentMode::Fifo));
  auto frame = surface->get_current_texture();
  ASSERT_EQ(frame.status, SurfaceTexture::Status::Good);
  device.queue().submit({});  // the image's way into the general layout
  const std::uint64_t before = device.last_submitted();
  present(device.queue(), frame);
  EXPECT_EQ(device.last_submitted(), before + 1);
  device.poll(true);
  {
    // Two frames still on the GPU, one of them never to finish.
    const std::lock_guard lock(device.state->mutex);
    device.state->presented.assign({device.state->last + 1000, device.state->last});
  }
  auto third = surface->get_current_texture();
  EXPECT_EQ(third.status, SurfaceTexture::Status::Good) << "it waits at most 1000 ms, then goes on";
  {
    const std::lock_guard lock(device.state->mutex);
    ASSERT_EQ(device.state->presented.size(), 1u);
    EXPECT_EQ(device.state->presented.front(), device.state->last);
  }
  present(device.queue(), third);
  device.poll(true);
}

// The end of the X session while a window's surface is configured: the configuration fails
// through the caller's error scope, the old swapchain stays, and the program goes on.
TEST_F(Surfaces, ADisplayThatWentAwayRefusesTheConfigurationThroughTheScope) {
  surface = Surface::create_xlib(instance, display, window, [this] { return visible; });
  surface->configure(device, config(PresentMode::Fifo));
  const auto images = surface->image_count();
  xvfb.reset();
  // Closing it would end the process (Xlib exits on a broken connection): it stays open, held
  // where the leak check sees it.
  static auto* const unclosable = new std::vector<Display*>;  // never destroyed: seen at exit
  unclosable->push_back(std::exchange(display, nullptr));

  device.push_error_scope(ErrorFilter::Validation);
  device.push_error_scope(ErrorFilter::Internal);
  auto resized = config(PresentMode::Fifo);
  resized.width = 48;
  surface->configure(device, resized);
  surface->configure(device, config(PresentMode::Immediate));
  EXPECT_EQ(device.pop_error_scope(), std::nullopt) << "the inner scope filters internal errors only";
  const auto caught = device.pop_error_scope();
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->text, "Kivra's Vulkan backend needs a device that can present to the window")
      << "the first of the two, kept";
  EXPECT_EQ(device.pop_error_scope(), std::nullopt) << "no scope left";
  EXPECT_EQ(surface->image_count(), images);
}

TEST_F(Surfaces, FailedPresentsAndAcquiresAreReportedNotHidden) {
  surface = Surface::create_xlib(instance, display, window, [this] { return visible; });
  surface->configure(device, config(PresentMode::Fifo));
  using S = SurfaceTexture::Status;
  struct Case {
    const char* name;
    VkResult answer;
    S presented;
  };
  const Case presents[] = {
      {"out of date", VK_ERROR_OUT_OF_DATE_KHR, S::Outdated},
      {"suboptimal", VK_SUBOPTIMAL_KHR, S::Outdated},
      {"lost", VK_ERROR_SURFACE_LOST_KHR, S::Lost},
  };
  for (const auto& c : presents) {
    surface->script({{}, {c.answer}, {}});
    auto frame = surface->get_current_texture();
    ASSERT_EQ(frame.status, S::Good) << c.name;
    device.queue().submit({});
    EXPECT_EQ(present(device.queue(), frame), c.presented) << c.name;
    device.poll(true);
    if (c.presented == S::Outdated) {
      EXPECT_EQ(surface->get_current_texture().status, S::Outdated) << c.name << ": marked for reconfiguration";
    }
  }
  auto frame = surface->get_current_texture();
  ASSERT_EQ(frame.status, S::Good) << "the mark is answered once";
  device.queue().submit({});
  EXPECT_EQ(present(device.queue(), frame), S::Good);
  device.poll(true);

  // An acquire that gets no image within its second answers Timeout; a lost surface says so.
  surface->script({{VK_TIMEOUT, VK_NOT_READY, VK_ERROR_SURFACE_LOST_KHR, VK_ERROR_OUT_OF_DATE_KHR}, {}, {}});
  EXPECT_EQ(surface->get_current_texture().status, S::Timeout);
  EXPECT_EQ(surface->get_current_texture().status, S::Timeout);
  EXPECT_EQ(surface->get_current_texture().status, S::Lost);
  EXPECT_EQ(surface->get_current_texture().status, S::Outdated);
  EXPECT_EQ(surface->script().acquire_timeouts, std::vector<std::uint64_t>(4, 1'000'000'000u))
      << "never an unbounded wait";
}

using SurfaceDeathTest = testing::GpuTest;

TEST_F(SurfaceDeathTest, WideColorSpacesAreRefusedByName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Surface unconfigured;
  SurfaceConfiguration p3;
  p3.color_space = ColorSpace::DisplayP3;
  EXPECT_DEATH(unconfigured.configure(device, p3),
               "Kivra's Vulkan backend doesn't support surface color space DisplayP3");
}

}  // namespace
}  // namespace kivra::gpu::vk

#include "kivra/testing/no_xlib_macros.hpp"
