// The overlay's real backend: the X11 panel with a Vulkan surface on its window, drawn by the
// overlay's renderer. The GPU, in this order: the overlay's own (kept from an earlier window), the
// one this thread's overlays share while one of them holds it and it serves the surface with
// translucency, the one the window's layer opened ahead of it, the one prepared at start-up, else a
// new one. A 32-bit window on a CPU adapter presents through the host-present surface, as the
// app's windows do; so does a window that is cut to what it draws (no compositing manager), whose
// frames' alpha gives each cut.

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kivra/gpu/backend.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/gpu/vk/host_present.hpp"
#include "kivra/gpu/vk/surface.hpp"
#include "kivra/overlay_host/acquiring.hpp"
#include "kivra/overlay_host/backdrop.hpp"
#include "kivra/overlay_host/core.hpp"
#include "kivra/overlay_host/surface.hpp"
#include "kivra/platform/display_link.hpp"
#include "kivra/platform/panel.hpp"
#include "kivra/platform/window_helpers.hpp"
#include "kivra/render/frame_log.hpp"
#include "kivra/render/overlay_frame.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/render/surface_alpha.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/window/link_window.hpp"
#include "kivra/window/sdl_events.hpp"
#include "kivra/window/surface_config.hpp"
#include "kivra/window/switch_blend.hpp"
#include "platform/x11_native_window.hpp"

namespace kivra::overlay {

namespace {

namespace x = platform::x11;
namespace vk = gpu::vk;

void say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Unset or exactly "0": silent.
bool gpu_log_on() {
  const char* v = std::getenv("KIVRA_GPU_LOG");
  return v != nullptr && std::strcmp(v, "0") != 0;
}

// One line on standard error per drawn overlay frame, with the share of it drawn again.
bool frame_log_on() {
  static const bool on = render::frame_log_level() > 0;
  return on;
}

// The panel's window as its display link asks about it.
class PanelLinkWindow final : public platform::display_link::LinkWindow {
 public:
  explicit PanelLinkWindow(SDL_Window* window) : window_(window) {}
  bool has_display() override { return SDL_GetNumVideoDisplays() > 0; }
  std::optional<platform::display_link::Display> display() override {
    const int index = SDL_GetWindowDisplayIndex(window_);
    if (index < 0) return std::nullopt;
    platform::display_link::Display d;
    d.id = static_cast<std::uint32_t>(index);
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(index, &mode) == 0 && mode.refresh_rate > 0) {
      d.period = std::chrono::nanoseconds(1'000'000'000LL / mode.refresh_rate);
    }
    return d;
  }

 private:
  SDL_Window* window_;
};

class X11Factory;

class X11Window final : public OverlayWindow {
 public:
  X11Window(X11Factory& factory, x::Panel panel)
      : factory_(factory), panel_(std::move(panel)), made_compositing_(panel_.compositing()) {
    SDL_AddEventWatch(&X11Window::watch, this);
  }
  ~X11Window() override;

  void show(Duration fade, Instant now) override {
    shown_->store(true, std::memory_order_release);
    panel_.show(fade, now);
  }
  void hide(Duration fade, Instant now) override {
    panel_.hide(fade, now);
    if (fade == Duration::zero()) shown_->store(false, std::memory_order_release);
    // Shown again, perhaps elsewhere, the window takes a fresh picture of what lies under it.
    if (backdrop_) backdrop_->hidden();
  }
  bool occluded() override { return panel_.occluded(); }
  // Made for a desktop with a compositing manager and there is none now, or the other way round:
  // a new window is translucent or cut to what it draws as the desktop is now.
  bool stale_visual() override { return panel_.compositing() != made_compositing_; }
  std::uint32_t window_number() override { return static_cast<std::uint32_t>(panel_.window_number()); }
  window::WindowId id() override { return SDL_GetWindowID(panel_.sdl_window()); }
  bool capture_excluded() override { return panel_.presence().capture_excluded; }
  std::uint8_t set_capture_exclusion(bool excluded) override { return panel_.set_capture_exclusion(excluded); }
  void set_level(std::int64_t level) override { panel_.set_level(static_cast<long>(level)); }
  void set_input(x::OverlayInput resolved) override { panel_.set_input(resolved); }
  void set_regions(std::vector<x::Rect> regions) override { panel_.set_regions(std::move(regions)); }
  bool pointer_captured() override { return panel_.pointer().captured(); }
  void set_follow_pointer(bool on) override { panel_.set_follow_pointer(on); }
  void request_keys() override { panel_.request_keys(); }
  bool is_key() override { return panel_.is_key(); }
  std::optional<std::pair<float, float>> take_click(bool pressed) override { return panel_.take_click(pressed); }
  std::optional<std::pair<float, float>> take_dropped_release() override { return panel_.take_dropped_release(); }
  std::optional<std::pair<float, float>> take_pointer() override { return panel_.take_pointer(); }
  void pointer_released() override { panel_.pointer_released(); }
  std::uint8_t global_pointer() override { return panel_.global_pointer(); }
  void set_cursor(std::optional<cursor::Cursor> cursor) override { panel_.set_cursor(std::move(cursor)); }
  std::unique_ptr<drag_out::Drag> begin_drag(const drag_out::DragItem& item,
                                             std::optional<drag_out::PointerPicture> picture,
                                             std::function<void()> wake) override {
    const auto ids = platform::x11::x11_ids(panel_.sdl_window());
    if (!ids) return nullptr;
    return drag_out::begin(item, std::move(picture), ids->display, ids->window, std::move(wake));
  }
  std::optional<drag_out::DragImage> snapshot(runtime::RuntimeCore& runtime, const drag_out::Region& region) override;
  std::optional<Instant> next_deadline() override {
    auto at = panel_.next_deadline();
    if (backdrop_ && backdrop_->due() && panel_.shown()) at = at ? std::min(*at, *backdrop_->due()) : backdrop_->due();
    return at;
  }
  void on_timer(Instant now) override {
    panel_.on_timer(now);
    if (!panel_.shown()) shown_->store(false, std::memory_order_release);
    // The desktop under a shown window is looked at again at the backdrop's pace; the window
    // draws again only when it changed.
    if (backdrop_ && panel_.shown() && backdrop_->due() && now >= *backdrop_->due()) {
      const auto found = backdrop_->refresh(now, backdrop_area(), window_number(), false);
      news_.redraw = news_.redraw || found.changed;
      news_.rebuild = news_.rebuild || found.available_changed;
      // The next frame hands the renderer the new picture.
      if (found.changed) given_ = false;
    }
  }
  BackdropNews take_backdrop_news() override { return std::exchange(news_, {}); }
  void observe_pointer(Instant now, bool poll) override { panel_.observe_pointer(now, poll); }
  void place(const placement::Layout& layout, const placement::Placement& placement) override {
    panel_.place(layout, placement);
  }
  std::optional<std::pair<float, float>> rect_size(const placement::Layout& layout,
                                                   const placement::Placement& placement) override {
    const auto rect = panel_.rect(layout, placement);
    if (!rect) return std::nullopt;
    return std::pair{static_cast<float>(rect->width), static_cast<float>(rect->height)};
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> position() override {
    int px = 0;
    int py = 0;
    SDL_GetWindowPosition(panel_.sdl_window(), &px, &py);
    return std::pair{px, py};
  }
  float scale() override { return static_cast<float>(window::display_scale()); }
  std::shared_ptr<void> prewarm() override {
    presume_->store(true, std::memory_order_release);
    auto guard = std::make_shared<x::Prewarm>(panel_.prewarm());
    return std::shared_ptr<void>(guard.get(), [guard, presume = presume_](void*) mutable {
      presume->store(false, std::memory_order_release);
      guard.reset();
    });
  }

  std::expected<void, std::string> configure(std::uint32_t width, std::uint32_t height) override;
  std::optional<window::pacing::MissKind> acquire(unsigned attempts, frame::surface_stats::SurfaceMeter& meter,
                                                  bool check) override;
  bool render_present(runtime::RuntimeCore& runtime) override;
  void wait_idle() override;
  bool renderer_blend() override { return blend_; }
  bool switch_blend(bool blend_srgb) override;
  std::unique_ptr<platform::display_link::DisplayLink> make_link(std::function<void()> wake, bool retry) override {
    PanelLinkWindow on_display(panel_.sdl_window());
    return retry ? platform::display_link::DisplayLink::retry(on_display, std::move(wake), window::link_services())
                 : platform::display_link::DisplayLink::create(on_display, std::move(wake), window::link_services());
  }

  gpu::Surface& surface() {
    if (swapchain) return *swapchain;
    return *host_surface;
  }
  // The overlay's renderer, made in the window's target format if the window opened without one.
  render::Renderer& renderer();
  vk::SurfaceTexture next_texture() { return swapchain ? swapchain->get_current_texture() : host_surface->get_current_texture(); }
  std::function<bool()> visible_now() const {
    return [shown = shown_, presume = presume_] {
      return shown->load(std::memory_order_acquire) || presume->load(std::memory_order_acquire);
    };
  }

  x::Panel& panel() { return panel_; }

  // The window's area on the screen, in global pixels.
  BackdropArea backdrop_area() {
    const auto at = position().value_or(std::pair{0, 0});
    return BackdropArea{at.first, at.second, config.width, config.height};
  }
  // Before a frame: the picture under the window, grabbed when the window was shown or moved,
  // goes to the renderer when it changed.
  void give_backdrop(render::Renderer& r, const gpu::vk::Device& device, const gpu::vk::Queue& queue) {
    if (!backdrop_) return;
    const auto found = backdrop_->refresh(std::chrono::steady_clock::now(), backdrop_area(), window_number(), false);
    news_.rebuild = news_.rebuild || found.available_changed;
    // A renderer that changed its format dropped the picture: it goes again.
    if (!found.changed && given_ && (r.has_backdrop_under() || !backdrop_->picture())) return;
    given_ = true;
    if (const BackdropPicture* picture = backdrop_->picture()) {
      r.set_backdrop_under(device, queue, picture->bgra, picture->width, picture->height);
    } else {
      r.clear_backdrop_under();
    }
  }

  std::optional<vk::Surface> swapchain;
  std::optional<vk::HostPresentSurface> host_surface;
  gpu::SurfaceConfiguration config;
  std::optional<render::surface_alpha::AlphaSurface> alpha;
  vk::SurfaceTexture texture;
  gpu::TextureFormat target = gpu::TextureFormat::Bgra8Unorm;  // what the renderer draws to
  bool blend_ = false;
  std::shared_ptr<GpuLayer> layer_;
  std::shared_ptr<Backdrop> backdrop_;
  std::string name_;  // for the frame log
  bool given_ = false;  // the renderer has this window's picture of the desktop under it
  BackdropNews news_;

 private:
  // Runs inside SDL's event pump as each event is queued. A press on this overlay turns SDL's
  // text input on before the press's text is sent, so that it comes with its Shift and AltGr: a
  // main window that lost the focus turned text input off for every window.
  static int watch(void* self, SDL_Event* event) {
    auto* window = static_cast<X11Window*>(self);
    if (event->type == SDL_SYSWMEVENT) window->panel_.on_event(*event);
    // A host-present window has no contents of its own: what was put goes again.
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_EXPOSED &&
        event->window.windowID == SDL_GetWindowID(window->panel_.sdl_window()) && window->host_surface) {
      (void)window->host_surface->put_again();
    }
    if (event->type == SDL_KEYDOWN && event->key.windowID == SDL_GetWindowID(window->panel_.sdl_window()) &&
        SDL_IsTextInputActive() != SDL_TRUE) {
      SDL_StartTextInput();
    }
    return 0;
  }

  X11Factory& factory_;
  x::Panel panel_;
  std::shared_ptr<std::atomic<bool>> shown_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> presume_ = std::make_shared<std::atomic<bool>>(false);
  bool made_compositing_ = false;
};

class X11Factory final : public WindowFactory {
 public:
  std::expected<std::unique_ptr<OverlayWindow>, Refusal> open(const WindowSpec& spec) override;
  ~X11Factory() override { park_gpu(); }
  void park_gpu() override {
    if (gpu) (void)gpu->device.poll(true);
    if (gpu && renderer && gpu.use_count() == 1) {
      render::warmup::park_gpu(std::move(gpu), std::move(renderer));
    }
    // The renderer's GPU objects go before the device that made them; a GPU other windows share
    // lives on through them.
    if (renderer) renderer->release();
    renderer.reset();
    gpu.reset();
    description.reset();
  }
  bool has_gpu() override { return gpu != nullptr; }
  std::optional<std::string> gpu_description() override { return description; }
  std::vector<window::Monitor> monitors() override {
    std::vector<window::Monitor> list;
    const double scale = window::display_scale();
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
      SDL_Rect r;
      if (SDL_GetDisplayBounds(i, &r) != 0) continue;
      list.push_back(window::Monitor{std::nullopt, static_cast<std::uint32_t>(i), r.x, r.y,
                                     static_cast<std::uint32_t>(r.w), static_cast<std::uint32_t>(r.h), scale});
    }
    return list;
  }
  std::optional<std::size_t> primary() override { return 0; }

  render::SharedGpu gpu;
  std::unique_ptr<render::Renderer> renderer;
  std::optional<std::string> description;
};

X11Window::~X11Window() {
  SDL_DelEventWatch(&X11Window::watch, this);
  // Work still on the GPU holds the surface's images; it ends before the surface goes.
  if (factory_.gpu) (void)factory_.gpu->device.poll(true);
  host_surface.reset();
  swapchain.reset();
}

std::expected<std::unique_ptr<OverlayWindow>, WindowFactory::Refusal> X11Factory::open(const WindowSpec& spec) {
  using R = WindowFactory::Refusal;
  x::PanelOptions options{spec.placement, spec.follow_pointer, spec.capture_excluded, spec.takes_keys,
                          spec.prewarm,   spec.reserved,       spec.level_offset,     spec.input};
  auto panel = x::Panel::create(spec.name, spec.interactive, options, spec.wake, spec.layout.width, spec.layout.height);
  if (!panel) return std::unexpected(R{"could not create its window: " + std::string(SDL_GetError())});
  auto win = std::make_unique<X11Window>(*this, std::move(*panel));
  void* display = win->panel().display();
  const auto number = win->panel().window_number();
  const int depth = ::platform::x11::window_depth(display, number);
  const auto swapchain_on = [&](const vk::Instance& instance) {
    return vk::Surface::create_xlib(instance, display, number, win->visible_now());
  };
  const gpu::Features features{};
  render::SharedGpu chosen = gpu;
  std::unique_ptr<render::Renderer> prewarmed;
  bool fresh = false;
  if (chosen) {
    win->swapchain = swapchain_on(chosen->instance);
    if (!render::translucency::serves(*chosen, *win->swapchain, features, false)) {
      win->swapchain.reset();
      chosen.reset();
    }
  } else {
    // A GPU the window's layer opened ahead of it, where it is making the layer's pipelines, when
    // it serves the surface as well as any adapter could; else the one the main window or another
    // overlay holds; else one as below.
    if (auto ahead = spec.gpu_layer ? spec.gpu_layer->take_gpu() : nullptr) {
      win->swapchain = swapchain_on(ahead->instance);
      if (render::translucency::serves_best(*ahead, *win->swapchain, features)) {
        chosen = std::move(ahead);
        fresh = true;
      } else {
        win->swapchain.reset();
      }
    }
    if (!chosen) {
      if (auto shared = render::shared_gpu().lock()) {
        win->swapchain = swapchain_on(shared->instance);
        if (render::translucency::serves_best(*shared, *win->swapchain, features)) {
          chosen = std::move(shared);
        } else {
          win->swapchain.reset();
        }
      }
    }
  }
  if (!chosen) {
    if (auto taken = render::prewarm::take()) {
      win->swapchain = swapchain_on(taken->gpu->instance);
      if (render::translucency::serves_best(*taken->gpu, *win->swapchain, features)) {
        chosen = std::move(taken->gpu);
        prewarmed = std::move(taken->renderer);
      } else {
        render::gpu_events::starting();
        auto found = render::Gpu::try_for(taken->gpu->instance, &*win->swapchain, features, true);
        if (!found) return std::unexpected(R{found.error().message()});
        chosen = std::move(*found);
      }
    } else {
      auto instance = render::Gpu::instance_for(features);
      if (!instance) return std::unexpected(R{instance.error().message()});
      win->swapchain = swapchain_on(*instance);
      render::gpu_events::starting();
      auto found = render::Gpu::try_for(*instance, &*win->swapchain, features, true);
      if (!found) return std::unexpected(R{found.error().message()});
      chosen = std::move(*found);
    }
    fresh = true;
  }
  if (fresh) {
    if (gpu_log_on()) say("kivra: a surface draws with " + gpu::backend::describe(chosen->device));
    renderer.reset();
    render::shared_gpu() = chosen;
  }
  const bool shaped = win->panel().shaped();
  if (vk::wants_host_present(chosen->adapter, depth) || shaped) {
    win->swapchain.reset();
    win->host_surface = vk::HostPresentSurface::create_xlib(display, number, win->visible_now());
    // Each frame cuts the window to what it covers before it is put.
    if (shaped) {
      win->host_surface->on_frame([panel = &win->panel()](const std::uint32_t* argb, std::uint32_t width,
                                                          std::uint32_t height) {
        panel->shape_to(argb, static_cast<int>(width), static_cast<int>(height));
      });
    }
  }
  const float scale = static_cast<float>(window::display_scale());
  const auto w = static_cast<std::uint32_t>(std::max(1L, std::lround(spec.layout.width * scale)));
  const auto h = static_cast<std::uint32_t>(std::max(1L, std::lround(spec.layout.height * scale)));
  auto configured = configure_surface(win->surface(), *chosen, spec.name, w, h, spec.blend_srgb);
  if (!configured) return std::unexpected(R{configured.error()});
  win->config = configured->config;
  win->alpha = std::move(configured->alpha);
  description = configured->description;
  gpu::vk::Device device = chosen->device;
  (void)x::pin_contents_top_left(display, number);
  const gpu::TextureFormat target = configured->target;
  if (!renderer && prewarmed) renderer = std::move(prewarmed);
  // A window whose layer draws its own frames draws its first ones without the renderer, which
  // it makes when a frame first draws through it: a window opened for a show then waits only for
  // its layer's pipelines, not the renderer's too. A prewarm makes it now, off the show's path.
  if (!renderer && (!spec.gpu_layer || spec.prewarm)) renderer = std::make_unique<render::Renderer>(device, target);
  win->target = target;
  win->blend_ = spec.blend_srgb;
  win->layer_ = spec.gpu_layer;
  win->backdrop_ = spec.backdrop;
  win->name_ = spec.name;
  if (renderer) {
    renderer->set_format(device, target);
    // The renderer the windows share may hold another window's picture.
    if (renderer->has_backdrop_under()) renderer->clear_backdrop_under();
  }
  gpu = std::move(chosen);
  return std::unique_ptr<OverlayWindow>(std::move(win));
}


std::expected<void, std::string> X11Window::configure(std::uint32_t width, std::uint32_t height) {
  config.width = width;
  config.height = height;
  gpu::vk::Device device = factory_.gpu->device;
  if (auto configured = window::configure(surface(), device, config); !configured) {
    return std::unexpected(configured.error().message());
  }
  if (alpha) alpha->resize(device, width, height);
  SDL_SetWindowSize(panel_.sdl_window(), static_cast<int>(width), static_cast<int>(height));
  return {};
}

std::optional<window::pacing::MissKind> X11Window::acquire(unsigned attempts, frame::surface_stats::SurfaceMeter& meter,
                                                           bool check) {
  return acquire_frame(*this, *factory_.gpu, attempts, meter, check);
}

render::Renderer& X11Window::renderer() { return shared_renderer(factory_.renderer, *factory_.gpu, target); }

bool X11Window::render_present(runtime::RuntimeCore& runtime) {
  gpu::vk::Device device = factory_.gpu->device;
  const auto queue = device.queue();
  auto encoder = device.create_command_encoder("overlay frame");
  // Blending in sRGB draws through the linear twin of the surface's sRGB format.
  gpu::TextureViewDescriptor as;
  if (blend_ && gpu::remove_srgb_suffix(config.format) != config.format) as.format = gpu::remove_srgb_suffix(config.format);
  const auto view = texture.texture->create_view(as);
  const auto& drawn = alpha ? alpha->composition_view() : view;
  GpuLayerFrame frame{device, queue, encoder, drawn, drawn.format(), config.width, config.height,
                      runtime.window().pixel_scale, runtime, factory_.renderer.get(),
                      // A hidden window's prewarm; a show's own first frame, drawn ahead of the
                      // mapping, is the one the window shows.
                      presume_->load(std::memory_order_acquire) && !runtime.window().visible,
                      host_surface.has_value() && panel_.shaped(), [this] { return &renderer(); }};
  // Drawn through the renderer's kept picture where the frame lands in the surface's image as it
  // is (no alpha conversion, no other format's view of it): only what changed is drawn and put.
  bool kept_picture = false;
  if (!layer_ || !layer_->paint(frame)) {
    render::Renderer& r = renderer();
    give_backdrop(r, device, queue);
    render::FrameTarget target{device, queue, encoder, drawn, r, runtime.image_pages(), runtime.paint_resources(),
                               runtime.draw_list(), config.width, config.height, 0.0, 0.0,
                               runtime.surface_draws()};
    kept_picture = !alpha && !as.format;
    if (kept_picture) target.texture = &*texture.texture;
    render::render_overlay_frame(target, {});
    runtime.note_retained_layers();
  } else if (factory_.renderer) {
    // The layer drew the image itself: the next picture copied into it goes whole.
    factory_.renderer->forget_targets();
  }
  // A surface that takes straight alpha gets the premultiplied frame converted.
  if (alpha) alpha->draw(encoder, view);
  // A frame drawn without the renderer has nothing of it to send first.
  if (factory_.renderer) {
    factory_.renderer->submit(queue, std::move(encoder));
  } else {
    (void)queue.submit({encoder.finish()});
  }
  std::optional<std::span<const vk::HostPresentSurface::Area>> changed;
  if (kept_picture) changed = factory_.renderer->last_damage().drawn;
  if (frame_log_on()) {
    // A frame drawn without the kept picture (a layer's own, or one converted afterwards) is
    // drawn whole.
    const render::FrameDamage* d = kept_picture ? &factory_.renderer->last_damage() : nullptr;
    const double window = std::max(1.0, double(config.width) * config.height);
    char line[200];
    std::snprintf(line, sizeof line, "kivra: overlay \"%s\" frame %s areas %u redrawn %.1f%%", name_.c_str(),
                  d == nullptr || d->whole ? "whole" : "damaged", d ? d->areas : 1U,
                  d ? 100.0 * double(d->pixels) / window : 100.0);
    say(line);
  }
  if (swapchain) return vk::present(queue, texture, changed) == vk::SurfaceTexture::Status::Good;
  host_surface->present(queue, texture, changed);
  return true;
}

std::optional<drag_out::DragImage> X11Window::snapshot(runtime::RuntimeCore& runtime, const drag_out::Region& region) {
  if (!factory_.gpu || config.width == 0 || config.height == 0) return std::nullopt;
  const color::Color bg = runtime.background_color();
  return drag_out::snapshot(*factory_.gpu, renderer(), runtime, config.width, config.height,
                            {bg.r, bg.g, bg.b, bg.a}, region, runtime.window().pixel_scale);
}

void X11Window::wait_idle() { (void)factory_.gpu->device.poll(true); }

bool X11Window::switch_blend(bool blend_srgb) {
  return window::switch_blend(surface(), *factory_.gpu, config, renderer(), blend_, &alpha, blend_srgb);
}

}  // namespace

std::expected<OverlaySurface, std::string> configure_surface(gpu::Surface& surface, const render::Gpu& gpu,
                                                             const std::string& name, std::uint32_t width,
                                                             std::uint32_t height, bool blend_srgb) {
  auto chosen = window::surface_config(surface, gpu.adapter, width, height, blend_srgb);
  if (!chosen) return std::unexpected("the platform could not create its window or surface");
  OverlaySurface made;
  made.config = chosen->config;
  if (chosen->preferred_alpha) {
    made.config.alpha_mode = *chosen->preferred_alpha;
  } else {
    say("transparency unavailable for overlay " + name + "; drawing it opaque");
    made.config.alpha_mode = gpu::CompositeAlphaMode::Opaque;
  }
  const auto info = gpu.device.adapter_info();
  made.description = "Vulkan on " + info.name + " (" + std::string(gpu::name(info.device_type)) + "), " +
                     std::string(gpu::name(made.config.alpha_mode)) + ", " + std::string(gpu::name(made.config.format));
  gpu::vk::Device device = gpu.device;
  if (auto configured = window::configure(surface, device, made.config); !configured) {
    return std::unexpected("could not configure its GPU surface on Vulkan " + info.name + ": " +
                           configured.error().message());
  }
  made.target = blend_srgb ? gpu::remove_srgb_suffix(made.config.format) : made.config.format;
  // A surface that takes only straight alpha gets the premultiplied frame through a conversion.
  if (made.config.alpha_mode == gpu::CompositeAlphaMode::PostMultiplied) {
    made.alpha.emplace(device, made.target, made.config.width, made.config.height);
  }
  return made;
}

render::Renderer& shared_renderer(std::unique_ptr<render::Renderer>& renderer, const render::Gpu& gpu,
                                  gpu::TextureFormat target) {
  if (!renderer) renderer = std::make_unique<render::Renderer>(gpu.device, target);
  return *renderer;
}

std::shared_ptr<WindowFactory> x11_factory() { return std::make_shared<X11Factory>(); }

}  // namespace kivra::overlay
