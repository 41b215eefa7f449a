// The host-present surface on a 32-bit ARGB Xlib window under an Xvfb server of the test's own,
// read back with XGetImage at the window's depth.

#include "kivra/gpu/vk/host_present.hpp"

#include <gtest/gtest.h>

#include "kivra/gpu/testing/vulkan_fixture.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "support/xvfb.hpp"

// After our headers: Xlib's macros would clash with their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#undef Bool
#undef Status
#undef None

namespace kivra::gpu::vk {
namespace {

class HostPresent : public testing::GpuTest {
 protected:
  void SetUp() override {
    testing::GpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    xvfb = std::make_unique<x11test::Xvfb>();
    ASSERT_TRUE(xvfb->ok()) << xvfb->why();
    display = XOpenDisplay(xvfb->display().c_str());
    ASSERT_NE(display, nullptr);
    XVisualInfo argb{};
    ASSERT_NE(XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &argb), 0)
        << "the server offers no 32-bit visual";
    XSetWindowAttributes attributes{};
    attributes.colormap = XCreateColormap(display, DefaultRootWindow(display), argb.visual, AllocNone);
    attributes.border_pixel = 0;
    attributes.background_pixel = 0;
    window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0, 32, InputOutput, argb.visual,
                           CWColormap | CWBorderPixel | CWBackPixel, &attributes);
    XSelectInput(display, window, StructureNotifyMask);
    map();
  }
  void TearDown() override {
    surface.reset();
    testing::GpuTest::TearDown();
    if (display != nullptr) XCloseDisplay(display);
    xvfb.reset();
  }
  void map() {
    XMapWindow(display, window);
    for (XEvent event;;) {
      XNextEvent(display, &event);
      if (event.type == MapNotify) break;
    }
  }
  void unmap() {
    XUnmapWindow(display, window);
    for (XEvent event;;) {
      XNextEvent(display, &event);
      if (event.type == UnmapNotify) break;
    }
  }
  void configure(CompositeAlphaMode alpha, std::uint32_t size = 64) {
    SurfaceConfiguration c;
    c.format = TextureFormat::Bgra8Unorm;
    c.width = size;
    c.height = size;
    c.alpha_mode = alpha;
    surface->configure(device, c);
  }
  void clear_and_present(Color color) {
    auto frame = surface->get_current_texture();
    ASSERT_EQ(frame.status, SurfaceTexture::Status::Good);
    auto encoder = device.create_command_encoder();
    encoder.begin_render_pass(testing::clear_pass(frame.texture->create_view(), color)).end();
    device.queue().submit({encoder.finish()});
    surface->present(device.queue(), frame);
  }
  unsigned long pixel_at(int x, int y) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xdeadbeef;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFFFFul;
    XDestroyImage(image);
    return value;
  }

  std::unique_ptr<x11test::Xvfb> xvfb;
  Display* display = nullptr;
  Window window = 0;
  bool visible = true;
  std::optional<HostPresentSurface> surface;
};

TEST_F(HostPresent, PutsPremultipliedArgbAndPutsItAgainAfterAMap) {
  EXPECT_TRUE(wants_host_present(adapter, 32)) << "lavapipe is a CPU device";
  EXPECT_FALSE(wants_host_present(adapter, 24));
  surface = HostPresentSurface::create_xlib(display, window, [this] { return visible; });
  const auto caps = surface->get_capabilities(adapter);
  EXPECT_EQ(caps.alpha_modes, (std::vector{CompositeAlphaMode::Opaque, CompositeAlphaMode::PreMultiplied}));
  EXPECT_EQ(caps.present_modes, (std::vector{PresentMode::Fifo, PresentMode::Immediate}));

  configure(CompositeAlphaMode::PreMultiplied);
  struct Case {
    const char* name;
    Color clear;
    unsigned long argb;
  };
  const Case cases[] = {
      {"opaque red", {1, 0, 0, 1}, 0xffff0000},
      {"cleared", {0, 0, 0, 0}, 0x00000000},
      {"half-transparent red, no channel above its alpha", {0.5, 0, 0, 0.5}, 0x80800000},
  };
  for (const auto& c : cases) {
    clear_and_present(c.clear);
    const auto value = pixel_at(10, 10);
    // Rounding of 0.5 may land on 0x7f or 0x80; the alpha is what the frame said.
    if (c.argb == 0x80800000) {
      EXPECT_EQ(value >> 24, 0x80u) << c.name << " " << std::hex << value;
      EXPECT_LE((value >> 16) & 0xff, value >> 24) << c.name << " " << std::hex << value;
    } else {
      EXPECT_EQ(value, c.argb) << c.name << " " << std::hex << value;
    }
  }

  clear_and_present({1, 0, 0, 1});
  unmap();
  visible = false;
  EXPECT_EQ(surface->get_current_texture().status, SurfaceTexture::Status::Occluded);
  map();
  visible = true;
  EXPECT_TRUE(surface->put_again());
  EXPECT_EQ(pixel_at(10, 10), 0xffff0000ul) << "the kept frame, before any new one";

  configure(CompositeAlphaMode::Opaque);
  clear_and_present({0, 0, 0, 0});
  EXPECT_EQ(pixel_at(10, 10), 0xff000000ul) << "an opaque surface puts full alpha";
}

TEST_F(HostPresent, AResizedWindowIsOutdatedUntilANewRingAtItsSize) {
  surface = HostPresentSurface::create_xlib(display, window, [this] { return visible; });
  configure(CompositeAlphaMode::PreMultiplied);
  EXPECT_EQ(surface->ring_size(), 3u) << "latency 2 and one more";
  XResizeWindow(display, window, 80, 48);
  XSync(display, False);
  EXPECT_EQ(surface->get_current_texture().status, SurfaceTexture::Status::Outdated);
  SurfaceConfiguration c;
  c.width = 80;
  c.height = 48;
  c.alpha_mode = CompositeAlphaMode::PreMultiplied;
  surface->configure(device, c);
  auto frame = surface->get_current_texture();
  ASSERT_EQ(frame.status, SurfaceTexture::Status::Good);
  EXPECT_EQ(frame.texture->size().width, 80u);
  EXPECT_EQ(frame.texture->size().height, 48u);
}

TEST_F(HostPresent, PutsThroughSharedMemoryWhereTheServerHasItAndPlainlyOtherwise) {
  struct Case {
    const char* name;
    Puts puts;
    bool shared;
  };
  // A local Xvfb offers MIT-SHM; a remote display would refuse the segment as the plain case does.
  const bool server_has_shm = XShmQueryExtension(display) != 0;
  const Case cases[] = {{"shared memory", Puts::shared_memory, server_has_shm}, {"plain puts", Puts::plain, false}};
  for (const auto& c : cases) {
    surface = HostPresentSurface::create_xlib(display, window, [this] { return visible; }, c.puts);
    configure(CompositeAlphaMode::PreMultiplied);
    clear_and_present({0, 0, 1, 1});
    EXPECT_EQ(surface->put_through_shared_memory(), c.shared) << c.name;
    EXPECT_EQ(pixel_at(10, 10), 0xff0000fful) << c.name << " " << std::hex << pixel_at(10, 10);
    clear_and_present({0, 1, 0, 1});
    EXPECT_EQ(pixel_at(63, 63), 0xff00ff00ul) << c.name << ": the next frame over the same segment";
    // A new size gets a segment of its own.
    XResizeWindow(display, window, 40, 30);
    XSync(display, False);
    SurfaceConfiguration small;
    small.format = TextureFormat::Bgra8Unorm;
    small.width = 40;
    small.height = 30;
    small.alpha_mode = CompositeAlphaMode::PreMultiplied;
    surface->configure(device, small);
    clear_and_present({1, 0, 0, 1});
    EXPECT_EQ(pixel_at(39, 29), 0xffff0000ul) << c.name;
    EXPECT_EQ(surface->put_through_shared_memory(), c.shared) << c.name;
    surface.reset();
    XResizeWindow(display, window, 64, 64);
    XSync(display, False);
  }
  EXPECT_TRUE(server_has_shm) << "Xvfb runs locally with MIT-SHM";
}

}  // namespace
}  // namespace kivra::gpu::vk
