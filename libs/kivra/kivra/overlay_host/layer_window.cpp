// The overlay's backend on a Wayland compositor with the layer shell: each window is a layer
// surface in the overlay layer with a Vulkan surface on it, drawn by the overlay's renderer. It
// stands above every application window and never takes the keyboard; its input region is the
// pointer state's, so clicks beside what it takes reach the window below. While it is shown and
// takes the pointer, the connection's watch wakes the loop when the compositor sends something.
// A hidden window is unmapped (a null buffer) at once, and maps again with its next frame after a
// new configure. A layer surface has no opacity the compositor applies, so a fading show or hide
// scales the window's frames by the fade's opacity, a frame each step, and unmaps at its end.
// An overlay placed by the pointer goes where the user is: no client learns where the pointer is,
// so where the compositor's foreign-toplevel list names the focused window, the overlay shows on
// that window's output (a new layer surface when the focus moved to another output since it last
// showed); elsewhere the compositor chooses.
// Where the compositor has no layer shell (mutter), the X11 panel on XWayland serves instead.

#include <algorithm>
#include <cmath>
#include <utility>

#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/gpu/vk/surface.hpp"
#include "kivra/overlay_host/acquiring.hpp"
#include "kivra/overlay_host/core.hpp"
#include "kivra/overlay_host/surface.hpp"
#include "kivra/platform/display_link.hpp"
#include "kivra/platform/panel_input.hpp"
#include "kivra/platform/window_helpers.hpp"
#include "kivra/render/frame_opacity.hpp"
#include "kivra/render/overlay_frame.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/window/link_window.hpp"
#include "kivra/window/surface_config.hpp"
#include "kivra/window/switch_blend.hpp"
#include "platform/desktop_session.hpp"
#include "platform/wayland_layer.hpp"
#include "platform/wayland_toplevels.hpp"

namespace kivra::overlay {

namespace {

namespace vk = gpu::vk;
namespace wl = ::platform::wayland;
using platform::x11::OverlayInput;
using platform::x11::PointerReading;
using platform::x11::PointerState;

// The frame interval the display link assumes, and the step of a fade's opacity.
constexpr auto kFrame = std::chrono::nanoseconds(16'666'667);

// The one connection this process's overlays share, while one of them holds it. Main thread only.
std::weak_ptr<wl::LayerShell>& shared_shell() {
  static std::weak_ptr<wl::LayerShell> cell;
  return cell;
}

// An output's scale, at least 1.
int scale_of(const wl::Output& output) { return std::max(1, output.scale); }

// The outputs in the compositor's global space, whose units are surface coordinates: a scaled
// output's mode holds `scale` pixels a side for each.
std::vector<platform::x11::ScreenInfo> screens_of(const std::vector<wl::Output>& outputs) {
  std::vector<platform::x11::ScreenInfo> list;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto& o = outputs[i];
    const double scale = scale_of(o);
    const platform::x11::Frame bounds{static_cast<double>(o.x), static_cast<double>(o.y), o.width / scale,
                                      o.height / scale};
    list.push_back({static_cast<std::uint32_t>(i), bounds, bounds});
  }
  return list;
}

// The output a placement names; none asks the compositor for the one the user is on.
std::optional<std::size_t> output_of(const placement::Placement& placement, std::size_t count) {
  if (std::holds_alternative<placement::Pointer>(placement.screen)) return std::nullopt;
  std::size_t index = 0;
  if (const auto* m = std::get_if<placement::Monitor>(&placement.screen)) index = m->display;
  if (const auto* d = std::get_if<placement::Display>(&placement.screen)) index = d->id;
  return index < count ? index : 0;
}

class LayerLinkWindow final : public platform::display_link::LinkWindow {
 public:
  bool has_display() override { return true; }
  std::optional<platform::display_link::Display> display() override {
    platform::display_link::Display d;
    d.period = kFrame;
    return d;
  }
};

class LayerFactory;

class LayerWindow final : public OverlayWindow {
 public:
  LayerWindow(LayerFactory& factory, std::shared_ptr<wl::LayerShell> shell, wl::LayerSurface surface,
              const WindowSpec& spec, std::optional<std::size_t> output, std::uint32_t number)
      : factory_(factory),
        shell_(std::move(shell)),
        surface_(std::move(surface)),
        name_(spec.name),
        wake_(spec.wake),
        placement_(spec.placement),
        output_(output),
        scale_(output_scale()),
        number_(number),
        capture_excluded_(spec.capture_excluded),
        pointer_(std::make_shared<PointerState>(
            [this](const std::optional<std::vector<platform::x11::Rect>>& region) { apply_region(region); }, number)) {
    pointer_->follow_pointer = spec.follow_pointer;
    const bool interactive = spec.interactive;
    const OverlayInput input = spec.input != OverlayInput::Legacy ? spec.input
                               : interactive                      ? OverlayInput::All
                                                                  : OverlayInput::None;
    pointer_->set_input(input, reading(), false, {});
    apply_region(std::vector<platform::x11::Rect>{});
  }
  ~LayerWindow() override;

  void show(Duration fade, Instant now) override {
    const bool was_shown = shown();
    if (!was_shown) follow_focus();
    fade_to(was_shown ? opacity_ : 0.0, 1.0, fade, now);
    shown_->store(true, std::memory_order_release);
    pointer_->sync(reading(), &wake_);
    surface_.commit();
    follow_compositor();
  }
  void hide(Duration fade, Instant now) override;
  bool occluded() override { return false; }
  std::uint32_t window_number() override { return number_; }
  window::WindowId id() override { return 0; }
  bool capture_excluded() override { return capture_excluded_; }
  std::uint8_t set_capture_exclusion(bool excluded) override {
    capture_excluded_ = excluded;
    return excluded ? 2 : 0;
  }
  // Surfaces of one layer stack as the compositor likes: every overlay is in the overlay layer.
  void set_level(std::int64_t level) override { (void)level; }
  void set_input(OverlayInput resolved) override {
    pointer_->set_input(resolved, reading(), takes_input(), wake_);
    surface_.commit();
    follow_compositor();
  }
  void set_regions(std::vector<platform::x11::Rect> regions) override {
    if (pointer_->set_regions(std::move(regions), reading(), takes_input())) surface_.commit();
  }
  bool pointer_captured() override { return pointer_->captured(); }
  void set_follow_pointer(bool on) override { pointer_->follow_pointer = on; }
  // A layer surface with keyboard interactivity none never takes the keyboard.
  void request_keys() override {}
  bool is_key() override { return false; }
  std::optional<std::pair<float, float>> take_click(bool pressed) override { return pointer_->take_click(pressed); }
  std::optional<std::pair<float, float>> take_dropped_release() override { return pointer_->take_released_at(); }
  std::optional<std::pair<float, float>> take_pointer() override { return pointer_->take_pending(); }
  void pointer_released() override { pointer_->pointer_released(reading(), shown(), wake_); }
  std::vector<window::WindowEvent> take_events() override { return std::exchange(events_, {}); }
  std::uint8_t global_pointer() override { return 1; }
  // The compositor's events are read as they come while the window is shown and takes the
  // pointer somewhere: the connection's watch wakes the loop. Without one (no thread could wait
  // for it), at the frame pace.
  std::optional<Instant> next_deadline() override {
    std::optional<Instant> at;
    if (fade_) at = std::min(fade_->start + fade_->duration, std::chrono::steady_clock::now() + kFrame);
    if (!wants_compositor() || watch_) return at;
    const Instant poll = std::chrono::steady_clock::now() + kFrame;
    return at ? std::min(*at, poll) : poll;
  }
  void on_timer(Instant now) override {
    step_fade(now);
    read_compositor();
  }
  // A fade's step changed the opacity the next frame is drawn at.
  BackdropNews take_backdrop_news() override { return {std::exchange(opacity_changed_, false), false}; }
  void observe_pointer(Instant now, bool poll) override {
    (void)now;
    (void)poll;
    read_compositor();
  }
  void place(const placement::Layout& layout, const placement::Placement& placement) override {
    placement_ = placement;
    layout_ = layout;
    const auto frame = rect(layout, placement);
    if (!frame) return;
    frame_ = *frame;
    const auto origin = output_origin();
    surface_.place(static_cast<int>(std::lround(frame_.x - origin.first)),
                   static_cast<int>(std::lround(frame_.y - origin.second)), size_of(frame_.width),
                   size_of(frame_.height));
    surface_.commit();
  }
  std::optional<std::pair<float, float>> rect_size(const placement::Layout& layout,
                                                   const placement::Placement& placement) override {
    const auto frame = rect(layout, placement);
    if (!frame) return std::nullopt;
    return std::pair{static_cast<float>(frame->width), static_cast<float>(frame->height)};
  }
  // In pixels of the output's scale, as the host reads a window's place.
  std::optional<std::pair<std::int32_t, std::int32_t>> position() override {
    return std::pair{static_cast<std::int32_t>(std::lround(frame_.x * scale_)),
                     static_cast<std::int32_t>(std::lround(frame_.y * scale_))};
  }
  // Buffers are drawn at the output's scale, which the surface tells the compositor, so that a
  // HiDPI output shows them sharp rather than scaled up. A pointer placement whose output the
  // compositor chooses takes the first output's.
  float scale() override { return static_cast<float>(scale_); }
  int buffer_scale() const { return scale_; }
  std::shared_ptr<void> prewarm() override {
    presume_->store(true, std::memory_order_release);
    return std::shared_ptr<void>(nullptr, [presume = presume_](void*) { presume->store(false, std::memory_order_release); });
  }

  std::expected<void, std::string> configure(std::uint32_t width, std::uint32_t height) override;
  std::optional<window::pacing::MissKind> acquire(unsigned attempts, frame::surface_stats::SurfaceMeter& meter,
                                                  bool check) override;
  bool render_present(runtime::RuntimeCore& runtime) override;
  void wait_idle() override;
  bool renderer_blend() override { return blend_; }
  bool switch_blend(bool blend_srgb) override;
  std::unique_ptr<platform::display_link::DisplayLink> make_link(std::function<void()> wake, bool retry) override {
    LayerLinkWindow on_display;
    return retry ? platform::display_link::DisplayLink::retry(on_display, std::move(wake), window::link_services())
                 : platform::display_link::DisplayLink::create(on_display, std::move(wake), window::link_services());
  }

  render::Renderer& renderer();
  vk::SurfaceTexture next_texture() { return swapchain->get_current_texture(); }
  std::function<bool()> visible_now() const {
    return [shown = shown_, presume = presume_] {
      return shown->load(std::memory_order_acquire) || presume->load(std::memory_order_acquire);
    };
  }
  bool shown() const { return shown_->load(std::memory_order_acquire); }
  wl::LayerSurface& layer_surface() { return surface_; }
  gpu::Surface& surface() { return *swapchain; }

  std::optional<vk::Surface> swapchain;
  gpu::SurfaceConfiguration config;
  std::optional<render::surface_alpha::AlphaSurface> alpha;
  vk::SurfaceTexture texture;
  gpu::TextureFormat target = gpu::TextureFormat::Bgra8Unorm;
  bool blend_ = false;
  std::shared_ptr<GpuLayer> layer_;
  platform::x11::Frame frame_;
  // The opacity the frames are drawn at: below 1 only while a fade runs (or after a hide's).
  double opacity_ = 1.0;

 private:
  struct Fade {
    double from = 1.0;
    double to = 1.0;
    Instant start;
    Duration duration{};
  };
  // Starts a fade from `from` to `to`; none without a duration, which sets `to` at once.
  void fade_to(double from, double to, Duration duration, Instant now) {
    const double before = opacity_;
    if (duration <= Duration::zero()) {
      fade_.reset();
      opacity_ = to;
    } else {
      fade_ = Fade{from, to, now, duration};
      opacity_ = from;
    }
    opacity_changed_ = opacity_changed_ || opacity_ != before;
  }
  // Steps a running fade; a hide's end unmaps the surface, as a hide without a fade does at once.
  void step_fade(Instant now) {
    if (!fade_) return;
    const Fade f = *fade_;
    const double progress = std::clamp(std::chrono::duration<double>(now - f.start) / f.duration, 0.0, 1.0);
    const double before = opacity_;
    opacity_ = f.from + (f.to - f.from) * progress;
    opacity_changed_ = opacity_changed_ || opacity_ != before;
    if (progress < 1.0) return;
    fade_.reset();
    if (f.to == 0.0) unmap();
  }
  void unmap() {
    fade_.reset();
    shown_->store(false, std::memory_order_release);
    follow_compositor();
    pointer_->reset();
    apply_region(std::vector<platform::x11::Rect>{});
    surface_.unmap();
  }
  static int size_of(double v) { return std::isfinite(v) ? std::max(1, static_cast<int>(std::lround(v))) : 1; }
  std::optional<platform::x11::Frame> rect(const placement::Layout& layout, const placement::Placement& placement) const {
    // The compositor tells no client where the pointer is: a pointer placement takes the output
    // the surface is on.
    const auto current = output_ ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*output_)) : std::nullopt;
    return platform::x11::resolve_frame(layout, placement, screens_of(shell_->outputs()), std::nullopt, current);
  }
  // The top left corner of the output the surface is on; the first output's stands for the one
  // the compositor chooses, whose place the overlay cannot know.
  int output_scale() const {
    const auto outputs = shell_->outputs();
    if (outputs.empty()) return 1;
    return scale_of(outputs[output_ && *output_ < outputs.size() ? *output_ : 0]);
  }
  std::pair<double, double> output_origin() const {
    const auto outputs = shell_->outputs();
    if (outputs.empty()) return {0, 0};
    const auto& o = outputs[output_ && *output_ < outputs.size() ? *output_ : 0];
    return {o.x, o.y};
  }
  // A surface fading out is still shown but takes the pointer no more.
  bool takes_input() const { return shown() && !(fade_ && fade_->to == 0.0); }
  bool wants_compositor() const { return takes_input() && pointer_->input() != OverlayInput::None; }
  // Holds the connection's watch while the window wants the compositor's events, and lets it go
  // when it no longer does.
  void follow_compositor() {
    if (!wants_compositor()) {
      watch_.reset();
    } else if (!watch_ && wake_) {
      watch_ = shell_->watch(wake_);
    }
  }
  // An overlay that goes where the user is (a pointer placement) moves, as it shows, to the output
  // of the focused window where the compositor names it; elsewhere it stays where it is.
  void follow_focus();
  // Puts the window on `output` with a new layer surface there (a layer surface keeps the output
  // it was made on) and a swapchain on it; false, leaving it as it was, when the compositor
  // refuses the surface.
  bool move_to(std::size_t output);
  void apply_region(const std::optional<std::vector<platform::x11::Rect>>& region) {
    region_ = region;
    std::optional<std::vector<wl::Rect>> rects;
    if (region) {
      rects.emplace();
      for (const auto& r : *region) {
        const int x = static_cast<int>(std::floor(r.x0));
        const int y = static_cast<int>(std::floor(r.y0));
        rects->push_back({x, y, static_cast<int>(std::ceil(r.x1)) - x, static_cast<int>(std::ceil(r.y1)) - y});
      }
    }
    surface_.set_input_region(rects);
  }
  PointerReading reading() const {
    PointerReading at;
    at.mouse_x = static_cast<float>(frame_.x + pointer_at_.first);
    at.mouse_y = static_cast<float>(frame_.y + pointer_at_.second);
    at.left_down = left_down_;
    at.frame_x = static_cast<float>(frame_.x);
    at.frame_y = static_cast<float>(frame_.y);
    at.frame_width = static_cast<float>(frame_.width);
    at.frame_height = static_cast<float>(frame_.height);
    at.now = std::chrono::steady_clock::now();
    return at;
  }
  // The compositor's events for this window: the pointer over it and its buttons.
  void read_compositor() {
    (void)shell_->dispatch();
    bool changed = false;
    for (const auto& event : surface_.take_pointer_events()) {
      using K = wl::PointerEvent::Kind;
      using WK = window::WindowEvent::Kind;
      pointer_at_ = {event.x, event.y};
      // The host takes a window's events in pixels.
      const auto x = static_cast<std::int32_t>(std::lround(event.x * scale_));
      const auto y = static_cast<std::int32_t>(std::lround(event.y * scale_));
      switch (event.kind) {
        case K::enter:
        case K::motion: events_.emplace_back(WK::cursor_moved, x, y); break;
        case K::leave:
          pointer_at_ = {-1.0, -1.0};
          events_.emplace_back(WK::cursor_left, 0, 0);
          break;
        case K::press:
        case K::release: {
          left_down_ = event.kind == K::press;
          // Queued in the pointer state first, as the X11 panel does, so the owner finds the
          // click when the button's event asks for it.
          (void)pointer_->local_click(static_cast<float>(event.x), static_cast<float>(event.y), left_down_);
          window::WindowEvent button(WK::mouse_button, x, y);
          button.button = 1;
          button.pressed = left_down_;
          events_.push_back(button);
          break;
        }
      }
      changed = true;
    }
    pointer_->sync(reading(), changed ? &wake_ : nullptr);
    if (changed && wake_) wake_();
  }

  LayerFactory& factory_;
  std::shared_ptr<wl::LayerShell> shell_;
  wl::LayerSurface surface_;
  std::string name_;
  std::function<void()> wake_;
  placement::Placement placement_;
  std::optional<placement::Layout> layout_;  // as last placed
  std::optional<std::vector<platform::x11::Rect>> region_;  // the input region, as last applied
  std::optional<std::size_t> output_;  // none: the compositor chose
  int scale_ = 1;
  std::uint32_t number_ = 0;
  bool capture_excluded_ = false;
  std::shared_ptr<PointerState> pointer_;
  std::vector<window::WindowEvent> events_;
  std::pair<double, double> pointer_at_{-1.0, -1.0};
  bool left_down_ = false;
  std::shared_ptr<std::atomic<bool>> shown_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> presume_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<Fade> fade_;
  bool opacity_changed_ = false;
  std::optional<render::frame_opacity::OpacityPass> opacity_pass_;  // made by the first faded frame
  std::shared_ptr<void> watch_;  // the connection's watch, while the window wants its events
};

class LayerFactory final : public WindowFactory {
 public:
  explicit LayerFactory(std::shared_ptr<wl::LayerShell> shell) : shell_(std::move(shell)) {}
  ~LayerFactory() override { park_gpu(); }
  std::expected<std::unique_ptr<OverlayWindow>, Refusal> open(const WindowSpec& spec) override;
  void park_gpu() override {
    if (gpu) (void)gpu->device.poll(true);
    if (renderer) renderer->release();
    renderer.reset();
    gpu.reset();
    description.reset();
  }
  bool has_gpu() override { return gpu != nullptr; }
  std::optional<std::string> gpu_description() override { return description; }
  std::vector<window::Monitor> monitors() override {
    std::vector<window::Monitor> list;
    const auto outputs = shell_->outputs();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const auto& o = outputs[i];
      list.push_back(window::Monitor{o.name, static_cast<std::uint32_t>(i), o.x, o.y, static_cast<std::uint32_t>(o.width),
                                     static_cast<std::uint32_t>(o.height), static_cast<double>(o.scale)});
    }
    return list;
  }
  std::optional<std::size_t> primary() override { return 0; }
  std::optional<std::size_t> focused_output();

  render::SharedGpu gpu;
  std::unique_ptr<render::Renderer> renderer;
  std::optional<std::string> description;

 private:
  std::shared_ptr<wl::LayerShell> shell_;
  std::shared_ptr<::platform::wayland_toplevels::Toplevels> toplevels_;  // once asked for
  bool toplevels_asked_ = false;
  std::uint32_t last_number_ = 0;
};

// The index of the output the compositor's foreign-toplevel list puts the activated window on:
// the output of the same name (wl_output 4), else, where the compositor names no output, the one
// output of the same place and size (wlroots places every output at 0, 0, so a name decides there).
std::optional<std::size_t> LayerFactory::focused_output() {
  if (!shell_->foreign_toplevels()) return std::nullopt;
  if (!toplevels_asked_) {
    toplevels_ = ::platform::wayland_toplevels::Toplevels::shared();
    toplevels_asked_ = true;
  }
  if (!toplevels_) return std::nullopt;
  const auto active = toplevels_->active();
  if (!active || active->outputs.empty()) return std::nullopt;
  const auto& on = active->outputs.front();
  const auto match = [&]() -> std::optional<std::size_t> {
    const auto outputs = shell_->outputs();
    std::optional<std::size_t> placed;
    std::size_t alike = 0;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const auto& o = outputs[i];
      if (!on.name.empty()) {
        if (o.name == on.name) return i;
        continue;
      }
      if (o.x == on.x && o.y == on.y && o.width == on.width && o.height == on.height) {
        placed = i;
        ++alike;
      }
    }
    return alike == 1 ? placed : std::nullopt;
  };
  if (auto found = match()) return found;
  // An output plugged in since the overlays' connection last read the compositor is announced
  // there but not yet bound and described: the first roundtrip binds it, the second brings its
  // name and mode.
  if (!shell_->roundtrip() || !shell_->roundtrip()) return std::nullopt;
  return match();
}

LayerWindow::~LayerWindow() {
  // Work still on the GPU holds the surface's images; it ends before the surface goes.
  if (factory_.gpu) (void)factory_.gpu->device.poll(true);
  swapchain.reset();
}

std::expected<std::unique_ptr<OverlayWindow>, WindowFactory::Refusal> LayerFactory::open(const WindowSpec& spec) {
  using R = WindowFactory::Refusal;
  auto output = output_of(spec.placement, shell_->outputs().size());
  if (!output && std::holds_alternative<placement::Pointer>(spec.placement.screen)) output = focused_output();
  const int width = std::max(1, static_cast<int>(std::lround(spec.layout.width)));
  const int height = std::max(1, static_cast<int>(std::lround(spec.layout.height)));
  auto surface = wl::LayerSurface::create(shell_, spec.name, output, width, height);
  if (!surface) return std::unexpected(R{"could not create its window: the compositor refused its layer surface"});
  auto win = std::make_unique<LayerWindow>(*this, shell_, std::move(*surface), spec, output, ++last_number_);
  win->place(spec.layout, spec.placement);
  const auto swapchain_on = [&](const vk::Instance& instance) {
    return vk::Surface::create_wayland(instance, shell_->display(), win->layer_surface().surface(), win->visible_now());
  };
  const gpu::Features features{};
  if (!gpu) {
    auto instance = render::Gpu::instance_for(features);
    if (!instance) return std::unexpected(R{instance.error().message()});
    win->swapchain = swapchain_on(*instance);
    render::gpu_events::starting();
    auto found = render::Gpu::try_for(*instance, &*win->swapchain, features, true);
    if (!found) return std::unexpected(R{found.error().message()});
    gpu = std::move(*found);
    renderer.reset();
  } else {
    win->swapchain = swapchain_on(gpu->instance);
  }
  const int scale = win->buffer_scale();
  win->layer_surface().set_buffer_scale(scale);
  const auto w = static_cast<std::uint32_t>(width * scale);
  const auto h = static_cast<std::uint32_t>(height * scale);
  auto configured = configure_surface(*win->swapchain, *gpu, spec.name, w, h, spec.blend_srgb);
  if (!configured) return std::unexpected(R{configured.error()});
  win->config = configured->config;
  win->alpha = std::move(configured->alpha);
  description = configured->description;
  win->target = configured->target;
  win->blend_ = spec.blend_srgb;
  win->layer_ = spec.gpu_layer;
  gpu::vk::Device device = gpu->device;
  if (!renderer && (!spec.gpu_layer || spec.prewarm)) renderer = std::make_unique<render::Renderer>(device, win->target);
  if (renderer) renderer->set_format(device, win->target);
  return std::unique_ptr<OverlayWindow>(std::move(win));
}


std::expected<void, std::string> LayerWindow::configure(std::uint32_t width, std::uint32_t height) {
  config.width = width;
  config.height = height;
  gpu::vk::Device device = factory_.gpu->device;
  if (auto configured = window::configure(*swapchain, device, config); !configured) {
    return std::unexpected(configured.error().message());
  }
  if (alpha) alpha->resize(device, width, height);
  // The new size, in surface coordinates, goes to the compositor with the next frame's commit.
  frame_.width = static_cast<double>(width) / scale_;
  frame_.height = static_cast<double>(height) / scale_;
  const auto origin = output_origin();
  surface_.place(static_cast<int>(std::lround(frame_.x - origin.first)),
                 static_cast<int>(std::lround(frame_.y - origin.second)), size_of(frame_.width),
                 size_of(frame_.height));
  return {};
}

std::optional<window::pacing::MissKind> LayerWindow::acquire(unsigned attempts, frame::surface_stats::SurfaceMeter& meter,
                                                             bool check) {
  return acquire_frame(*this, *factory_.gpu, attempts, meter, check);
}

render::Renderer& LayerWindow::renderer() { return shared_renderer(factory_.renderer, *factory_.gpu, target); }

namespace {
// Clears `view` to transparent: a hidden window's frame, and a prewarm's, show nothing.
void clear_to_nothing(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& view) {
  gpu::vk::RenderPassColorAttachment clear;
  clear.view = view;
  clear.load = gpu::LoadOp::Clear;
  clear.clear_value = {0, 0, 0, 0};
  gpu::vk::RenderPassDescriptor pass;
  pass.label = "overlay cleared";
  pass.color_attachments.push_back(clear);
  encoder.begin_render_pass(pass).end();
}
}  // namespace

bool LayerWindow::render_present(runtime::RuntimeCore& runtime) {
  gpu::vk::Device device = factory_.gpu->device;
  const auto queue = device.queue();
  auto encoder = device.create_command_encoder("overlay frame");
  gpu::TextureViewDescriptor as;
  if (blend_ && gpu::remove_srgb_suffix(config.format) != config.format) as.format = gpu::remove_srgb_suffix(config.format);
  const auto view = texture.texture->create_view(as);
  const auto& drawn = alpha ? alpha->composition_view() : view;
  const bool prewarming = presume_->load(std::memory_order_acquire) && !runtime.window().visible;
  GpuLayerFrame frame{device, queue, encoder, drawn, drawn.format(), config.width, config.height,
                      runtime.window().pixel_scale, runtime, factory_.renderer.get(), prewarming, false,
                      [this] { return &renderer(); }};
  if (!layer_ || !layer_->paint(frame)) {
    render::Renderer& r = renderer();
    render::FrameTarget target{device, queue, encoder, drawn, r, runtime.image_pages(), runtime.paint_resources(),
                               runtime.draw_list(), config.width, config.height, 0.0, 0.0,
                               runtime.surface_draws()};
    render::render_overlay_frame(target, {});
    runtime.note_retained_layers();
  }
  // The fade's opacity scales the premultiplied frame before any conversion to straight alpha.
  if (opacity_ < 1.0) {
    if (!opacity_pass_ || opacity_pass_->format() != drawn.format()) opacity_pass_.emplace(device, drawn.format());
    opacity_pass_->draw(encoder, drawn, static_cast<float>(opacity_));
  }
  if (alpha) alpha->draw(encoder, view);
  // A layer surface shows whatever it presents: a frame drawn while hidden (a prewarm's) is
  // cleared before it goes.
  if (!shown()) clear_to_nothing(encoder, view);
  if (factory_.renderer) {
    factory_.renderer->submit(queue, std::move(encoder));
  } else {
    (void)queue.submit({encoder.finish()});
  }
  // A surface unmapped by a hide maps again only after a new configure: a buffer before it
  // would be the compositor's protocol error.
  if (!surface_.ready_to_map()) return false;
  return vk::present(queue, texture) == vk::SurfaceTexture::Status::Good;
}

void LayerWindow::hide(Duration fade, Instant now) {
  // A fading hide keeps the surface mapped, drawn fainter each step, but takes no more clicks.
  if (fade > Duration::zero() && shown()) {
    fade_to(opacity_, 0.0, fade, now);
    follow_compositor();
    pointer_->reset();
    apply_region(std::vector<platform::x11::Rect>{});
    surface_.commit();
    return;
  }
  unmap();
}

void LayerWindow::wait_idle() { (void)factory_.gpu->device.poll(true); }

void LayerWindow::follow_focus() {
  if (!std::holds_alternative<placement::Pointer>(placement_.screen)) return;
  const auto wanted = factory_.focused_output();
  if (!wanted || wanted == output_) return;
  if (move_to(*wanted) && layout_) place(*layout_, placement_);
}

bool LayerWindow::move_to(std::size_t output) {
  if (!factory_.gpu || !swapchain) return false;
  auto made = wl::LayerSurface::create(shell_, name_, output, size_of(frame_.width), size_of(frame_.height));
  if (!made) return false;
  // The old swapchain's images go before the surface they are on.
  wait_idle();
  texture = {};
  swapchain.reset();
  surface_ = std::move(*made);
  output_ = output;
  scale_ = output_scale();
  swapchain = vk::Surface::create_wayland(factory_.gpu->instance, shell_->display(), surface_.surface(), visible_now());
  surface_.set_buffer_scale(scale_);
  apply_region(region_);
  const auto w = static_cast<std::uint32_t>(size_of(frame_.width) * scale_);
  const auto h = static_cast<std::uint32_t>(size_of(frame_.height) * scale_);
  return configure(w, h).has_value();
}

bool LayerWindow::switch_blend(bool blend_srgb) {
  return window::switch_blend(*swapchain, *factory_.gpu, config, renderer(), blend_, &alpha, blend_srgb);
}

}  // namespace

std::shared_ptr<WindowFactory> layer_shell_factory() {
  // A compositor without the layer shell (mutter) is asked once: its overlays are X11 panels on
  // XWayland. Main thread only.
  static std::optional<std::string> absent_on;
  const auto session = ::platform::desktop_session::current();
  if (session.kind != ::platform::desktop_session::Kind::wayland) return nullptr;
  if (absent_on == session.wayland) return nullptr;
  auto shell = shared_shell().lock();
  if (!shell) {
    shell = wl::LayerShell::connect();
    if (!shell) {
      absent_on = session.wayland;
      return nullptr;
    }
    shared_shell() = shell;
  }
  return std::make_shared<LayerFactory>(std::move(shell));
}

}  // namespace kivra::overlay
