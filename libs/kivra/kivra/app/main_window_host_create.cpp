// The main window host's window creation: the native window, its GPU surface and renderer.

#include "kivra/app/main_window_host.hpp"
#include "kivra/app/main_window_host_native.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/log.hpp"
#include "kivra/app/tooling_runs.hpp"
#include "kivra/edit/ime.hpp"
#include "kivra/gpu/backend.hpp"
#include "kivra/gpu/vk/host_present.hpp"
#include "kivra/gpu/vk/surface.hpp"
#include "kivra/input/time.hpp"
#include "kivra/platform/activation.hpp"
#include "kivra/frame/present_time.hpp"
#include "kivra/platform/display_link.hpp"
#include "kivra/platform/drop_x11.hpp"
#include "kivra/platform/window_helpers.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/window/windows.hpp"
#include "kivra/window/chrome.hpp"
#include "kivra/window/sdl_events.hpp"
#include "kivra/window/surface_config.hpp"
#include "kivra/window/link_window.hpp"

namespace kivra::window::host {

namespace {

// KIVRA_GPU_LOG: set to anything but the single character 0 (an empty value counts as set).
bool gpu_log_on() {
  const char* value = std::getenv("KIVRA_GPU_LOG");
  return value != nullptr && std::string_view(value) != "0";
}

// The window's GPU in the order `create_window` gives, with the prepared renderer and the warm-up
// frame still on its way that came with it; `fresh` tells a GPU made here. Why there is none, if
// so.
template <typename SwapchainOn>
std::optional<std::string> choose_gpu(NativeWin& win, render::SharedGpu& gpu, std::unique_ptr<render::Renderer>& prewarmed_renderer,
                                      std::unique_ptr<render::prewarm::KindWarmUp>& prewarmed_warm_up, bool& fresh,
                                      bool transparent, const SwapchainOn& swapchain_on) {
  if (gpu) {
    win.swapchain = swapchain_on(gpu->instance);
  } else if (auto shared = render::shared_gpu().lock()) {
    win.swapchain = swapchain_on(shared->instance);
    if (render::translucency::serves(*shared, *win.swapchain, {}, transparent)) {
      gpu = std::move(shared);
    } else {
      win.swapchain.reset();
    }
  }
  if (!gpu) {
    if (auto taken = render::prewarm::take()) {
      win.swapchain = swapchain_on(taken->gpu->instance);
      if (render::translucency::serves(*taken->gpu, *win.swapchain, {}, transparent)) {
        gpu = std::move(taken->gpu);
        prewarmed_renderer = std::move(taken->renderer);
        prewarmed_warm_up = std::move(taken->warm_up);
      } else {
        render::gpu_events::starting();
        auto found = render::Gpu::try_for(taken->gpu->instance, &*win.swapchain, {}, transparent);
        if (!found) return found.error().message();
        gpu = std::move(*found);
      }
    } else {
      auto instance = render::Gpu::instance_for();
      if (!instance) return instance.error().message();
      win.swapchain = swapchain_on(*instance);
      render::gpu_events::starting();
      auto found = render::Gpu::try_for(*instance, &*win.swapchain, {}, transparent);
      if (!found) return found.error().message();
      gpu = std::move(*found);
    }
    devices_made.fetch_add(1, std::memory_order_relaxed);
    fresh = true;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WindowHost::configure_surface(NativeWin& win, const render::Gpu& gpu, std::int32_t inner_w,
                                                        std::int32_t inner_h) {
  gpu::vk::Device device = gpu.device;
  auto chosen = surface_config(win.surface(), gpu.adapter, static_cast<std::uint32_t>(std::max(inner_w, 1)),
                               static_cast<std::uint32_t>(std::max(inner_h, 1)), false);
  if (!chosen) return std::string("the GPU adapter can't present to this window");
  win.config = chosen->config;
  // The launch presents with a latency of 1; the configured value comes back once it settled.
  if (win.config.desired_maximum_frame_latency >= 2) {
    win.launch.steady = win.config.desired_maximum_frame_latency;
    win.config.desired_maximum_frame_latency = 1;
  } else {
    win.launch.settled = true;
    win.launch.steady = win.config.desired_maximum_frame_latency;
  }
  win.config.alpha_mode = gpu::CompositeAlphaMode::Opaque;
  if (in_.options.transparent) {
    // A window without alpha in its visual shows none of the frame's, whatever its surface offers.
    if (chosen->preferred_alpha && (win.swapchain || win.window.visual_depth() == 32)) {
      win.config.alpha_mode = *chosen->preferred_alpha;
    } else {
      print_line("transparency unavailable for main; using an opaque window");
    }
  }
  win.transparent = win.config.alpha_mode != gpu::CompositeAlphaMode::Opaque;
  // A transparent window clears to nothing and shows what is behind it where the scene paints none.
  runtime_.set_transparent_background(win.transparent);
  if (auto configured = configure(win.surface(), device, win.config); !configured) {
    return configured.error().message();
  }
  if (in_.config.trace) {
    win.present_log = std::make_shared<kivra::frame::present_time::Log>();
    win.present_hook = win.swapchain ? kivra::frame::present_time::LayerHook::attach(*win.swapchain, win.present_log)
                                     : kivra::frame::present_time::LayerHook::attach(*win.host_surface, win.present_log);
  }
  return std::nullopt;
}

void WindowHost::open_trace(const NativeWin* win) {
  if (in_.config.trace && !trace_) {
    if (app::ToolingRuns* tooling = app::installed_tooling()) {
      trace_start_ = Clock::now();
      app::WindowTraceStart start;
      start.path = *in_.config.trace;
      start.all_elements = in_.config.trace_all;
      start.width = runtime_.window().width;
      start.height = runtime_.window().height;
      start.hz = win != nullptr && win->link ? win->link->refresh_hz() : 60.0;
      start.scale = win != nullptr ? win->scale : static_cast<float>(window::display_scale());
      if (win != nullptr) start.presents = win->present_log;
      start.start = trace_start_;
      start.surface = meter_.shared();
      trace_ = tooling->open_window_trace(start);
      // Each line carries the event log's lines since the last.
      if (trace_) runtime_.set_event_logging(true);
    }
  }
}

void WindowHost::take_gpu(render::SharedGpu gpu, std::unique_ptr<render::Renderer> prewarmed_renderer, bool fresh,
                          gpu::TextureFormat format) {
  // From here the window is the host's. A recreated window keeps its renderer.
  if (!renderer_) {
    // Without the prewarm's (a show after a hide), the first frame's kind pipelines are made side
    // by side by the kinds' warm-up, as the prewarm makes them: a software rasteriser generates a
    // pipeline's code at its first draw, on its queue's thread, so each kind's small frame is
    // submitted once its pipeline is made, and that thread works while the others compile and
    // this thread builds the window's first frame. The renderer then finds them in the store; the
    // layers' follow in the background.
    if (prewarmed_renderer == nullptr) kind_warm_up_ = render::prewarm::start_kind_warm_up(gpu, format);
    renderer_ = prewarmed_renderer ? std::move(prewarmed_renderer)
                                   : std::make_unique<render::Renderer>(
                                         gpu->device, format,
                                         render::Renderer::shown_again_pipelines(format));
  }
  renderer_->set_format(gpu->device, format);
  if (fresh) {
    render::shared_gpu() = gpu;
    if (gpu_log_on()) print_line("kivra: a surface draws with " + gpu::backend::describe(gpu->device));
  }
  gpu_ = std::move(gpu);
}

void WindowHost::attach_window_services() {
  win_->lights = platform::traffic_lights::Spot::make(&win_->window, win_->window.native_window_number());
  (void)place_chrome(win_->window, in_.traffic_lights);
  win_->window.watch_visibility([covered = win_->covered](bool now) { *covered = now; });
  // Files and images dragged in from other applications come to the window over XDND.
  platform::drop::install(win_->window.native_window_number(),
                          [proxy = in_.proxy, slot = in_.slot] { proxy.send(WakeEvent{WakeEvent::Kind::window, slot, 0}); });
  // Touchpads and high-resolution wheels scroll by fractions of a step, which only the
  // platform's own wheel reads.
  wheel_ = platform::wheel::Wheel::start(win_->window.native_window_number(),
                                         [proxy = in_.proxy, slot = in_.slot] { proxy.send(WakeEvent{WakeEvent::Kind::window, slot, 0}); });
  // Where the app asked the window to be before it existed.
  if (position_) {
    win_->window.move_outer(position_->x, position_->y);
  } else if (placement_) {
    win_->window.place_on(placement_->display, placement_->x, placement_->y, win_->scale);
  }
}

std::optional<std::string> WindowHost::create_window(bool activate) {
  (void)activate;
  // Where the way to the first frame goes, at debug level: each step's share shows what to take
  // off that path or move to the start-up thread's prewarm.
  const auto started = std::chrono::steady_clock::now();
  // Text is shaped and measured once there is a window to show it (with content fit, from the
  // start), in the app's font pair (the
  // first two entries of its text settings; the built-in Inter for one it leaves empty), with the
  // system's fonts behind them for what those lack.
  make_text_system();
  const bool visible = true;
  auto attributes = in_.options.attributes(title_.value_or(in_.description.title), std::nullopt, visible,
                                           content_size_ ? content_size_->width : in_.description.size_points.width,
                                           content_size_ ? content_size_->height : in_.description.size_points.height);
  attributes.visible = false;  // shown below, once the surface can take the first frame
  if (in_.refuse_window) {
    if (auto refused = in_.refuse_window(attributes)) return refused;
  }
  const std::int64_t text_ms = ms_since(started);
  const auto window_start = std::chrono::steady_clock::now();
  auto made = window::SystemWindow::create(attributes, window::display_scale());
  if (!made) return made.error().message();
  auto win = std::make_unique<NativeWin>(std::move(*made));
  win->fullscreen.emplace(win->window);
  win->window.set_taskbar_entry(platform::activation_policy() == platform::ActivationPolicy::regular);
  if (in_.options.click_through) {
    // A window that stays clickable is still a window: creation goes on.
    auto refused = in_.refuse_click_through ? in_.refuse_click_through() : win->window.set_click_through();
    if (refused) print_line("click-through unavailable for main: " + *refused);
  }

  // The window lives on an X server, or on a Wayland compositor when the window library runs on
  // its Wayland backend.
  void* display = win->window.native_display();
  const auto number = win->window.native_window_number();
  const auto wayland = win->window.wayland_surface();
  if (!wayland && (display == nullptr || number == 0)) return std::string("the window has no native window to draw into");
  if (!wayland) {
    // Stale contents stay at the top-left while the window resizes; an always-on-top window asks
    // the window manager to keep it above the others.
    (void)platform::x11::pin_contents_top_left(display, static_cast<unsigned long>(number));
    if (in_.options.level == windows::WindowLevel::always_on_top) {
      platform::x11::configure_window(display, static_cast<unsigned long>(number), {3, false, std::nullopt}, false);
    }
  }
  const auto visible_now = [visible = win->visible, presume = win->presume] {
    return visible->load(std::memory_order_acquire) || presume->load(std::memory_order_acquire);
  };
  const auto swapchain_on = [&](const gpu::vk::Instance& instance) {
    if (wayland) return gpu::vk::Surface::create_wayland(instance, wayland->display, wayland->surface, visible_now);
    return gpu::vk::Surface::create_xlib(instance, display, static_cast<unsigned long>(number), visible_now);
  };
  const bool transparent = in_.options.transparent;

  // GPU, in this order: the one this host holds (the window is being recreated), the app's shared
  // one while a window holds it and it serves this surface, the one prepared at start-up, else a
  // new one. A failure below leaves the host's GPU state as it was.
  const std::int64_t window_ms = ms_since(window_start);
  const auto gpu_start = std::chrono::steady_clock::now();
  render::SharedGpu gpu = gpu_;
  std::unique_ptr<render::Renderer> prewarmed_renderer;
  std::unique_ptr<render::prewarm::KindWarmUp> prewarmed_warm_up;
  bool fresh = false;
  if (auto failed = choose_gpu(*win, gpu, prewarmed_renderer, prewarmed_warm_up, fresh, transparent, swapchain_on)) {
    return failed;
  }
  // A window on a CPU adapter presents through the host, which puts only what changed; a real GPU
  // keeps its swapchain, and so does a Wayland window, whose driver hands the compositor shared
  // memory buffers of its own.
  if (!wayland && gpu::vk::wants_host_present(gpu->adapter, win->window.visual_depth())) {
    win->swapchain.reset();
    win->host_surface = gpu::vk::HostPresentSurface::create_xlib(display, static_cast<unsigned long>(number),
                                                                 visible_now);
  }

  win->scale = static_cast<float>(window::display_scale());
  const auto [inner_w, inner_h] = win->window.inner_size();
  if (auto failed = configure_surface(*win, *gpu, inner_w, inner_h)) return failed;

  open_trace(win.get());

  const std::int64_t gpu_ms = ms_since(gpu_start);
  const auto renderer_start = std::chrono::steady_clock::now();
  const bool from_prewarm = prewarmed_renderer != nullptr;
  take_gpu(std::move(gpu), std::move(prewarmed_renderer), fresh, win->config.format);
  // The prewarm's warm-up frame may still be on the device; it is let go of once the first frame
  // has waited for the device.
  if (prewarmed_warm_up) kind_warm_up_ = std::move(prewarmed_warm_up);
  const std::int64_t renderer_ms = ms_since(renderer_start);
  win->first = win::FirstFrame::opened(Clock::now());
  // Paced by a display link at the refresh of the output that shows the window; while the window
  // library has no display there is none, and presents retry it.
  {
    SdlLinkWindow on_display(win->window);
    win->link = platform::display_link::DisplayLink::create(on_display, link_wake(), link_services());
  }
  win_ = std::move(win);
  attach_window_services();
  opened_once_ = true;
  attach_accessibility();
  idle_ = true;
  forced_ = true;
  (void)runtime::set_viewport(runtime_, static_cast<float>(inner_w) / win_->scale,
                              static_cast<float>(inner_h) / win_->scale, win_->scale, in_.options.content_fit);
  note_origin(static_cast<float>(win_->window.position().first) / win_->scale,
              static_cast<float>(win_->window.position().second) / win_->scale);

  const auto presented = meter_.counts().presented;
  const auto draw_start = std::chrono::steady_clock::now();
  const auto log_opened = [&] {
    BASE_DEBUG(kTarget, "window opened", {"text_ms", text_ms}, {"window_ms", window_ms}, {"gpu_ms", gpu_ms},
               {"renderer_ms", renderer_ms}, {"first_draw_ms", ms_since(draw_start)}, {"total_ms", ms_since(started)},
               {"prewarmed", from_prewarm}, {"fresh_gpu", fresh}, {"hidden", in_.draws_while_hidden},
               {"presented", meter_.counts().presented != presented});
  };
  if (in_.draws_while_hidden) {
    // Created invisible: its first frame is drawn into the hidden window, which is revealed
    // once that frame is ready.
    win_->first.prepare(Clock::now());
    draw(false);
    kind_warm_up_.reset();
    if (from_prewarm) layer_warm_up_ = render::prewarm::start_layer_warm_up(gpu_, win_->config.format);
    log_opened();
    request_redraw();
    return std::nullopt;
  }
  // The first frame is drawn into the unmapped window, which maps right before that frame's
  // present: the window never shows empty. A frame that could not be drawn maps it here.
  win_->visible->store(true, std::memory_order_release);
  shown_ = true;
  map_at_present_ = activate ? MapAtPresent::map_and_raise : MapAtPresent::map;
  draw(false);
  map_waiting_window();
  // The first frame waited for the device, warm-up included. The prewarm left the layers' warm-up
  // to come behind it.
  kind_warm_up_.reset();
  if (from_prewarm) layer_warm_up_ = render::prewarm::start_layer_warm_up(gpu_, win_->config.format);
  log_opened();
  if (meter_.counts().presented == presented) request_redraw();
  return std::nullopt;
}

}  // namespace kivra::window::host
