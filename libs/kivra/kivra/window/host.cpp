#include "kivra/window/host.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "base/panic.hpp"
#include "kivra/gpu/backend.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/gpu/vk/host_present.hpp"
#include "kivra/gpu/vk/surface.hpp"
#include "kivra/platform/activation.hpp"
#include "kivra/platform/sdl_window.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/window/pacing.hpp"
#include "kivra/window/surface_config.hpp"
#include "kivra/window/win.hpp"

namespace kivra::window::host {

using namespace std::chrono_literals;
using pacing::Duration;

namespace {

std::atomic<unsigned> devices_made{0};

// The app's shared GPU slot: windows reuse the GPU while one of them holds it.
std::weak_ptr<const render::Gpu>& shared_gpu_slot() {
  static std::weak_ptr<const render::Gpu> slot;
  return slot;
}

constexpr Duration kHostPaceStep = std::chrono::nanoseconds(16'666'667);

// KIVRA_GPU_LOG: set to anything but the single character 0 (an empty value counts as set).
bool gpu_log_on() {
  const char* value = std::getenv("KIVRA_GPU_LOG");
  return value != nullptr && std::string_view(value) != "0";
}

void print_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

app::SceneState initial_state_of(const app::MainWindow& description) {
  if (!description.initial_state) base::fatal("the main window has no initial-state function");
  return description.initial_state();
}

// The record of the last presented frame that tells an unchanged frame from a new one.
struct FrameKey {
  color::Color background;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gpu::TextureFormat format = gpu::TextureFormat::Bgra8Unorm;
  float scale = 1.0F;
  bool transparent = false;
  friend bool operator==(const FrameKey&, const FrameKey&) = default;
};

}  // namespace

// The native window of a host with its GPU surface and the pacing state that belongs to it.
struct NativeWin {
  explicit NativeWin(platform::SystemWindow w) : window(std::move(w)) {}
  platform::SystemWindow window;
  std::shared_ptr<std::atomic<bool>> visible = std::make_shared<std::atomic<bool>>(false);
  // The swapchain, or for a 32-bit window on a CPU adapter the host-present surface.
  std::optional<gpu::vk::Surface> swapchain;
  std::optional<gpu::vk::HostPresentSurface> host_surface;
  gpu::SurfaceConfiguration config;

  gpu::Surface& surface() {
    if (swapchain) return *swapchain;
    return *host_surface;
  }
  gpu::vk::SurfaceTexture next_texture() {
    return swapchain ? swapchain->get_current_texture() : host_surface->get_current_texture();
  }
  void present(const gpu::vk::Queue& queue, gpu::vk::SurfaceTexture& texture) {
    if (swapchain) {
      gpu::vk::present(queue, texture);
    } else {
      host_surface->present(queue, texture);
    }
  }
  bool transparent = false;
  float scale = 1.0F;
  win::FirstFrame first;
  win::LaunchDrawables launch;
  pacing::Missed missed;
  Duration first_retry = 16ms;
  pacing::HiddenPace hidden;
  std::optional<win::LinkPace> link;
  std::optional<FrameKey> key;
};

namespace {

// The window's swapchain as acquiring sees it; the texture stays here for the frame.
class SwapchainAcquire final : public pacing::AcquireSurface {
 public:
  SwapchainAcquire(NativeWin& win, gpu::vk::Device& device) : win_(win), device_(device) {}
  std::optional<bool> occluded() override { return !win_.visible->load(std::memory_order_acquire); }
  pacing::SurfaceAnswer next() override {
    texture = win_.next_texture();
    switch (texture.status) {
      case gpu::vk::SurfaceTexture::Status::Good:
        return pacing::SurfaceAnswer::texture;
      case gpu::vk::SurfaceTexture::Status::Outdated:
      case gpu::vk::SurfaceTexture::Status::Occluded:
        return pacing::SurfaceAnswer::outdated;
      case gpu::vk::SurfaceTexture::Status::Timeout:
        return pacing::SurfaceAnswer::timeout;
    }
    return pacing::SurfaceAnswer::other;
  }
  std::expected<void, ConfigureError> reconfigure() override { return configure(win_.surface(), device_, win_.config); }

  gpu::vk::SurfaceTexture texture;

 private:
  NativeWin& win_;
  gpu::vk::Device& device_;
};

color::Color background_of(const runtime::RuntimeCore& runtime, bool transparent) {
  if (!runtime.nodes.empty() && runtime.nodes.front().background.a > 0) return runtime.nodes.front().background;
  // A transparent window shows what is behind it wherever the scene paints nothing.
  if (transparent) return color::Color{0, 0, 0, 0};
  return runtime.appearance == theme::Appearance::dark ? color::Color{0.012F, 0.012F, 0.014F, 1.0F}
                                                         : color::Color{1.0F, 1.0F, 1.0F, 1.0F};
}

}  // namespace

unsigned gpu_devices_made() { return devices_made.load(std::memory_order_relaxed); }

app::SizePoints fitted_size(app::SizePoints requested, const windows::WindowOptions& options) {
  auto minimum = options.min_size.value_or(windows::PointSize{420, 400});
  if (options.max_size) {
    minimum.first = std::min(minimum.first, options.max_size->first);
    minimum.second = std::min(minimum.second, options.max_size->second);
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float max_w = options.max_size ? options.max_size->first : inf;
  const float max_h = options.max_size ? options.max_size->second : inf;
  return {std::min(std::max(requested.width, minimum.first), max_w),
          std::min(std::max(requested.height, minimum.second), max_h)};
}

float fitted_height(float content, const windows::WindowOptions& options) {
  return fitted_size({0, content}, options).height;
}

std::pair<float, float> centred_origin(float screen_x, float screen_y, float screen_w, float screen_h, float width,
                                       float height) {
  float x = screen_x + std::trunc((screen_w - width) * 0.5F);
  float y = screen_y + std::trunc((screen_h - height) * 0.25F);
  x = std::max(screen_x, std::min(x, screen_x + screen_w - width));
  y = std::max(screen_y, std::min(y, screen_y + screen_h - height));
  return {x, y};
}

WindowHost::WindowHost(HostInputs inputs)
    : in_(std::move(inputs)), runtime_(initial_state_of(in_.description)), clock_(Clock::now()) {
  window_handle_.bind(in_.proxy, in_.slot);
  if (in_.description.view) runtime_.set_view(in_.description.view);
  // Everything the frame loop reads starts here: the clock's origin, the appearance, the
  // viewport of the size to use, and a runtime that is not visible until its first frame shows.
  runtime_.origin = Clock::now();
  runtime_.appearance =
      in_.config.theme && *in_.config.theme == "light" ? theme::Appearance::light : theme::Appearance::dark;
  app::SizePoints size = in_.description.size_points;
  if (in_.config.size) size = {float(in_.config.size->width), float(in_.config.size->height)};
  runtime_.width = size.width;
  runtime_.height = size.height;
  runtime_.pixel_scale = 1.0F;
  runtime_.visible = false;
  content_size_ = size;
  // The waker last, once the runtime exists: closures queued earlier wait for `open`.
  in_.handle.set_waker([proxy = in_.proxy, slot = in_.slot] {
    proxy.send(WakeEvent{WakeEvent::Kind::app, slot, 0});
  });
}

WindowHost::~WindowHost() { release(); }

std::uint64_t WindowHost::native_window_number() const {
  return win_ ? win_->window.native_window_number() : 0;
}

std::uint32_t WindowHost::frame_latency() const { return win_ ? win_->config.desired_maximum_frame_latency : 0; }

bool WindowHost::host_present() const { return win_ && win_->host_surface.has_value(); }

void WindowHost::set_launch_error(std::optional<std::string> text) {
  auto& shared = in_.handle.shared();
  auto lock = shared.launch_error_lock.lock();
  shared.launch_error = std::move(text);
}

void WindowHost::publish_shown() {
  in_.handle.shared().main_visible.store(win_ && shown_ && !closed_, std::memory_order_release);
}

void WindowHost::open(ActiveLoop& loop) {
  if (opened_) return;
  opened_ = true;
  started_ = true;
  pump(&loop);
  if (!exited_ && in_.shown_at_start && !win_) open_window(true);
}

void WindowHost::open_window(bool activate) {
  if (win_) {
    if (!shown_) {
      win_->window.show();
      win_->visible->store(true, std::memory_order_release);
      shown_ = true;
      if (win_->host_surface) win_->host_surface->put_again();
      forced_ = true;
      request_redraw();
    }
    if (activate) win_->window.raise();
    publish_shown();
    return;
  }
  auto failed = create_window(activate);
  if (failed) print_line("kivra: could not create the window main: " + *failed);
  set_launch_error(std::move(failed));
  publish_shown();
}

std::optional<std::string> WindowHost::create_window(bool activate) {
  (void)activate;
  // Text is shaped and measured once there is a window to show it: the built-in Inter faces, with
  // the system's fonts behind them for what Inter lacks.
  if (!runtime_.text) runtime_.text = std::make_shared<text::TextSystem>(text::TextSystem::for_window({}, {"Inter", "Inter"}));
  const bool visible = true;
  auto attributes = in_.options.attributes(in_.description.title, std::nullopt, visible,
                                           content_size_ ? content_size_->width : in_.description.size_points.width,
                                           content_size_ ? content_size_->height : in_.description.size_points.height);
  attributes.visible = false;  // shown below, once the surface can take the first frame
  if (in_.refuse_window) {
    if (auto refused = in_.refuse_window(attributes)) return refused;
  }
  auto made = platform::SystemWindow::create(attributes, platform::display_scale());
  if (!made) return made.error().message();
  auto win = std::make_unique<NativeWin>(std::move(*made));
  win->window.set_taskbar_entry(platform::activation_policy() == platform::ActivationPolicy::regular);

  void* display = win->window.native_display();
  const auto number = win->window.native_window_number();
  if (display == nullptr || number == 0) return std::string("the window has no X11 window to draw into");
  const auto visible_now = [visible = win->visible] { return visible->load(std::memory_order_acquire); };
  const auto swapchain_on = [&](const gpu::vk::Instance& instance) {
    return gpu::vk::Surface::create_xlib(instance, display, static_cast<unsigned long>(number), visible_now);
  };
  const bool transparent = in_.options.transparent;

  // GPU, in this order: the one this host holds (the window is being recreated), the app's shared
  // one while a window holds it and it serves this surface, the one prepared at start-up, else a
  // new one. A failure below leaves the host's GPU state as it was.
  render::SharedGpu gpu = gpu_;
  std::unique_ptr<render::Renderer> prewarmed_renderer;
  bool fresh = false;
  if (gpu) {
    win->swapchain = swapchain_on(gpu->instance);
  } else if (auto shared = shared_gpu_slot().lock()) {
    win->swapchain = swapchain_on(shared->instance);
    if (render::translucency::serves(*shared, *win->swapchain, {}, transparent)) {
      gpu = std::move(shared);
    } else {
      win->swapchain.reset();
    }
  }
  if (!gpu) {
    if (auto taken = render::prewarm::take()) {
      win->swapchain = swapchain_on(taken->gpu->instance);
      if (render::translucency::serves(*taken->gpu, *win->swapchain, {}, transparent)) {
        gpu = std::move(taken->gpu);
        prewarmed_renderer = std::move(taken->renderer);
      } else {
        render::gpu_events::starting();
        auto found = render::Gpu::try_for(taken->gpu->instance, &*win->swapchain, {}, transparent);
        if (!found) return found.error().message();
        gpu = std::move(*found);
      }
    } else {
      auto instance = render::Gpu::instance_for();
      if (!instance) return instance.error().message();
      win->swapchain = swapchain_on(*instance);
      render::gpu_events::starting();
      auto found = render::Gpu::try_for(*instance, &*win->swapchain, {}, transparent);
      if (!found) return found.error().message();
      gpu = std::move(*found);
    }
    devices_made.fetch_add(1, std::memory_order_relaxed);
    fresh = true;
  }
  // A 32-bit window on a CPU adapter presents through the host; every other keeps its swapchain.
  if (gpu::vk::wants_host_present(gpu->adapter, win->window.visual_depth())) {
    win->swapchain.reset();
    win->host_surface = gpu::vk::HostPresentSurface::create_xlib(display, static_cast<unsigned long>(number),
                                                                 visible_now);
  }
  gpu::vk::Device device = gpu->device;

  win->scale = static_cast<float>(platform::display_scale());
  const auto [inner_w, inner_h] = win->window.inner_size();
  auto chosen = surface_config(win->surface(), gpu->adapter, static_cast<std::uint32_t>(std::max(inner_w, 1)),
                               static_cast<std::uint32_t>(std::max(inner_h, 1)), false);
  if (!chosen) return std::string("the GPU adapter can't present to this window");
  win->config = chosen->config;
  // The launch presents with a latency of 1; the configured value comes back once it settled.
  if (win->config.desired_maximum_frame_latency >= 2) {
    win->launch.steady = win->config.desired_maximum_frame_latency;
    win->config.desired_maximum_frame_latency = 1;
  } else {
    win->launch.settled = true;
    win->launch.steady = win->config.desired_maximum_frame_latency;
  }
  win->config.alpha_mode = gpu::CompositeAlphaMode::Opaque;
  if (in_.options.transparent) {
    if (chosen->preferred_alpha) {
      win->config.alpha_mode = *chosen->preferred_alpha;
    } else {
      print_line("transparency unavailable for main; using an opaque window");
    }
  }
  win->transparent = win->config.alpha_mode != gpu::CompositeAlphaMode::Opaque;
  if (auto configured = configure(win->surface(), device, win->config); !configured) {
    return configured.error().message();
  }

  // From here the window is the host's. A recreated window keeps its renderer.
  if (!renderer_) {
    renderer_ = prewarmed_renderer ? std::move(prewarmed_renderer)
                                   : std::make_unique<render::Renderer>(gpu->device, win->config.format);
  }
  renderer_->set_format(gpu->device, win->config.format);
  if (fresh) {
    shared_gpu_slot() = gpu;
    if (gpu_log_on()) print_line("kivra: a surface draws with " + gpu::backend::describe(gpu->device));
  }
  gpu_ = std::move(gpu);
  win->first = win::FirstFrame::opened(Clock::now());
  win_ = std::move(win);
  opened_once_ = true;
  idle_ = true;
  forced_ = true;
  runtime_.width = static_cast<float>(inner_w) / win_->scale;
  runtime_.height = static_cast<float>(inner_h) / win_->scale;
  runtime_.pixel_scale = win_->scale;

  // Shown, then the first frame at once, so that the window never maps empty for long.
  win_->window.show();
  win_->visible->store(true, std::memory_order_release);
  shown_ = true;
  if (activate) win_->window.raise();
  const auto presented = meter_.presented;
  draw(false);
  if (meter_.presented == presented) request_redraw();
  return std::nullopt;
}

void WindowHost::hide_window() {
  if (!win_ || !shown_) return;
  win_->window.hide();
  win_->visible->store(false, std::memory_order_release);
  shown_ = false;
  retry_at_.reset();
  publish_shown();
}

void WindowHost::reveal(Instant now) {
  (void)now;
  open_window(false);
}

std::pair<bool, double> WindowHost::step_clock(Instant frame_time, bool force) {
  const auto [a, b] = clock_.step(frame_time, force || runtime_.force);
  const bool changed = runtime_.advance(a, b);
  return {changed, a + b};
}

void WindowHost::frame_missed(pacing::MissKind kind, bool stepped, Instant now) {
  (void)stepped;
  retry_at_ = win_ ? win_->missed.retry(kind, false, now) : std::nullopt;
  if (in_.observer) in_.observer(HostEvent::skipped);
}

void WindowHost::fit_window(bool animate, double time) {
  (void)animate;
  (void)time;
}

void WindowHost::draw(bool in_resize) {
  if (!win_ || !gpu_ || !renderer_) return;
  gpu::vk::Device device = gpu_->device;
  if (!shown_) return;  // a hidden window draws nothing; its runtime advances without frames
  const Instant now = Clock::now();
  if (!in_resize && retry_at_ && *retry_at_ > now && !win_->first.reveal_requested) return;
  if (win_->window.minimized()) {
    meter_.skip();
    frame_missed(pacing::MissKind::not_now, false, now);
    return;
  }
  meter_.redraw(false);

  // Geometry: the surface and the viewport follow the window's inner size.
  const auto [inner_w, inner_h] = win_->window.inner_size();
  win::resize_surface(win_->surface(), device, win_->config, static_cast<std::uint32_t>(std::max(inner_w, 0)),
                      static_cast<std::uint32_t>(std::max(inner_h, 0)));
  runtime_.width = static_cast<float>(inner_w) / win_->scale;
  runtime_.height = static_cast<float>(inner_h) / win_->scale;
  retry_at_.reset();

  const bool by_turn = std::exchange(redraw_by_turn_, false);
  bool stepped = false;
  bool changed = false;
  const auto key_now = [&] {
    return FrameKey{background_of(runtime_, win_->transparent), win_->config.width, win_->config.height, win_->config.format,
                    win_->scale, win_->transparent};
  };
  if (by_turn && win_->key && !forced_ && runtime_.visible) {
    changed = step_clock(now, false).first;
    stepped = true;
    if (!changed && *win_->key == key_now()) {
      // Nothing would differ from the frame on screen: stop pacing and go idle.
      idle_ = true;
      meter_.set_pacing(false);
      if (in_.observer) in_.observer(HostEvent::idle);
      return;
    }
  }

  SwapchainAcquire acquired(*win_, device);
  if (auto miss = pacing::acquire(acquired, 1, meter_)) {
    frame_missed(*miss, stepped, now);
    return;
  }
  if (!runtime_.visible && inner_w > 0 && inner_h > 0) {
    runtime_.visible = true;
    runtime_.needs_relayout = true;
    runtime_.repaint = true;
  }
  if (!stepped) changed = step_clock(now, false).first;
  win_->missed.backoff = pacing::kRetryFloor;
  win_->first_retry = 16ms;

  const FrameKey key = key_now();
  // The renderer clears to the scene's background and draws the runtime's display list over it.
  const std::uint32_t width = win_->config.width;
  const std::uint32_t height = win_->config.height;
  const auto queue = device.queue();
  // The glyph atlas pages live in the window's text system; the renderer uploads their dirty rows.
  renderer_->prepare(device, queue, runtime_.paint_resources(), runtime_.draw_list(), width, height);
  auto encoder = device.create_command_encoder("frame");
  renderer_->draw(encoder, acquired.texture.texture->create_view(),
                  render::Vec4{key.background.r, key.background.g, key.background.b, key.background.a});
  renderer_->submit(queue, std::move(encoder));
  win_->present(queue, acquired.texture);
  if (!win_->first.frame_ready) {
    device.poll(false);
    win_->first.frame_ready = true;
  }
  meter_.present();
  if (in_.observer) in_.observer(HostEvent::frame);

  const bool was_forced = std::exchange(forced_, false);
  idle_ = !changed && !(was_forced && win_->key && *win_->key != key);
  win_->key = key;
  if (auto steady = win_->launch.settle(idle_, now)) {
    win_->config.desired_maximum_frame_latency = *steady;
    (void)configure(win_->surface(), device, win_->config);
  }
  // Pacing without a display link: the next frame one 60 Hz period after this one.
  if (!idle_) retry_at_ = now + kHostPaceStep;
  meter_.set_pacing(!idle_);
}

void WindowHost::begin_iteration(StartCause cause) {
  const Instant now = cause.start == Instant{} ? Clock::now() : cause.start;
  if (win_) {
    // First frame: the ready deadline passing without a frame still counts the window ready.
    if (!ready_signalled_ && win_->first.ready_due(now)) {
      win_->first.done = true;
      ready_signalled_ = true;
    }
  }
  if (retry_at_ && now >= *retry_at_) {
    retry_at_.reset();
    if (shown_) {
      request_redraw();
      redraw_by_turn_ = true;
    }
  }
  if (!shown_ && win_ && win_->hidden.take_due(now)) request_redraw();
  if (cause.kind == StartCause::Kind::wait_cancelled || cause.kind == StartCause::Kind::init) return;
  const auto wake = pacing::paced_wake(runtime_, now);
  if (!wake || *wake > now) return;
  if (!win_ || !shown_) {
    advance_without_drawing();
    return;
  }
  request_redraw();
  redraw_by_turn_ = true;
}

void WindowHost::advance_without_drawing() {
  if (!runtime_.actions.empty() || runtime_.has_pending_work()) {
    if (runtime_.advance(0, 0)) runtime_.advance(0, 0);
  }
}

std::optional<Instant> WindowHost::wake_deadline() {
  const Instant now = Clock::now();
  std::optional<Instant> at = pacing::paced_wake(runtime_, now);
  if (!win_) return at;
  at = earliest(at, reveal_check_);
  if (!ready_signalled_) at = earliest(at, win_->first.ready_deadline());
  at = earliest(at, retry_at_);
  if (!shown_) at = earliest(at, win_->hidden.deadline());
  return at;
}

void WindowHost::deliver(const WakeEvent& event) {
  if (event.kind == WakeEvent::Kind::app || event.kind == WakeEvent::Kind::window) pump(nullptr);
}

bool WindowHost::owns_window(WindowId id) { return win_ && win_->window.id() == id; }

void WindowHost::window_event(ActiveLoop& loop, WindowId, const WindowEvent& event) {
  using K = WindowEvent::Kind;
  switch (event.kind) {
    case K::redraw_requested:
      // The host-present surface puts its last frame back at once; the window library's own
      // surface keeps its contents.
      if (win_ && win_->host_surface) win_->host_surface->put_again();
      draw(false);
      break;
    case K::resized:
      forced_ = true;
      draw(true);
      break;
    case K::focused:
      focus_stamp_ = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
      runtime_.window_focus_changed(true);
      break;
    case K::unfocused:
      runtime_.window_focus_changed(false);
      break;
    case K::close_requested:
      // The main window hides on close; the app goes on in the tray.
      hide_window();
      break;
    default:
      break;
  }
  serve_requests(&loop);
}

bool WindowHost::step(ActiveLoop& loop) {
  pump(&loop);
  if (redraw_wanted_ && !closed_) {
    redraw_wanted_ = false;
    draw(false);
  }
  return false;
}

void WindowHost::pump(ActiveLoop* loop) {
  if (!opened_ || closed_) return;
  bool exit_asked = false;
  bool hide_asked = false;
  // Closures queued while these run stay queued for the next turn.
  for (auto& closure : in_.handle.take_queue()) {
    const bool rebuild = runtime_.run_with_tx(closure, [&](el::tx::Tx& tx) {
      switch (tx.close_request()) {
        case el::tx::CloseRequest::quit_app:
          exit_asked = true;
          break;
        case el::tx::CloseRequest::close_window:
          hide_asked = true;
          break;
        case el::tx::CloseRequest::none:
          break;
      }
    });
    if (rebuild) {
      forced_ = true;
      request_redraw();
    }
  }
  if (!win_ || !shown_) runtime_.pending = el::tx::Tx{};
  if (hide_asked) hide_window();
  app::AppRequests requests = in_.handle.take_requests();
  if (requests.exit || exit_asked) {
    exited_ = true;
    if (loop) loop->exit();
    return;
  }
  if (requests.window) {
    std::visit(
        [&](const auto& request) {
          using R = std::decay_t<decltype(request)>;
          if constexpr (std::is_same_v<R, app::ShowWindow>) {
            open_window(false);
          } else if constexpr (std::is_same_v<R, app::FocusWindow>) {
            open_window(true);
          } else {
            hide_window();
          }
        },
        *requests.window);
  }
  if (requests.focus) open_window(true);
  if (requests.dock_icon && win_) win_->window.set_taskbar_entry(*requests.dock_icon);
  if (requests.frame) redraw();
  serve_requests(loop);
}

void WindowHost::serve_requests(ActiveLoop* loop) {
  (void)loop;
  publish_shown();
}

void WindowHost::release() {
  // Work still on the GPU holds the surface's images; it ends before the surface goes.
  if (gpu_) gpu_->device.poll(true);
  win_.reset();
  if (gpu_) gpu_->device.poll(true);
  // The renderer's GPU objects go before the device that made them.
  if (renderer_) renderer_->release();
  renderer_.reset();
  gpu_.reset();
  shown_ = false;
  in_.handle.shared().main_visible.store(false, std::memory_order_release);
}

ReopenState WindowHost::reopen_state() {
  const bool on_screen = win_ && shown_ && !win_->window.minimized();
  const bool minimized = win_ && shown_ && win_->window.minimized();
  std::optional<std::uint64_t> stamp;
  if (focus_stamp_ != 0) stamp = focus_stamp_;
  return ReopenState{stamp, !closed_, on_screen, minimized, keeps_app_alive()};
}

void WindowHost::restore(ActiveLoop& loop) {
  if (opened_ && !closed_ && in_.handle.has_pending()) pump(&loop);
}

void WindowHost::bring_to_front() {
  if (started_ && !closed_) open_window(true);
}

}  // namespace kivra::window::host
