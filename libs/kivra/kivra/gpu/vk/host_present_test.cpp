// The host-present surface on Xlib windows under an Xvfb server of the test's own (32-bit ARGB,
// and the server's own 24-bit visual), read back with XGetImage at the window's depth.

#include "kivra/gpu/vk/host_present.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "kivra/gpu/testing/vulkan_fixture.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "support/scoped_env.hpp"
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

TEST_F(HostPresent, ACpuDevicePresentsEveryDepthThroughTheHostUnlessTheSwitchKeepsTheSwapchain) {
  struct Case {
    int depth;
    const char* soft;
    bool host;
  };
  // lavapipe is a CPU device; a 32-bit window has no swapchain that lands on it.
  const Case cases[] = {{32, nullptr, true}, {24, nullptr, true}, {24, "1", true}, {24, "0", false}, {32, "0", true}};
  for (const auto& c : cases) {
    std::optional<support::ScopedEnv> soft;
    if (c.soft != nullptr) {
      soft.emplace("KIVRA_SOFT_PRESENT", std::string(c.soft));
    } else {
      soft.emplace("KIVRA_SOFT_PRESENT", std::nullopt);
    }
    EXPECT_EQ(wants_host_present(adapter, c.depth), c.host) << c.depth << " " << (c.soft ? c.soft : "unset");
  }
}

TEST_F(HostPresent, PutsPremultipliedArgbAndPutsItAgainAfterAMap) {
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
  EXPECT_EQ(surface->ring_size(), 1u) << "a present waits for its frame, so one image serves them all";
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

// Two windows of the server's own 24-bit visual side by side, one presenting only the areas each
// frame changed and the other every frame whole, both drawn the same way.
class ChangedAreas : public HostPresent {
 protected:
  static constexpr std::uint32_t kW = 64;
  static constexpr std::uint32_t kH = 48;
  struct Fill {
    HostPresentSurface::Area area;
    Color color;
  };

  ::Window opaque_window(int x) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0;
    const ::Window made = XCreateWindow(display, DefaultRootWindow(display), x, 100, kW, kH, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWBackPixel, &attributes);
    XSelectInput(display, made, StructureNotifyMask | ExposureMask);
    XMapWindow(display, made);
    for (XEvent event;;) {
      XWindowEvent(display, made, StructureNotifyMask, &event);
      if (event.type == MapNotify) break;
    }
    return made;
  }
  HostPresentSurface opaque_surface(::Window on, Puts puts) {
    auto made = HostPresentSurface::create_xlib(display, on, [] { return true; }, puts);
    SurfaceConfiguration c;
    c.format = TextureFormat::Bgra8Unorm;
    c.width = kW;
    c.height = kH;
    c.alpha_mode = CompositeAlphaMode::Opaque;
    made.configure(device, c);
    return made;
  }
  // Each fill cleared into the surface's image, then presented with them as its changed areas or whole.
  void draw(HostPresentSurface& on, const std::vector<Fill>& fills, bool changed_only) {
    auto frame = on.get_current_texture();
    ASSERT_EQ(frame.status, SurfaceTexture::Status::Good);
    auto encoder = device.create_command_encoder();
    std::vector<HostPresentSurface::Area> areas;
    for (const auto& f : fills) {
      auto pass = testing::clear_pass(frame.texture->create_view(), f.color);
      const std::uint32_t w = std::min(f.area[2], kW - std::min(f.area[0], kW));
      const std::uint32_t h = std::min(f.area[3], kH - std::min(f.area[1], kH));
      pass.render_area = {f.area[0], f.area[1], w, h};
      encoder.begin_render_pass(pass).end();
      areas.push_back(f.area);
    }
    device.queue().submit({encoder.finish()});
    if (changed_only) {
      on.present(device.queue(), frame, std::span<const HostPresentSurface::Area>(areas));
    } else {
      on.present(device.queue(), frame);
    }
  }
  std::vector<unsigned long> pixels(::Window of) {
    std::vector<unsigned long> out;
    XImage* image = XGetImage(display, of, 0, 0, kW, kH, AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) out.push_back(XGetPixel(image, static_cast<int>(x), static_cast<int>(y)) & 0xFFFFFFul);
    }
    XDestroyImage(image);
    return out;
  }
};

TEST_F(ChangedAreas, EachFramePutsOnlyItsChangedAreasAndTheWindowShowsWhatAWholePresentShows) {
  const Color kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1}, kGrey{0.5, 0.5, 0.5, 1};
  struct Frame {
    const char* name;
    std::vector<Fill> fills;
    std::uint64_t put;  // pixels the changed-areas window puts
  };
  // The first frame has nothing kept to build on; then the changes move about, one reaching past
  // the window's corner (cut to it), one frame changing nothing.
  const std::vector<Frame> frames = {
      {"the first frame, whole", {{{0, 0, kW, kH}, kGrey}}, std::uint64_t{kW} * kH},
      {"a block at the top left", {{{2, 3, 10, 7}, kRed}}, 70},
      {"a block at the bottom right, past the corner", {{{50, 40, 30, 30}, kGreen}}, 14 * 8},
      {"nothing changed", {}, 0},
      {"two blocks far apart", {{{1, 30, 5, 5}, kBlue}, {{40, 1, 20, 3}, kRed}}, 25 + 60},
      {"the top left block painted over again", {{{4, 4, 4, 4}, kGreen}}, 16},
  };
  struct Case {
    const char* name;
    Puts puts;
  };
  for (const auto& c : {Case{"shared memory", Puts::shared_memory}, Case{"plain puts", Puts::plain}}) {
    SCOPED_TRACE(c.name);
    const ::Window changed_window = opaque_window(0);
    const ::Window whole_window = opaque_window(100);
    auto changed = opaque_surface(changed_window, c.puts);
    auto whole = opaque_surface(whole_window, c.puts);
    for (const auto& f : frames) {
      SCOPED_TRACE(f.name);
      draw(changed, f.fills, true);
      draw(whole, f.fills, false);
      EXPECT_EQ(changed.last_put_pixels(), f.put);
      EXPECT_EQ(changed.put_through_shared_memory(), c.puts == Puts::shared_memory);
      const auto seen = pixels(changed_window);
      ASSERT_EQ(seen.size(), std::size_t{kW} * kH);
      EXPECT_EQ(seen, pixels(whole_window));
    }
    XDestroyWindow(display, changed_window);
    XDestroyWindow(display, whole_window);
  }
}

TEST_F(ChangedAreas, AnExposeAfterTheWindowWasCoveredPutsTheKeptFrameBackWhereTheCoverWas) {
  const ::Window shown = opaque_window(0);
  auto kept = opaque_surface(shown, Puts::shared_memory);
  draw(kept, {{{0, 0, kW, kH}, {0, 0, 1, 1}}}, true);
  draw(kept, {{{10, 10, 8, 8}, {1, 0, 0, 1}}}, true);
  const auto before = pixels(shown);
  ASSERT_EQ(before[12 * kW + 12], 0xff0000ul);
  ASSERT_EQ(before[30 * kW + 40], 0x0000fful);

  // A window over most of it, taken away again: the server fills the uncovered part with the
  // window's background (no backing store) and says so with an Expose.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0xffffff;
  const ::Window cover = XCreateWindow(display, DefaultRootWindow(display), 5, 105, 50, 40, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, cover);
  XSync(display, False);
  XUnmapWindow(display, cover);
  XSync(display, False);
  XEvent event;
  XWindowEvent(display, shown, ExposureMask, &event);
  EXPECT_EQ(event.type, Expose);
  EXPECT_EQ(pixels(shown)[12 * kW + 12], 0x000000ul) << "the uncovered part shows the background until the put";

  ASSERT_TRUE(kept.put_again());
  EXPECT_EQ(pixels(shown), before);
  XDestroyWindow(display, cover);
  XDestroyWindow(display, shown);
}

}  // namespace
}  // namespace kivra::gpu::vk

#include "kivra/testing/no_xlib_macros.hpp"
