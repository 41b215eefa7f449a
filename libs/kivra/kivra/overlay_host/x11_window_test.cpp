// The overlay host with its real backend under an Xvfb server of the suite's own (24-bit, no
// window manager, no compositing manager) on lavapipe: the live-text overlay shown from a worker
// thread maps centred at the top with an empty input region and its pixels on the root window,
// its window is cut to what it draws, and a delayed hide parks it so that the next show makes a
// new X window.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <array>
#include <thread>

#include "kivra/gpu/vk/device.hpp"
#include "kivra/overlay_host/backdrop.hpp"
#include "kivra/overlay_host/host.hpp"
#include "kivra/overlay_host/surface.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/window/gpu_on_xvfb_test.hpp"
#include "kivra/window/sdl_events.hpp"
#include "support/scoped_env.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace kivra::overlay {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct LiveText {
  int shown = 0;
};

// Red on the left half, white on the right: colours whose sRGB encoding is exact.
el::El live_text_view(LiveText&) {
  return el::group().size(560, 44).bg({1, 1, 1, 1}).child(el::group().size(280, 44).bg({1, 0, 0, 1}));
}

class OverlayWindowX11 : public x11test::GpuOnXvfb {
 protected:
  // The live-text overlay's size, place and view as the app configures them.
  static OverlayConfig<LiveText> live_text_config(bool prewarm) {
    OverlayConfig<LiveText> c;
    c.name = "live text";
    c.width = 560;
    c.height = 44;
    c.placement = placement::Placement{placement::Primary{}, std::nullopt};
    c.align = 1;
    c.prewarm = prewarm;
    c.input = 0;
    c.view = live_text_view;
    return c;
  }
  // The live-text overlay as the app configures it.
  static std::unique_ptr<OverlayHost<LiveText>> live_text() {
    auto c = live_text_config(true);
    c.interactive = false;
    c.park_delay = Duration::zero();
    return std::make_unique<OverlayHost<LiveText>>(std::move(c), LiveText{});
  }
  // One loop turn as the app's loop runs it: the window library's events, the wake-up step, the
  // waiting requests and the end of the turn.
  static void turn(OverlayHost<LiveText>& host, int& wakes) {
    SDL_PumpEvents();
    const auto now = Clock::now();
    host.begin_iteration({window::StartCause::Kind::wait_cancelled, {}, now});
    if (std::exchange(wakes, 0) > 0) host.deliver({window::WakeEvent::Kind::overlay, 0, 0});
    host.core().end_of_turn(now);
  }
  // The live-text overlay drawing through `layer`.
  static std::unique_ptr<OverlayHost<LiveText>> host_through(std::shared_ptr<GpuLayer> layer, bool prewarm) {
    auto c = live_text_config(prewarm);
    c.gpu_layer = std::move(layer);
    return std::make_unique<OverlayHost<LiveText>>(std::move(c), LiveText{});
  }
  // Shows `host` and turns it until the blue its layer draws stands at the overlay's right.
  static ::testing::AssertionResult shown_blue(OverlayHost<LiveText>& host, int& wakes) {
    host.bind_wake([&wakes] { ++wakes; }, [] {}, nullptr);
    host.handle().show();
    unsigned long right = 0;
    if (x11test::eventually([&] {
          turn(host, wakes);
          right = root_pixel(40 + 400, 20);
          return right == 0x0000FF;
        }, 30s)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << std::hex << right << " " << host.handle().error().value_or("");
  }
  // The window's attributes; none once it is destroyed (the error that says so is expected).
  static std::optional<XWindowAttributes> attributes(std::uint32_t window) {
    static bool failed = false;
    failed = false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) {
      failed = true;
      return 0;
    });
    XWindowAttributes a{};
    const auto found = XGetWindowAttributes(display, window, &a);
    XSync(display, 0);
    XSetErrorHandler(previous);
    if (found == 0 || failed) return std::nullopt;
    return a;
  }
  static bool viewable(std::uint32_t window) {
    const auto a = attributes(window);
    return a && a->map_state == IsViewable;
  }
  static bool gone(std::uint32_t window) { return !attributes(window); }
  static unsigned long root_pixel(int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  }

};

TEST_F(OverlayWindowX11, AWorkersShowMapsTheLiveTextOverlayWithItsPixelsAndAHideParksIt) {
  support::ScopedEnv log("KIVRA_GPU_LOG", "1");
  auto host = live_text();
  auto handle = host->handle();
  int wakes = 0;
  host->bind_wake([&wakes] { ++wakes; }, [] {}, nullptr);
  testing::internal::CaptureStderr();
  turn(*host, wakes);
  std::thread([handle]() mutable { handle.show(); }).join();
  std::uint32_t window = 0;
  for (int i = 0; i < 3 && !(window != 0 && viewable(window)); ++i) {
    turn(*host, wakes);
    window = handle.status().window_number;
  }
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_NE(window, 0U) << said << handle.error().value_or("");
  EXPECT_TRUE(viewable(window)) << "mapped within three loop turns";
  // No compositing manager runs: the window is cut to what it draws, from frames that keep their
  // alpha on their way through the host.
  EXPECT_EQ(said.find("transparency unavailable"), std::string::npos) << said;
  EXPECT_NE(said.find("kivra: a surface draws with Kivra's Vulkan backend on llvmpipe"), std::string::npos) << said;
  const auto description = handle.gpu_description().value_or("");
  EXPECT_TRUE(description.starts_with("Vulkan on llvmpipe")) << description;
  EXPECT_TRUE(description.ends_with("(Cpu), PreMultiplied, Bgra8UnormSrgb")) << description;

  int count = -1;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
  EXPECT_EQ(count, 0) << "a Legacy overlay that is not interactive lets every click through";
  if (rects != nullptr) XFree(rects);

  // Centred at the top of the 640-pixel screen: x from 40 to 600.
  unsigned long left = 0;
  unsigned long right = 0;
  const bool drawn = x11test::eventually([&] {
    turn(*host, wakes);
    left = root_pixel(40 + 100, 20);
    right = root_pixel(40 + 400, 20);
    return left == 0xFF0000 && right == 0xFFFFFF;
  }, 30s);
  EXPECT_TRUE(drawn) << std::hex << left << " " << right;
  EXPECT_EQ(root_pixel(20, 20), 0x000000UL) << "nothing outside the overlay";
  // The overlay covers its whole window: the cut is the one rectangle.
  rects = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  ASSERT_EQ(count, 1);
  EXPECT_EQ((std::array<int, 4>{rects[0].x, rects[0].y, rects[0].width, rects[0].height}), (std::array<int, 4>{0, 0, 560, 44}));
  XFree(rects);

  const auto asked = Clock::now();
  handle.hide_after(150ms);
  ASSERT_TRUE(x11test::eventually([&] {
    turn(*host, wakes);
    return !viewable(window) || gone(window);
  }, 30s));
  EXPECT_GE(Clock::now() - asked, 150ms) << "no earlier than the delay";
  EXPECT_TRUE(gone(window)) << "the hide parked the overlay: its X window is destroyed";
  EXPECT_EQ(handle.status().has_window, 0U);

  handle.show();
  std::uint32_t again = 0;
  ASSERT_TRUE(x11test::eventually([&] {
    turn(*host, wakes);
    again = handle.status().window_number;
    return handle.status().has_window == 1 && viewable(again);
  }, 30s));
  EXPECT_NE(again, window) << "a new X window";
}

// A frosted overlay blurs the screen under its window, grabbed with the window left out: over a
// blue root, its frosted left half stays blue right up to its opaque red right half, which a
// grab that read the window itself would bleed into the blur.
TEST_F(OverlayWindowX11, AFrostedOverlayBlursTheScreenUnderItAndNeverItself) {
  XSetWindowBackground(display, DefaultRootWindow(display), 0x0000FF);
  XClearWindow(display, DefaultRootWindow(display));
  XSync(display, False);
  auto under = std::make_shared<Backdrop>(x11_backdrop_source(), 100ms);
  OverlayConfig<LiveText> c;
  c.name = "frosted";
  c.width = 560;
  c.height = 44;
  c.placement = placement::Placement{placement::Primary{}, std::nullopt};
  c.align = 1;
  c.input = 0;
  c.park_delay = Duration::zero();
  c.backdrop = under;
  c.view = [](LiveText&) {
    return el::group().size(560, 44).row()
        .child(el::group().size(280, 44).backdrop_blur(12))
        .child(el::group().size(280, 44).bg({1, 0, 0, 1}));
  };
  auto host = std::make_unique<OverlayHost<LiveText>>(std::move(c), LiveText{});
  auto handle = host->handle();
  int wakes = 0;
  host->bind_wake([&wakes] { ++wakes; }, [] {}, nullptr);
  turn(*host, wakes);
  handle.show();
  unsigned long frosted = 0, edge = 0, red = 0;
  // A few paced grabs: one that read the window would carry its red into the next frame's blur.
  const bool drawn = x11test::eventually([&] {
    turn(*host, wakes);
    frosted = root_pixel(40 + 100, 20);
    edge = root_pixel(40 + 272, 20);
    red = root_pixel(40 + 400, 20);
    return under->grabs() >= 4 && red == 0xFF0000 && frosted == 0x0000FF;
  }, 30s);
  EXPECT_TRUE(drawn) << std::hex << frosted << " " << red << " after " << std::dec << under->grabs() << " grabs";
  EXPECT_EQ(edge, 0x0000FFUL) << std::hex << edge << ": 8 pixels from the red half, the blur holds only the root";
  XSetWindowBackground(display, DefaultRootWindow(display), 0x000000);
  XClearWindow(display, DefaultRootWindow(display));
  XSync(display, False);
}

TEST_F(OverlayWindowX11, ArgbPanelsPresentTranslucentThroughTheHostAndShareOneGpu) {
  support::ScopedEnv argb("KIVRA_X11_ARGB", "1");
  support::ScopedEnv log("KIVRA_GPU_LOG", "");
  auto host = live_text();
  auto second = live_text();
  auto handle = host->handle();
  int wakes = 0;
  int second_wakes = 0;
  host->bind_wake([&wakes] { ++wakes; }, [] {}, nullptr);
  second->bind_wake([&second_wakes] { ++second_wakes; }, [] {}, nullptr);
  testing::internal::CaptureStderr();
  handle.show();
  second->handle().show();
  unsigned long left = 0;
  const bool drawn = x11test::eventually([&] {
    turn(*host, wakes);
    turn(*second, second_wakes);
    left = root_pixel(140, 20);
    return left == 0xFF0000 && root_pixel(440, 20) == 0xFFFFFF && second->handle().status().has_window == 1;
  }, 30s);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(drawn) << std::hex << left << " " << said;
  EXPECT_EQ(said.find("transparency unavailable"), std::string::npos) << said;
  const auto description = handle.gpu_description().value_or("");
  EXPECT_TRUE(description.ends_with("(Cpu), PreMultiplied, Bgra8UnormSrgb")) << description;
  const std::string made = "kivra: a surface draws with";
  EXPECT_NE(said.find(made), std::string::npos) << "an empty KIVRA_GPU_LOG logs: " << said;
  EXPECT_EQ(said.find(made), said.rfind(made)) << "the second overlay shares the first one's GPU: " << said;

  // The first one parks; the GPU it shared stays with the second, which goes on drawing.
  handle.hide();
  turn(*host, wakes);
  EXPECT_EQ(handle.status().has_window, 0U);
  const auto presented = second->core().meter().counts().presented;
  second->handle().update([](LiveText& s, el::tx::Tx&) { return ++s.shown > 0; });
  EXPECT_TRUE(x11test::eventually([&] {
    turn(*second, second_wakes);
    return second->core().meter().counts().presented > presented;
  }, 30s));
  second->release();
  host->release();
}

// Without a compositing manager no adapter offers translucency: the overlays, cut to what they
// draw, take the GPU the main window holds, and without one share the first overlay's, rather
// than each opening a device of its own that would compile every pipeline again.
TEST_F(OverlayWindowX11, CutPanelsDrawWithTheGpuTheWindowsHold) {
  support::ScopedEnv log("KIVRA_GPU_LOG", "");
  const std::string made = "kivra: a surface draws with";
  const auto show_both = [&](OverlayHost<LiveText>& first, OverlayHost<LiveText>& second) {
    int wakes = 0;
    int second_wakes = 0;
    first.bind_wake([&wakes] { ++wakes; }, [] {}, nullptr);
    second.bind_wake([&second_wakes] { ++second_wakes; }, [] {}, nullptr);
    testing::internal::CaptureStderr();
    first.handle().show();
    second.handle().show();
    const bool drawn = x11test::eventually([&] {
      turn(first, wakes);
      turn(second, second_wakes);
      return root_pixel(440, 20) == 0xFFFFFF && first.handle().status().has_window == 1 &&
             second.handle().status().has_window == 1;
    }, 30s);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(drawn) << said;
    return said;
  };
  {
    auto instance = render::Gpu::instance_for();
    ASSERT_TRUE(instance.has_value());
    auto window_gpu = render::Gpu::try_new(*instance);
    ASSERT_TRUE(window_gpu.has_value());
    render::shared_gpu() = *window_gpu;
    auto host = live_text();
    auto second = live_text();
    const std::string said = show_both(*host, *second);
    EXPECT_EQ(said.find(made), std::string::npos) << "the overlays draw with the main window's GPU: " << said;
    second->release();
    host->release();
  }
  ASSERT_TRUE(render::shared_gpu().expired());
  auto host = live_text();
  auto second = live_text();
  const std::string said = show_both(*host, *second);
  EXPECT_NE(said.find(made), std::string::npos) << "the first overlay opens a GPU: " << said;
  EXPECT_EQ(said.find(made), said.rfind(made)) << "the second overlay shares the first one's GPU: " << said;
  second->release();
  host->release();
}

// A layer's frame cleared to opaque blue, drawn without a renderer.
void clear_blue(GpuLayerFrame& f) {
  gpu::vk::RenderPassDescriptor pass;
  gpu::vk::RenderPassColorAttachment colour;
  colour.view = f.view;
  colour.load = gpu::LoadOp::Clear;
  colour.clear_value = {0, 0, 1, 1};
  pass.color_attachments.push_back(colour);
  f.encoder.begin_render_pass(pass).end();
}

// A layer that clears its frames to blue until it is told to draw the overlay's elements through
// the renderer, and notes whether each frame came with a renderer made.
class ElementsOnAskLayer final : public GpuLayer {
 public:
  std::pair<std::uint64_t, std::uint64_t> features() const override { return {0, 0}; }
  bool active() const override { return true; }
  bool paint(GpuLayerFrame& f) override {
    came_with_renderer.push_back(f.renderer != nullptr);
    render::Renderer* r = draw_elements ? f.renderer_now() : nullptr;
    if (r == nullptr) {
      clear_blue(f);
      return true;
    }
    r->upload_images(f.device, f.queue, f.runtime.image_pages());
    r->prepare(f.device, f.queue, f.runtime.paint_resources(), f.runtime.draw_list(), f.width, f.height);
    r->draw(f.encoder, f.view, render::Vec4{0, 0, 0, 0});
    f.runtime.note_retained_layers();
    return true;
  }
  bool draw_elements = false;
  std::vector<bool> came_with_renderer;
};

// An overlay whose layer draws its own frames opens its window for a show without a renderer:
// its frames present without one, and the first frame that asks for it makes one that draws the
// elements. A prewarming overlay has its renderer from its first frame.
TEST_F(OverlayWindowX11, ALayersWindowMakesItsRendererWhenAFrameFirstAsksForIt) {
  auto layer = std::make_shared<ElementsOnAskLayer>();
  auto host = host_through(layer, false);
  int wakes = 0;
  ASSERT_TRUE(shown_blue(*host, wakes));
  ASSERT_FALSE(layer->came_with_renderer.empty());
  EXPECT_EQ(std::count(layer->came_with_renderer.begin(), layer->came_with_renderer.end(), true), 0)
      << "no renderer is made while no frame draws through it";

  layer->draw_elements = true;
  unsigned long left = 0, right = 0;
  EXPECT_TRUE(x11test::eventually([&] {
    host->handle().update([](LiveText& s, el::tx::Tx&) { return ++s.shown > 0; });
    turn(*host, wakes);
    left = root_pixel(40 + 100, 20);
    right = root_pixel(40 + 400, 20);
    return left == 0xFF0000 && right == 0xFFFFFF;
  }, 30s)) << std::hex << left << " " << right;
  const auto painted = layer->came_with_renderer.size();
  EXPECT_TRUE(x11test::eventually([&] {
    host->handle().update([](LiveText& s, el::tx::Tx&) { return ++s.shown > 0; });
    turn(*host, wakes);
    return layer->came_with_renderer.size() > painted;
  }, 30s));
  EXPECT_TRUE(layer->came_with_renderer.back()) << "a later frame finds it made";
  host->release();

  auto warm_layer = std::make_shared<ElementsOnAskLayer>();
  auto warm = host_through(warm_layer, true);
  int warm_wakes = 0;
  warm->bind_wake([&warm_wakes] { ++warm_wakes; }, [] {}, nullptr);
  ASSERT_TRUE(x11test::eventually([&] {
    turn(*warm, warm_wakes);
    return !warm_layer->came_with_renderer.empty();
  }, 30s)) << warm->handle().error().value_or("");
  EXPECT_TRUE(warm_layer->came_with_renderer.front()) << "a prewarm makes the renderer with the window";
  warm->release();
}

// A layer that offers the window a GPU it opened ahead, on another thread, and clears its frames
// to blue, noting the device of each.
class AheadGpuLayer final : public GpuLayer {
 public:
  std::pair<std::uint64_t, std::uint64_t> features() const override { return {0, 0}; }
  bool active() const override { return true; }
  std::shared_ptr<const render::Gpu> take_gpu() override {
    ++asked;
    return std::exchange(offered, nullptr);
  }
  bool paint(GpuLayerFrame& f) override {
    devices.push_back(f.device.state.get());
    clear_blue(f);
    return true;
  }
  std::shared_ptr<const render::Gpu> offered;
  int asked = 0;
  std::vector<const void*> devices;
};

// A window that opens without a GPU of its own takes the one its layer opened ahead of it, on
// another thread, and draws every frame on its device.
TEST_F(OverlayWindowX11, AWindowDrawsWithTheGpuItsLayerOpenedAhead) {
  auto layer = std::make_shared<AheadGpuLayer>();
  std::thread([&] {
    auto instance = render::Gpu::instance_for();
    if (!instance) return;
    if (auto found = render::Gpu::try_for(*instance, nullptr, {}, true)) layer->offered = std::move(*found);
  }).join();
  ASSERT_TRUE(layer->offered);
  const void* ahead = layer->offered->device.state.get();
  auto host = host_through(layer, false);
  int wakes = 0;
  ASSERT_TRUE(shown_blue(*host, wakes));
  EXPECT_EQ(layer->asked, 1);
  EXPECT_FALSE(layer->offered) << "the window took it";
  ASSERT_FALSE(layer->devices.empty());
  EXPECT_EQ(std::count(layer->devices.begin(), layer->devices.end(), ahead), std::ssize(layer->devices))
      << "every frame draws on the device opened ahead";
  host->release();
}

TEST_F(OverlayWindowX11, KivraGpuLogZeroIsSilent) {
  support::ScopedEnv log("KIVRA_GPU_LOG", "0");
  auto host = live_text();
  int wakes = 0;
  host->bind_wake([&wakes] { ++wakes; }, [] {}, nullptr);
  testing::internal::CaptureStderr();
  host->handle().show();
  const bool shown = x11test::eventually([&] {
    turn(*host, wakes);
    return host->handle().status().has_window == 1;
  }, 30s);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(shown);
  EXPECT_EQ(said.find("a surface draws with"), std::string::npos) << said;
  host->release();
}

// A surface that offers only straight (post-multiplied) alpha, which no Linux surface does today.
class PostMultipliedSurface final : public gpu::Surface {
 public:
  std::optional<gpu::SurfaceConfiguration> get_default_config(const gpu::Adapter&, std::uint32_t w,
                                                              std::uint32_t h) override {
    gpu::SurfaceConfiguration c;
    c.format = gpu::TextureFormat::Bgra8Unorm;
    c.width = w;
    c.height = h;
    return c;
  }
  gpu::SurfaceCapabilities get_capabilities(const gpu::Adapter&) override {
    return {{gpu::TextureFormat::Bgra8Unorm}, {gpu::PresentMode::Fifo}, {gpu::CompositeAlphaMode::PostMultiplied}};
  }
  void configure(gpu::Device&, const gpu::SurfaceConfiguration& config) override { configured = config; }
  std::optional<gpu::SurfaceConfiguration> configured;
};

TEST_F(OverlayWindowX11, ASurfaceTakingOnlyStraightAlphaGetsItsFramesConverted) {
  auto instance = render::Gpu::instance_for();
  ASSERT_TRUE(instance) << instance.error().message();
  auto gpu = render::Gpu::try_new(*instance);
  ASSERT_TRUE(gpu) << gpu.error().message();
  const render::Gpu& g = **gpu;
  PostMultipliedSurface surface;
  auto made = configure_surface(surface, g, "straight", 8, 8, false);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(made->alpha) << "a post-multiplied surface gets the conversion";
  ASSERT_TRUE(surface.configured);
  EXPECT_EQ(surface.configured->alpha_mode, gpu::CompositeAlphaMode::PostMultiplied);
  EXPECT_TRUE(made->description.ends_with("PostMultiplied, Bgra8Unorm")) << made->description;

  // A half-covering red, premultiplied as the renderer draws it, reaches the surface straight.
  render::Renderer renderer(g.device, made->target);
  render::PaintResources resources;
  renderer.prepare(g.device, g.queue, resources, {}, 8, 8);
  auto target = render::Offscreen::with_format(g.device, 8, 8, made->target);
  auto encoder = g.device.create_command_encoder("straight alpha");
  renderer.draw(encoder, made->alpha->composition_view(), render::Vec4{0.5F, 0, 0, 0.5F});
  made->alpha->draw(encoder, target.view);
  target.copy(encoder);
  renderer.submit(g.queue, std::move(encoder));
  const auto rows = target.read(g.device);
  // Bgra8 in memory: blue, green, red, alpha.
  EXPECT_NEAR(rows[2], 255, 1) << "red divided by its alpha";
  EXPECT_NEAR(rows[3], 128, 1);
  EXPECT_EQ(rows[0], 0);
  renderer.release();
}

}  // namespace
}  // namespace kivra::overlay

#include "kivra/testing/no_xlib_macros.hpp"
