#include "kivra/app/playground_install.hpp"
#include "kivra/app/main_window_host.hpp"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/resident.hpp"
#include "base/unicode_text.hpp"
#include "kivra/app/paint_frame.hpp"
#include "kivra/app/tooling_runs.hpp"
#include "kivra/edit/ime.hpp"
#include "kivra/gpu/backend.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/gpu/types.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/gpu/vk/host_present.hpp"
#include "kivra/gpu/vk/surface.hpp"
#include "kivra/input/fn_key.hpp"
#include "kivra/input/time.hpp"
#include "kivra/input/secure_input.hpp"
#include "kivra/platform/activation.hpp"
#include "kivra/frame/present_time.hpp"
#include "kivra/platform/display_link.hpp"
#include "kivra/platform/drop_x11.hpp"
#include "kivra/platform/open_url.hpp"
#include "kivra/platform/preferences.hpp"
#include "kivra/platform/ready_signal.hpp"
#include "kivra/platform/window_shape.hpp"
#include "kivra/platform/scroll_bars.hpp"
#include "kivra/platform/shortcuts_x11.hpp"
#include "kivra/platform/window_helpers.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/system_material/materials.hpp"
#include "kivra/window/windows.hpp"
#include "kivra/window/chrome.hpp"
#include "kivra/window/clipboard_flush.hpp"
#include "kivra/window/drag_image.hpp"
#include "kivra/window/os_cursor.hpp"
#include "kivra/window/paced_window.hpp"
#include "kivra/window/pacing.hpp"
#include "kivra/window/sdl_events.hpp"
#include "kivra/window/sdl_window.hpp"
#include "kivra/window/settled_frame.hpp"
#include "kivra/window/surface_config.hpp"
#include "kivra/window/keys.hpp"
#include "kivra/window/link_window.hpp"
#include "kivra_motion/value.hpp"

namespace kivra::window::host {

std::atomic<unsigned> devices_made{0};

std::atomic<std::uint64_t> hides{0};

using namespace std::chrono_literals;
using pacing::Duration;

// A hidden host gives back what it no longer uses this long after its start (the app's services
// start beside it) and after a hide (the driver's threads end).
constexpr auto kRestAfterStart = 10s;
constexpr auto kRestAfterHide = 3s;

namespace {

// The app's shared GPU slot: windows reuse the GPU while one of them holds it.
std::weak_ptr<const render::Gpu>& shared_gpu_slot() {
  static std::weak_ptr<const render::Gpu> slot;
  return slot;
}

constexpr Duration kHostPaceStep = std::chrono::nanoseconds(16'667'000);
constexpr const char* kTarget = "kivra::app::main_window_host";
// The main window's name in accessibility diagnostics, and for its tree while it has no title.
constexpr const char* kA11yName = "main";

// Milliseconds from `since` to now, for the timings of the way to the first frame.
std::int64_t ms_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

constexpr std::string_view kFirstFrameLate = "launcher first frame was not ready within two seconds";
constexpr std::string_view kHiddenDialog = "cannot open a file dialog while the window is hidden";
constexpr std::string_view kQuitDialog = "the app quit before the file dialog answered";

// KIVRA_GPU_LOG: set to anything but the single character 0 (an empty value counts as set).
bool gpu_log_on() {
  const char* value = std::getenv("KIVRA_GPU_LOG");
  return value != nullptr && std::string_view(value) != "0";
}

// KIVRA_FRAME_LOG=1: one line on standard error per drawn frame, with what the renderer drew again;
// KIVRA_FRAME_LOG=2 adds a line with the fragments shaded per record kind.
int frame_log_level() {
  const char* value = std::getenv("KIVRA_FRAME_LOG");
  if (value == nullptr) return 0;
  const std::string_view v(value);
  return v == "1" ? 1 : v == "2" ? 2 : 0;
}
bool frame_log_on() { return frame_log_level() > 0; }

// The calling thread's CPU time in milliseconds, for the frame trace.
double thread_cpu_ms() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) base::fatal("thread CPU clock unavailable");
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void print_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

app::SceneState initial_state_of(const app::MainWindow& description) {
  if (!description.initial_state) base::fatal("the main window has no initial-state function");
  return description.initial_state();
}

}  // namespace

// Secure input on X11 is a keyboard grab of the window: other clients' grabs and key events stop
// while it holds, though an XInput2 listener still sees the keys.
struct KeyboardGrab final : input::secure_input::Platform {
  explicit KeyboardGrab(window::SystemWindow& w) : window(&w) {}
  window::SystemWindow* window;
  bool enable() override { return window->set_keyboard_grab(true); }
  void disable() override { window->set_keyboard_grab(false); }
};

// Whether secure input may grab the keyboard: "KIVRA_SECURE_INPUT=0" turns it off.
bool secure_input_allowed() {
  const char* value = std::getenv("KIVRA_SECURE_INPUT");
  return value == nullptr || std::string_view(value) != "0";
}

// The native window of a host with its GPU surface and the pacing state that belongs to it.
struct NativeWin {
  explicit NativeWin(window::SystemWindow w) : window(std::move(w)) {}
  window::SystemWindow window;
  // Let go before the window is destroyed.
  input::secure_input::SecureInput secure{std::make_shared<KeyboardGrab>(window)};
  // The Fn key's watcher; X11 reports no Fn key, so a Linux window has none.
  std::optional<input::fn_key::FnKey> fn = input::fn_key::FnKey::new_();
  cursor::os::OsCursor cursor;
  std::shared_ptr<std::atomic<bool>> visible = std::make_shared<std::atomic<bool>>(false);
  // Set for a hidden window's prewarm frame: its surface presents as if the window were shown.
  std::shared_ptr<std::atomic<bool>> presume = std::make_shared<std::atomic<bool>>(false);
  // The swapchain, or on a CPU adapter the host-present surface (see `wants_host_present`).
  std::optional<gpu::vk::Surface> swapchain;
  std::optional<gpu::vk::HostPresentSurface> host_surface;
  gpu::SurfaceConfiguration config;
  // A traced window's present-time log: each texture the surface hands out is numbered and its
  // present reported; the frame path claims the number after each acquisition.
  std::shared_ptr<kivra::frame::present_time::Log> present_log;
  std::optional<kivra::frame::present_time::LayerHook> present_hook;

  gpu::Surface& surface() {
    if (swapchain) return *swapchain;
    return *host_surface;
  }
  gpu::vk::SurfaceTexture next_texture() {
    return swapchain ? swapchain->get_current_texture() : host_surface->get_current_texture();
  }
  // Whether the frame reached the presentation engine. `changed`, when known, holds the areas
  // where the frame differs from the one presented before: the host-present surface puts only them.
  bool present(const gpu::vk::Queue& queue, gpu::vk::SurfaceTexture& texture,
               std::optional<std::span<const gpu::vk::HostPresentSurface::Area>> changed) {
    if (swapchain) return gpu::vk::present(queue, texture) == gpu::vk::SurfaceTexture::Status::Good;
    host_surface->present(queue, texture, changed);
    return true;
  }
  bool transparent = false;
  // The colour the server fills the window with where it has no picture, as last set.
  std::optional<std::uint32_t> background_rgb;
  float scale = 1.0F;
  win::FirstFrame first;
  win::LaunchDrawables launch;
  pacing::Missed missed;
  Duration first_retry = 16ms;
  pacing::HiddenPace hidden;
  std::unique_ptr<platform::display_link::DisplayLink> link;
  std::optional<window::SettledFrame> settled;  // the last presented frame, to tell an unchanged one
  // The platform's material views under the frame; Linux has none, so they never activate and
  // a material region shows what paint drew there.
  system_material::Materials materials{system_material::platform_views()};
  // The last coverage change the window's visibility watch heard, until the host takes it.
  std::shared_ptr<std::optional<bool>> covered = std::make_shared<std::optional<bool>>();
  // Follows the window into and out of full screen; it goes with the window.
  std::optional<mac::FullScreenWatch> fullscreen;
  // The window's button position stays registered while the window lives.
  std::optional<platform::traffic_lights::Spot> lights;

  // The link's pace as `next_tick` reads it; none without a link.
  std::optional<win::LinkPace> pace() const {
    if (!link) return std::nullopt;
    return win::LinkPace{link->period(), link->running(), false};
  }
};

namespace {

// The window's swapchain as acquiring sees it; the texture stays here for the frame.
class SwapchainAcquire final : public pacing::AcquireSurface {
 public:
  SwapchainAcquire(NativeWin& win, gpu::vk::Device& device) : win_(win), device_(device) {}
  // The present log's number for the texture acquired, with --trace.
  std::optional<std::uint64_t> number;
  std::optional<bool> occluded() override {
    return !win_.visible->load(std::memory_order_acquire) && !win_.presume->load(std::memory_order_acquire);
  }
  pacing::SurfaceAnswer next() override {
    texture = win_.next_texture();
    switch (texture.status) {
      case gpu::vk::SurfaceTexture::Status::Good:
        if (win_.present_log) number = win_.present_log->acquired();
        return pacing::SurfaceAnswer::texture;
      case gpu::vk::SurfaceTexture::Status::Outdated:
        // The swapchain no longer matches the window: configured again for the next try.
        (void)configure(win_.surface(), device_, win_.config);
        return pacing::SurfaceAnswer::outdated;
      case gpu::vk::SurfaceTexture::Status::Occluded:
        return pacing::SurfaceAnswer::occluded;
      case gpu::vk::SurfaceTexture::Status::Lost:
        return pacing::SurfaceAnswer::lost;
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

// A clear colour as the window's pixels hold it (0xRRGGBB): an sRGB target encodes it as it
// writes, any other takes it as it is.
std::uint32_t drawn_rgb(const color::Color& c, gpu::TextureFormat format) {
  const bool encodes = gpu::is_srgb(format);
  const auto channel = [&](float v) {
    if (encodes) v = kivra_motion::value::srgb_encode(v);
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0F, 1.0F) * 255.0F));
  };
  return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

// Paint's material regions (points) as the materials take them (window pixels).
std::vector<system_material::MaterialDraw> material_draws(const std::vector<runtime::paint::MaterialRegion>& regions, float scale) {
  std::vector<system_material::MaterialDraw> out;
  for (const runtime::paint::MaterialRegion& r : regions) {
    out.push_back(system_material::MaterialDraw{r.rect.x0 * scale, r.rect.y0 * scale, r.rect.width() * scale,
                                                r.rect.height() * scale, r.id.value, r.radius * scale, r.alpha,
                                                r.kind == 1, r.continuous});
  }
  return out;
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
    : in_(std::move(inputs)),
      runtime_(initial_state_of(in_.description)),
      meter_("main", kivra::frame::surface_stats::make_stats()),
      clock_(Clock::now()) {
  window_handle_.bind(in_.proxy, in_.slot);
  if (in_.description.view) runtime_.set_view(in_.description.view);
  if (in_.description.tick) runtime_.set_tick_hook(in_.description.tick);
  if (in_.description.copy_label) runtime_.set_copy_label(in_.description.copy_label);
  app::install_playground(runtime_, std::exchange(in_.playground, std::nullopt), std::move(in_.playground_parts), in_.app_id,
                          in_.config.playground, in_.config.variant, true);
  // Everything the frame loop reads starts here: the clock's origin, the appearance, the
  // viewport of the size to use, and a runtime that is not visible until its first frame shows.
  runtime_.set_clock_origin(Clock::now());
  take_desktop_appearance();
  app::SizePoints size = in_.description.size_points;
  if (in_.config.size) size = {in_.config.size->first, in_.config.size->second};
  runtime_.set_size(size.width, size.height);
  runtime_.set_pixel_scale(1.0F);
  runtime_.set_visible(false);
  content_size_ = size;
  runtime_.set_content_fit(in_.options.content_fit);
  if (in_.options.content_fit) fit_content_at_start(size);
  // A traced run ends after the frames it asked for.
  if (in_.config.trace && in_.config.frames) frame_limit_ = *in_.config.frames;
  // With interaction tracing on, the window's interactions are measured.
  if (app::ToolingRuns* tooling = app::installed_tooling()) runtime_.set_tracker(tooling->make_tracker());
  // A real window opens the links its handlers ask for, and its title starts as described.
  runtime_.open_urls_with(open_url::open);
  runtime_.set_full_keyboard_access(platform::preferences::full_keyboard_access());
  runtime_.set_double_click_interval(window::mac::double_click_interval());
  runtime_.start_title(in_.description.title);
  // The waker last, once the runtime exists: closures queued earlier wait for `open`.
  in_.handle.set_waker([proxy = in_.proxy, slot = in_.slot] {
    proxy.send(WakeEvent{WakeEvent::Kind::app, slot, 0});
  });
  // The clipboard worker calls this from its own thread; the proxy posts to the loop.
  clipboard_.connect([proxy = in_.proxy, slot = in_.slot] { proxy.send(WakeEvent{WakeEvent::Kind::window, slot, 0}); });
  dialogs_ = std::make_unique<file_dialog::Presenter>(
      [proxy = in_.proxy, slot = in_.slot] { proxy.send(WakeEvent{WakeEvent::Kind::window, slot, 0}); });
  if (in_.popup_show) popups_.set_platform(in_.popup_show);
  popups_.connect(std::make_shared<const std::function<void()>>(
      [proxy = in_.proxy, slot = in_.slot] { proxy.send(WakeEvent{WakeEvent::Kind::window, slot, 0}); }));
  runtime_.set_popup_presenter([this](popup_menu::Show show) { opened_popup_ = std::move(show); });
  // Live values published on any thread wake this window through the loop; a post after the
  // loop has gone is dropped. The wake stays quiet until the window shows.
  runtime_.reset_live_wake([proxy = in_.proxy, slot = in_.slot] { proxy.send(WakeEvent{WakeEvent::Kind::window, slot, 0}); });
  runtime_.live().live_wake->visible(false);
}

void WindowHost::make_text_system() {
  if (runtime_.layout().text) return;
  const auto& entries = in_.description.text.entries;
  text::families::Pair pair{entries[0].empty() ? "Inter" : entries[0], entries[1].empty() ? "Inter" : entries[1]};
  runtime_.set_text_system(std::make_shared<text::TextSystem>(text::TextSystem::for_window({}, std::move(pair))));
}

void WindowHost::fit_content_at_start(app::SizePoints size) {
  // The view measured without a window height gives the content's height, which the window then
  // takes between its minimum and maximum; the real scale comes with the window. Its texts are
  // measured as the window will draw them. Nothing is committed before the window has its height,
  // so the first frame lays the content out once, at that height.
  make_text_system();
  const float content = runtime_.content_height();
  runtime_.lock_height(content);  // as a commit of that content locks it
  const float height = fitted_height(content, in_.options);
  (void)runtime::resize_from_window(runtime_, size.width, height, 1.0F, true);
  content_size_ = app::SizePoints{size.width, height};
}

WindowHost::~WindowHost() {
  // The key window's sender points at this host.
  native_menu::x11::clear_key_window(this);
  release();
}

std::uint64_t WindowHost::native_window_number() const {
  return win_ ? win_->window.native_window_number() : 0;
}

std::uint32_t WindowHost::frame_latency() const { return win_ ? win_->config.desired_maximum_frame_latency : 0; }

bool WindowHost::host_present() const { return win_ && win_->host_surface.has_value(); }

std::shared_ptr<kivra::frame::present_time::Log> WindowHost::present_log() const {
  return win_ ? win_->present_log : nullptr;
}

void WindowHost::set_launch_error(std::optional<std::string> text) {
  auto& shared = in_.handle.shared();
  auto lock = shared.launch_error_lock.lock();
  shared.launch_error = std::move(text);
}

void WindowHost::notify_observer(HostCode code, Instant at, std::optional<Instant> target, HostPayload payload) {
  if (!in_.observer) return;
  const HostEvent event{payload, at, target, window_id_, observer_serial_++, code};
  in_.observer(event);
}

void WindowHost::publish_shown() {
  in_.handle.shared().main_visible.store(win_ && shown_ && !closed_, std::memory_order_release);
  in_.handle.shared().main_window_number.store(win_ && !closed_ ? win_->window.native_window_number() : 0,
                                               std::memory_order_release);
}

void WindowHost::open(ActiveLoop& loop) {
  if (opened_) return;
  opened_ = true;
  started_ = true;
  // A host that starts hidden and lets go of its window rests once its start-up is over.
  if (in_.release_on_hide && !in_.draws_while_hidden && !in_.shown_at_start) rest_at_ = Clock::now() + kRestAfterStart;
  // The desktop's appearance changes wake this host's slot; the portal is watched once for all.
  platform::preferences::watch([proxy = in_.proxy, slot = in_.slot](bool color_scheme) {
    proxy.send(WakeEvent{WakeEvent::Kind::appearance, slot, color_scheme ? 1U : 0U});
  });
  // Presses reach the app as updates of its queue; a press after the app is gone is dropped.
  shortcuts_.emplace(shortcuts::service::install(
      in_.handle.shared().shortcuts, [handle = in_.handle.downgrade()] {
        if (auto live = handle.upgrade()) live->wake();
      },
      false,
      [handle = in_.handle.downgrade()](shortcuts::service::Update update) {
        auto live = handle.upgrade();
        if (!live) return false;
        live->update(std::move(update));
        return true;
      },
      shortcuts::x11::Native::new_));
  // The loop's start builds the default application menu (About … Quit), which the standard
  // Edit and Window items join; an app that sets its own main menu later replaces both.
  namespace menu = native_menu::x11;
  menu::set_application(menu::Application{[handle = in_.handle.downgrade()] {
                                            if (auto live = handle.upgrade()) live->quit();
                                          },
                                          [handle = in_.handle.downgrade()] {
                                            if (auto live = handle.upgrade()) live->hide_window();
                                          }});
  (void)menu::default_x11::main_menu();
  menu::standard_x11::install(false);
  menus_.emplace(native_menu::refresh(in_.handle, false));
  pump(&loop);
  if (exited_ || !in_.shown_at_start || win_) return;
  show_asked_ = std::chrono::steady_clock::now();
  if (in_.draws_while_hidden) {
    reveal();
  } else {
    open_window(true);
  }
}

bool WindowHost::has_display_link() const { return win_ && win_->link; }
bool WindowHost::display_link_running() const { return win_ && win_->link && win_->link->running(); }
std::optional<std::chrono::nanoseconds> WindowHost::display_link_period() const {
  if (!win_ || !win_->link) return std::nullopt;
  return win_->link->period();
}

void WindowHost::note_on_screen() {
  if (!show_asked_ || !shown_) return;
  BASE_DEBUG(kTarget, "window on screen", {"since_show_ms", ms_since(*show_asked_)}, {"frames", meter_.counts().presented});
  show_asked_.reset();
}

void WindowHost::open_window(bool activate) {
  if (!shown_ && !show_asked_) show_asked_ = std::chrono::steady_clock::now();
  if (in_.draws_while_hidden && !shown_) {
    reveal();
    return;
  }
  if (win_) {
    if (!shown_) {
      // A 32-bit window's host-present surface puts its kept frame at once; any other window maps
      // with the frame drawn now.
      const bool kept_frame = win_->host_surface.has_value() && win_->window.visual_depth() == 32;
      if (kept_frame) win_->window.show();
      win_->visible->store(true, std::memory_order_release);
      shown_ = true;
      if (kept_frame) win_->host_surface->put_again();
      set_runtime_visible(true);
      runtime_.request_relayout();
      runtime_.mark_anchored_rebuild();
      runtime_.request_repaint();
      forced_ = true;
      if (!kept_frame) {
        map_at_present_ = MapAtPresent::map;
        draw(false);
        map_waiting_window();
      }
      request_redraw();
    }
    if (!activate && win_->window.iconic()) {
      // Showing a minimised window brings it back, as its taskbar entry does; a desktop without
      // a taskbar has no other way.
      win_->window.deiconify();
      hidden_after_skip_ = false;
      set_seen(true);
      request_redraw();
    }
    if (activate) {
      // A minimised window comes back before it takes the focus. The host may have heard the
      // minimise while the window library's flag already says otherwise: the focused window is
      // seen either way, and draws once.
      if (win_->window.minimized()) win_->window.restore();
      hidden_after_skip_ = false;
      set_seen(true);
      request_redraw();
      win_->window.raise();
    }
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

  void* display = win->window.native_display();
  const auto number = win->window.native_window_number();
  if (display == nullptr || number == 0) return std::string("the window has no X11 window to draw into");
  // Stale contents stay at the top-left while the window resizes; an always-on-top window asks the
  // window manager to keep it above the others.
  (void)platform::x11::pin_contents_top_left(display, static_cast<unsigned long>(number));
  if (in_.options.level == windows::WindowLevel::always_on_top) {
    platform::x11::configure_window(display, static_cast<unsigned long>(number), {3, false, std::nullopt}, false);
  }
  const auto visible_now = [visible = win->visible, presume = win->presume] {
    return visible->load(std::memory_order_acquire) || presume->load(std::memory_order_acquire);
  };
  const auto swapchain_on = [&](const gpu::vk::Instance& instance) {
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
  // A window on a CPU adapter presents through the host, which puts only what changed; a real GPU
  // keeps its swapchain.
  if (gpu::vk::wants_host_present(gpu->adapter, win->window.visual_depth())) {
    win->swapchain.reset();
    win->host_surface = gpu::vk::HostPresentSurface::create_xlib(display, static_cast<unsigned long>(number),
                                                                 visible_now);
  }
  gpu::vk::Device device = gpu->device;

  win->scale = static_cast<float>(window::display_scale());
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
    // A window without alpha in its visual shows none of the frame's, whatever its surface offers.
    if (chosen->preferred_alpha && (win->swapchain || win->window.visual_depth() == 32)) {
      win->config.alpha_mode = *chosen->preferred_alpha;
    } else {
      print_line("transparency unavailable for main; using an opaque window");
    }
  }
  win->transparent = win->config.alpha_mode != gpu::CompositeAlphaMode::Opaque;
  // A transparent window clears to nothing and shows what is behind it where the scene paints none.
  runtime_.set_transparent_background(win->transparent);
  if (auto configured = configure(win->surface(), device, win->config); !configured) {
    return configured.error().message();
  }
  if (in_.config.trace) {
    win->present_log = std::make_shared<kivra::frame::present_time::Log>();
    win->present_hook = win->swapchain ? kivra::frame::present_time::LayerHook::attach(*win->swapchain, win->present_log)
                                       : kivra::frame::present_time::LayerHook::attach(*win->host_surface, win->present_log);
  }

  if (in_.config.trace && !trace_) {
    if (app::ToolingRuns* tooling = app::installed_tooling()) {
      trace_start_ = Clock::now();
      app::WindowTraceStart start;
      start.path = *in_.config.trace;
      start.all_elements = in_.config.trace_all;
      start.width = runtime_.window().width;
      start.height = runtime_.window().height;
      start.hz = win->link ? win->link->refresh_hz() : 60.0;
      start.scale = win->scale;
      start.presents = win->present_log;
      start.start = trace_start_;
      start.surface = meter_.shared();
      trace_ = tooling->open_window_trace(start);
      // Each line carries the event log's lines since the last.
      if (trace_) runtime_.set_event_logging(true);
    }
  }

  const std::int64_t gpu_ms = ms_since(gpu_start);
  const auto renderer_start = std::chrono::steady_clock::now();
  const bool from_prewarm = prewarmed_renderer != nullptr;
  // From here the window is the host's. A recreated window keeps its renderer.
  bool new_renderer = false;
  if (!renderer_) {
    // Without the prewarm's (a show after a hide), the first frame's kind pipelines are made side
    // by side, as the prewarm makes them; the layers' follow in the background.
    new_renderer = prewarmed_renderer == nullptr;
    renderer_ = prewarmed_renderer ? std::move(prewarmed_renderer)
                                   : std::make_unique<render::Renderer>(
                                         gpu->device, win->config.format,
                                         render::Renderer::shown_again_pipelines(win->config.format));
  }
  renderer_->set_format(gpu->device, win->config.format);
  if (fresh) {
    shared_gpu_slot() = gpu;
    if (gpu_log_on()) print_line("kivra: a surface draws with " + gpu::backend::describe(gpu->device));
  }
  gpu_ = std::move(gpu);
  // A software rasteriser generates a new pipeline's code at its first draw, on its queue's thread:
  // a small frame drawn with the new pipelines has it do so while this thread builds the window's
  // first frame, rather than after that frame is submitted.
  if (new_renderer) kind_warm_up_ = render::prewarm::start_kind_warm_up(gpu_, win->config.format);
  const std::int64_t renderer_ms = ms_since(renderer_start);
  win->first = win::FirstFrame::opened(Clock::now());
  // Paced by a display link at the refresh of the output that shows the window; while the window
  // library has no display there is none, and presents retry it.
  {
    SdlLinkWindow on_display(win->window);
    win->link = platform::display_link::DisplayLink::create(on_display, link_wake(), link_services());
  }
  win_ = std::move(win);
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
  // The first frame waited for the device, warm-up included.
  kind_warm_up_.reset();
  log_opened();
  if (meter_.counts().presented == presented) request_redraw();
  return std::nullopt;
}

void WindowHost::stop_pacing() {
  if (win_ && win_->link) win_->link->stop();
}

std::optional<std::pair<float, float>> WindowHost::drop_pointer() const {
  if (!win_) return std::nullopt;
  return input::drop_pointer::DropPointer::sample(win_->window.drop_probe(win_->scale));
}

void WindowHost::hide_window() {
  runtime_.clear_pending_minimize();
  asked_.minimize = false;
  if (!win_ || !shown_) return;
  // Reopen tells the windows hidden last by this number.
  hide_serial_ = hides.fetch_add(1, std::memory_order_relaxed) + 1;
  finish_frame_animation();
  // Drags out of the window that ended owe their handlers the outcome: delivered now, before
  // the runtime falls silent.
  if (!runtime_.pointer().drag_out_outcomes->empty()) advance_without_drawing();
  win_->secure.set(false);
  win_->window.set_text_input(false);
  set_runtime_visible(false);
  // A hidden window has no focus, whether or not its focus-out still comes.
  platform::note_window_focus(win_->window.id(), false);
  win_->window.hide();
  win_->visible->store(false, std::memory_order_release);
  shown_ = false;
  // The dialog over the window closes with it; the runtime's rule answers its request.
  dialogs_->stop();
  popup_menu::drop_orphaned(popups_, runtime_);
  retry_at_.reset();
  stop_pacing();
  win_->settled.reset();
  // Hidden frames go on in a host that draws while hidden, at the hidden pace.
  if (in_.draws_while_hidden) request_redraw();
  if (in_.release_on_hide && !in_.draws_while_hidden) {
    // What only the window uses goes until it shows again: the images stay in memory and are
    // all uploaded again to the next renderer; the glyph pages go, and the glyphs the next frame
    // draws are rasterised again. A host that keeps its pipelines keeps the GPU and the renderer's
    // compiled pipelines (the costly part of a show on a software rasteriser) and lets go of the
    // window with its surface, the renderer's textures and buffers.
    if (in_.keep_pipelines_on_hide) {
      shed_gpu_state();
    } else {
      release_gpu_state();
    }
    for (auto& page : runtime_.image_pages()) page.mark_all_dirty();
    if (runtime_.layout().text) runtime_.layout().text->glyph_atlas().release();
    if (shared_gpu_slot().expired()) render::Gpu::release_instance();
    ::malloc_trim(0);
    // The driver's libraries stay loaded (a software rasteriser's compiler cannot be unloaded)
    // and its threads end a little later: their pages go at the rest.
    rest_at_ = Clock::now() + kRestAfterHide;
  }
  publish_shown();
}

void WindowHost::rest_if_due(Instant now) {
  if (!rest_at_) return;
  if (shown_) {
    rest_at_.reset();
    return;
  }
  if (now < *rest_at_) return;
  rest_at_.reset();
  // What start-up or the window touched once and a hidden app never reads again: the library
  // code of start-up and of the window's renderer and driver, the allocator's free pages. The
  // idle loop's own pages come back at its next turns.
  const std::size_t advised_kb = base::resident::give_back();
  BASE_DEBUG(kTarget, "at rest", {"read_only_kb", static_cast<std::uint64_t>(advised_kb)});
}

void WindowHost::map_waiting_window() {
  const MapAtPresent how = std::exchange(map_at_present_, MapAtPresent::no);
  if (how == MapAtPresent::no || !win_ || !shown_) return;
  win_->window.show();
  if (how == MapAtPresent::map_and_raise) win_->window.raise();
}

void WindowHost::show_revealed() {
  if (!win_) return;
  win_->window.show();
  win_->visible->store(true, std::memory_order_release);
  if (win_->host_surface) win_->host_surface->put_again();
  win_->window.raise();
  shown_ = true;
  hidden_after_skip_ = false;
  set_runtime_visible(true);
  if (!idle_) request_redraw();
  publish_shown();
  // The revealed window maps with its prepared frame.
  note_on_screen();
}

void WindowHost::reveal() {
  if (!win_) {
    auto failed = create_window(true);
    if (failed) {
      print_line("kivra: could not create the window main: " + *failed);
      set_launch_error(std::move(failed));
      publish_shown();
      return;
    }
  }
  const Instant now = Clock::now();
  const bool was_started = win_->first.started.has_value();
  if (win_->first.request_reveal(runtime_.has_pending_work(), shown_, now)) {
    show_revealed();
    forced_ = true;
    request_redraw();
    return;
  }
  // The reveal waits for the first frame: frames are drawn until one is ready or the limit
  // passes, watched every turn from the moment the reveal was prepared.
  if (!reveal_check_ || !was_started) reveal_check_ = win_->first.started;
  request_redraw();
}

std::pair<bool, double> WindowHost::step_clock(Instant frame_time, bool force) {
  // Motion follows the elapsed time while something animates; only an idle window steps by the
  // nominal 1/120 s, so a new animation never starts with the idle gap. (The runtime's `force`
  // is its commit mark, not animation: keyed to it, a loaded machine's slow frames each moved
  // animations by 1/120 s, and a dialog's entrance took minutes to settle.)
  const bool live = force || runtime_.frame().animating || anim_.has_value();
  const auto [a, b] = clock_.step(frame_time, live);
  const bool changed = runtime_.advance(a, b);
  return {changed, a + b};
}

void WindowHost::frame_missed(pacing::MissKind kind, bool stepped, Instant now) {
  if (win_) {
    win_->settled.reset();
    if (kind == pacing::MissKind::not_now) {
      win_->first.skipped(now);
      hidden_after_skip_ = true;
      stop_pacing();
    }
    // A running display link wakes the window anyway: a not-yet miss then needs no retry.
    retry_at_ = win_->missed.retry(kind, win_->link && win_->link->running(), now);
  }
  if (!stepped) advance_without_drawing();
  notify_observer(HostCode::skipped, now, std::nullopt);
}

void WindowHost::on_hidden() {
  if (!win_) return;
  if (trace_) trace_->settle_presents();
  stop_pacing();
  win_->settled.reset();
  win_->first.skipped(Clock::now());
  finish_frame_animation();
  if (shown_) {
    set_runtime_visible(false);
    advance_without_drawing();
  }
  notify_observer(HostCode::skipped, Clock::now(), std::nullopt);
}

void WindowHost::fit_window(bool animate, double time) {
  // The content height a commit measured asks for that height at the runtime's width; a request
  // of the app's own comes first.
  if (auto resize = runtime_.take_resize_request(); resize && in_.options.content_fit && !content_request_) {
    std::optional<frame::Spring> spring;
    const auto [duration, bounce] = resize->spring;
    if (resize->animate && duration > 0.0F && duration < 10000.0F && bounce > -1.0F && bounce < 1.0F) {
      spring = frame::Spring::smooth(duration, bounce);
    }
    content_request_ = ContentSizeRequest{app::SizePoints{runtime_.window().width, resize->height}, false, spring};
  }
  auto request = std::exchange(content_request_, std::nullopt);
  if (!request) return;
  const auto size = request->size ? std::optional(fitted_size(*request->size, in_.options)) : std::nullopt;
  if (size) content_size_ = size;
  if (!win_) return;
  const float scale = win_->scale;
  const auto [px, py] = win_->window.position();
  const auto [pw, ph] = win_->window.inner_size();
  frame::Frame current{px / scale, py / scale, pw / scale, ph / scale};
  if (anim_) current = anim_->to;
  frame::Frame target = current;
  if (size) {
    target.width = size->width;
    target.height = size->height;
  }
  if (const auto screen = win_->window.screen_frame()) {
    const float sx = (*screen)[0] / scale;
    const float sy = (*screen)[1] / scale;
    const float sw = (*screen)[2] / scale;
    const float sh = (*screen)[3] / scale;
    if (request->centre) {
      std::tie(target.x, target.y) = centred_origin(sx, sy, sw, sh, target.width, target.height);
    } else {
      // Kept on the screen: a window that grows past the screen's edge moves back in.
      const float far_x = std::max(current.x + current.width, sx + sw);
      const float far_y = std::max(current.y + current.height, sy + sh);
      target.x = std::max(sx, std::min(target.x, far_x - target.width));
      target.y = std::max(sy, std::min(target.y, far_y - target.height));
    }
  }
  target = frame::snap(target, scale);
  std::optional<frame::Spring> spring = request->spring;
  if (!spring && !size && anim_ && anim_->spring) spring = anim_->spring;
  if (!animate || !spring) {
    anim_.reset();
    win_->window.set_frame(static_cast<std::int32_t>(std::lround(target.x * scale)),
                           static_cast<std::int32_t>(std::lround(target.y * scale)),
                           static_cast<std::int32_t>(std::lround(target.width * scale)),
                           static_cast<std::int32_t>(std::lround(target.height * scale)));
    expected_size_ = {target.width, target.height};
    note_origin(target.x, target.y);
    request_redraw();
    return;
  }
  anim_ = frame::FrameAnim::retarget(anim_, spring, current, target, time);
  last_origin_ = {px / scale, py / scale};
}

void WindowHost::note_origin(float x, float y) {
  last_origin_ = {x, y};
  if (runtime_.set_screen_origin(x, y)) request_redraw();
}

void WindowHost::draw(bool in_resize) {
  if (!win_ || !gpu_ || !renderer_) return;
  gpu::vk::Device device = gpu_->device;
  // A hidden window draws only in a host that draws while hidden: its prewarm frames keep the
  // hidden window's picture current, so that a reveal shows it at once.
  const bool prewarm = in_.draws_while_hidden && !shown_;
  if (!prewarm && (!shown_ || hidden_after_skip_)) {
    on_hidden();
    return;
  }
  const Instant now = Clock::now();
  const double cpu_start = trace_ || frame_log_on() ? thread_cpu_ms() : 0.0;
  const std::uint32_t pipelines_before = renderer_ ? renderer_->pipelines_made() : 0;
  const bool continuous = !idle_;
  // A window waiting to map draws its frame now, whatever the pace.
  const bool waiting_map = map_at_present_ != MapAtPresent::no;
  if (!in_resize && !waiting_map && retry_at_ && *retry_at_ > now && !win_->first.reveal_requested) return;
  if (!prewarm && win_->window.minimized()) {
    meter_.skipped();
    frame_missed(pacing::MissKind::not_now, false, now);
    return;
  }
  const bool by_turn = std::exchange(redraw_by_turn_, false);
  std::optional<Instant> target;
  bool deferred = false;
  if (!prewarm && !in_resize && by_turn && win_->link) deferred = win_->link->defers_start(now);
  // Too soon after the last frame: the link's next tick brings the turn that draws. The idle
  // check below still runs, so that an unchanged frame goes idle now rather than a tick later.
  bool held_back = false;
  if (!prewarm && !in_resize && !waiting_map && !deferred && win_->link) {
    const auto next = win_->link->next_frame(now);
    held_back = next.kind == platform::display_link::NextFrame::Kind::wait;
    if (next.kind == platform::display_link::NextFrame::Kind::at) target = next.at;
  }
  if (!prewarm) meter_.redraw(display_link_running() || deferred);

  // Geometry: the frame animation moves the window; the surface and the viewport follow the
  // window's inner size.
  const double t =
      runtime_.clock().origin ? std::chrono::duration<double>(target.value_or(now) - *runtime_.clock().origin).count() : 0.0;
  if (!prewarm && !in_resize) {
    fit_window(true, t);
    if (anim_ && !idle_) {
      const auto [px, py] = win_->window.position();
      const std::pair<float, float> origin{px / win_->scale, py / win_->scale};
      const auto f = frame::follow(*anim_, last_origin_, origin, t, win_->scale);
      win_->window.set_frame(static_cast<std::int32_t>(std::lround(f.x * win_->scale)),
                             static_cast<std::int32_t>(std::lround(f.y * win_->scale)),
                             static_cast<std::int32_t>(std::lround(f.width * win_->scale)),
                             static_cast<std::int32_t>(std::lround(f.height * win_->scale)));
      expected_size_ = {f.width, f.height};
      note_origin(f.x, f.y);
      if (anim_->settled(t)) anim_.reset();
    }
  }
  const auto [inner_w, inner_h] = win_->window.inner_size();
  win::resize_surface(win_->surface(), device, win_->config, static_cast<std::uint32_t>(std::max(inner_w, 0)),
                      static_cast<std::uint32_t>(std::max(inner_h, 0)));
  shape_window();
  (void)runtime::set_viewport(runtime_, static_cast<float>(inner_w) / win_->scale,
                              static_cast<float>(inner_h) / win_->scale, win_->scale, in_.options.content_fit);
  retry_at_.reset();

  bool stepped = false;
  bool changed = false;
  // What this frame's picture is made of; the host's own conditions decide when to ask.
  const auto facts_now = [&] {
    window::FrameFacts f = window::runtime_facts(runtime_);
    f.background = runtime_.background_color();
    f.width = win_->config.width;
    f.height = win_->config.height;
    f.format = win_->config.format;
    f.pixel_scale = win_->scale;
    f.transparent = win_->transparent;
    return f;
  };
  if (by_turn && !prewarm && !in_resize && !frame_limit_ && win_->settled && !forced_ && runtime_.window().visible && !anim_ &&
      !content_request_) {
    changed = step_clock(target.value_or(now), false).first;
    stepped = true;
    const std::uint64_t stamp = in_.description.paint_stamp ? in_.description.paint_stamp(runtime_.state()) : 0;
    if (!changed && stamp == paint_stamp_ && window::frame_unchanged(win_->settled, facts_now())) {
      // Nothing would differ from the frame on screen: stop pacing and go idle.
      idle_ = true;
      stop_pacing();
      meter_.set_pacing(frame_pacing(false));
      notify_observer(HostCode::idle, now, target);
      return;
    }
  }
  if (held_back) {
    // A frame that stepped and changed is owed: the next turn's step finds nothing new, and
    // must still draw it.
    if (stepped && changed) forced_ = true;
    redraw_by_turn_ = by_turn;
    idle_ = false;  // a frame is owed to the link's next tick
    return;
  }
  if (deferred && win_->link) (void)win_->link->next_frame(now);

  win_->presume->store(prewarm, std::memory_order_release);
  SwapchainAcquire acquired(*win_, device);
  const auto miss = pacing::acquire_checked(acquired, 1, meter_, !prewarm);
  if (miss) {
    win_->presume->store(false, std::memory_order_release);
    if (prewarm) {
      retry_at_ = win_->first.missed(now, win_->first_retry);
      notify_observer(HostCode::skipped, now, std::nullopt);
    } else {
      frame_missed(*miss, stepped, now);
    }
    return;
  }
  if (!prewarm && !runtime_.window().visible && inner_w > 0 && inner_h > 0) {
    set_runtime_visible(true);
    runtime_.request_relayout();
    runtime_.request_repaint();
  }
  if (prewarm) {
    runtime_.request_relayout();
    runtime_.request_repaint();
    if (!stepped) {
      clock_.hold(now);
      changed = runtime_.advance(0, 0);
    }
  } else if (!stepped) {
    changed = step_clock(target.value_or(now), false).first;
  }
  win_->missed.backoff = pacing::kRetryFloor;
  win_->first_retry = 16ms;
  if (prewarm) {
    win_->hidden.last = now;
    win_->hidden.due = false;
  }

  const color::Color background = runtime_.background_color();
  // The renderer clears to the scene's background and draws the runtime's display list over it.
  const std::uint32_t width = win_->config.width;
  const std::uint32_t height = win_->config.height;
  const auto queue = device.queue();
  // The images paint placed and the glyph atlas pages of the window's text system: the renderer
  // uploads their dirty rows.
  const double cpu_stepped = frame_log_on() ? thread_cpu_ms() : 0.0;
  renderer_->upload_images(device, queue, runtime_.image_pages());
  renderer_->prepare_surfaces(device, queue, runtime_.surface_draws(), width, height);
  renderer_->prepare(device, queue, runtime_.paint_resources(), runtime_.draw_list(), width, height);
  runtime_.note_retained_layers();
  const double cpu_prepared = frame_log_on() ? thread_cpu_ms() : 0.0;
  // The input method follows the focused field's caret where this frame paints it.
  if (const auto& caret = runtime_.paint().display.caret) {
    win_->window.set_text_input_rect(caret->x0, caret->y0, caret->width(), caret->height(), win_->scale);
  }
  help_regions_.clear();
  for (const auto& h : runtime_.paint().display.help) help_regions_.push_back({{h.rect.x0, h.rect.y0, h.rect.x1, h.rect.y1}, h.text});
  native_help_.sync(help_sink_, win_->scale, help_regions_);
  auto encoder = device.create_command_encoder("frame");
  const auto target_view = acquired.texture.texture->create_view();
  const render::Vec4 clear{background.r, background.g, background.b, background.a};
  // The renderer keeps the window's last picture and draws only what changed; a paint hook draws
  // over the copy each frame, outside the kept picture.
  renderer_->draw_damaged(encoder, *acquired.texture.texture, clear);
  // Whether the frame differs from the last one only where the renderer drew again: so unless a
  // paint hook's picture changed (or it says nothing of it).
  bool only_drawn_changed = true;
  if (in_.description.paint) {
    bool drew_nothing = false;
    in_.description.paint(runtime_.state(), app::PaintFrame{device, queue, encoder, target_view, win_->config.format,
                                                            width, height, win_->scale, runtime_, paint_store_,
                                                            nullptr, &drew_nothing});
    only_drawn_changed = false;
    if (in_.description.paint_stamp) {
      const std::uint64_t stamp = in_.description.paint_stamp(runtime_.state());
      only_drawn_changed = stamp == paint_stamp_;
      paint_stamp_ = stamp;
    }
    // What the hook drew is not in the kept picture: the next frame copies all of it into each
    // target. A frame it drew nothing into holds the picture alone.
    if (!drew_nothing) renderer_->forget_targets();
  }
  const double cpu_drawn = frame_log_on() ? thread_cpu_ms() : 0.0;
  renderer_->submit(queue, std::move(encoder));
  if (!prewarm && frame_log_on()) {
    const auto& d = renderer_->last_damage();
    const double window = std::max(1.0, static_cast<double>(width) * height);
    char line[256];
    std::snprintf(line, sizeof line,
                  "kivra: frame %s areas %u redrawn %.1f%% shaded %.2fx layers %u (%.2fx) hidden %u cpu %.1f ms",
                  d.whole ? "whole" : "damaged", d.areas, 100.0 * static_cast<double>(d.pixels) / window,
                  static_cast<double>(d.shaded) / window, d.layer_passes,
                  static_cast<double>(d.layer_pixels) / window, d.hidden, thread_cpu_ms() - cpu_start);
    print_line(line);
    if (frame_log_level() == 2) {
      static constexpr const char* kKinds[render::kShadedKinds] = {"rect",     "shadow", "glyph", "inset", "gradient",
                                                                    "line",     "triangle", "image", "composite", "end",
                                                                    "dashed",   "ramp",   "effect", "backdrop"};
      std::string kinds = "kivra: shaded";
      for (std::size_t k = 0; k < render::kShadedKinds; ++k) {
        if (d.shaded_kinds[k] == 0) continue;
        char part[48];
        std::snprintf(part, sizeof part, " %s %.2fx", kKinds[k], static_cast<double>(d.shaded_kinds[k]) / window);
        kinds += part;
      }
      char part[48];
      std::snprintf(part, sizeof part, " in layers %.2fx", static_cast<double>(d.shaded_layers) / window);
      print_line(kinds + part);
      // Where the main thread's part of the frame went: the runtime's step (build, layout,
      // paint), the renderer's prepare, the recording of the passes, and the submission.
      std::snprintf(line, sizeof line,
                    "kivra: cpu step %.2f prepare %.2f draw %.2f submit %.2f ms copied %.2fx of %ux%u pipelines made %u",
                    cpu_stepped - cpu_start, cpu_prepared - cpu_stepped, cpu_drawn - cpu_prepared,
                    thread_cpu_ms() - cpu_drawn, static_cast<double>(d.copied) / window, width, height,
                    renderer_->pipelines_made() - pipelines_before);
      print_line(line);
    }
  }
  // Materials that just activated want a fresh frame with their views in place.
  if (win_->materials.update(true, !runtime_.paint().display.materials.empty())) forced_ = true;
  win_->materials.sync(material_draws(runtime_.paint().display.materials, win_->scale), win_->scale);
  if (!win_->transparent) {
    // Where the window has no picture yet (mapping, growing, exposed) the server fills it with
    // the frame's background rather than what was under it.
    const std::uint32_t rgb = drawn_rgb(background, win_->config.format);
    if (win_->background_rgb != rgb && platform::x11::set_background_rgb(win_->window.native_display(),
                                                                        static_cast<unsigned long>(win_->window.native_window_number()), rgb)) {
      win_->background_rgb = rgb;
    }
  }
  if (map_at_present_ != MapAtPresent::no) {
    // The window maps once its first frame is finished, and that frame is presented at once.
    (void)device.poll(true);
    map_waiting_window();
  }
  const Instant presenting = Clock::now();
  // The hook draws the same picture over the same places each frame while its stamp holds, so
  // the frame changed only where the renderer drew again; else it goes whole.
  std::optional<std::span<const gpu::vk::HostPresentSurface::Area>> drawn;
  if (only_drawn_changed) drawn = renderer_->last_damage().drawn;
  const bool presented = win_->present(queue, acquired.texture, drawn);
  win_->presume->store(false, std::memory_order_release);
  // The display link's target is when the frame is meant to be shown.
  if (presented) runtime_.finish_interaction(Clock::now(), target);
  if (trace_ && !prewarm) {
    const auto since = [&](Instant at) { return std::chrono::duration<double, std::milli>(at - trace_start_).count(); };
    trace_->frame(runtime_, target ? std::optional<double>(since(*target)) : std::nullopt, acquired.number, continuous,
                  since(now), thread_cpu_ms() - cpu_start);
  }
  if (!presented) {
    // A failed present did not reach the screen: the next frame's acquire tells why, and the
    // frame is owed.
    forced_ = true;
    frame_missed(pacing::MissKind::not_yet, true, now);
    return;
  }
  if (!win_->first.frame_ready) {
    // Polled without waiting: the frame is ready once the GPU has finished it.
    const bool done = in_.frame_done ? in_.frame_done() : device.poll(false) != gpu::vk::PollStatus::WorkRemains;
    if (done) win_->first.frame_ready = true;
  }
  meter_.presented();
  if (!prewarm) note_on_screen();
  if (win_->link) {
    win_->link->presented(Clock::now());
  } else {
    SdlLinkWindow on_display(win_->window);
    win_->link = platform::display_link::DisplayLink::retry(on_display, link_wake(), link_services());
  }
  {
    const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    notify_observer(HostCode::frame, presenting, target,
                    HostPayload{1, seconds(presenting - now), target ? seconds(*target - presenting) : 0.0});
  }

  // A traced run with a frame limit ends at its last frame: the loop retires the host.
  if (frame_limit_ && !prewarm) {
    ++traced_frames_;
    if (traced_frames_ >= *frame_limit_) {
      if (trace_) trace_->settle_presents();
      closed_ = true;
      stop_pacing();
      return;
    }
  }

  const bool was_forced = std::exchange(forced_, false);
  idle_ = !changed && !anim_ && !(was_forced && win_->settled && !window::frame_unchanged(win_->settled, facts_now()));
  if (!prewarm) window::note_settled_frame(win_->settled, facts_now(), true, false);
  if (prewarm) {
    stop_pacing();
    return;
  }
  if (auto steady = win_->launch.settle(idle_, now)) {
    win_->config.desired_maximum_frame_latency = *steady;
    (void)configure(win_->surface(), device, win_->config);
  }
  const bool keep_pacing = !idle_ || frame_limit_.has_value();
  if (keep_pacing) {
    // The display link's ticks bring the next frames; without one, one 60 Hz period after this.
    if (!win_->link || !win_->link->start()) retry_at_ = now + kHostPaceStep;
  } else {
    stop_pacing();
    // Once the shown window first rests, off the way to its first frame: the pipeline of text in
    // layers, which a page with a text field draws at its first frame.
    if (presented) renderer_->warm_layer_text(queue);
  }
  meter_.set_pacing(frame_pacing(keep_pacing));
}

kivra::frame::surface_stats::Pacing WindowHost::frame_pacing(bool redrawing) const {
  return platform::display_link::pacing(win_ ? win_->link.get() : nullptr, redrawing).first;
}

std::function<void()> WindowHost::link_wake() const {
  return [proxy = in_.proxy, slot = in_.slot] { proxy.send(WakeEvent{WakeEvent::Kind::display_link, slot, 0}); };
}

void WindowHost::begin_iteration(StartCause cause) {
  const Instant now = cause.start == Instant{} ? Clock::now() : cause.start;
  using K = StartCause::Kind;
  meter_.turn(cause.kind == K::resume_time_reached || cause.kind == K::poll,
              cause.kind == K::resume_time_reached && cause.slept, now);
  // An image cursor is set again on the timer's wakes: the window library may have replaced it.
  if (win_ && cause.kind == K::resume_time_reached) win_->cursor.reassert(win_->window);
  // Reveal watch: frames are asked for every 16 ms until the first one is ready or the limit
  // passes; past it the window stays hidden with the launch error.
  if (win_ && reveal_check_ && now >= *reveal_check_) {
    if (now < win_->first.reveal_deadline) {
      reveal_check_ = now + 16ms;
      request_redraw();
    } else {
      reveal_check_.reset();
      if (first_completed_) {
        win_->first.frame_ready = true;
        if (std::exchange(win_->first.reveal_requested, false)) show_revealed();
        serve_requests(nullptr);
      } else {
        set_launch_error(std::string(kFirstFrameLate));
      }
    }
  }
  if (retry_at_ && now >= *retry_at_) {
    retry_at_.reset();
    hidden_after_skip_ = false;
    if (shown_ || in_.draws_while_hidden) {
      request_redraw();
      redraw_by_turn_ = true;
    }
  }
  if (!shown_ && win_ && win_->hidden.take_due(now)) request_redraw();
  if (cause.kind == StartCause::Kind::wait_cancelled || cause.kind == StartCause::Kind::init) return;
  const auto wake = pacing::paced_wake(runtime_);
  if (!wake || *wake > now) return;
  if (!win_ || !shown_) {
    if (!in_.draws_while_hidden || !runtime_.frame().actions.empty()) {
      if (!win_ || !in_.draws_while_hidden) {
        advance_without_drawing();
        return;
      }
    } else {
      const bool changed = advance_without_drawing();
      if (!changed || !win_) return;
      // A hidden frame at most every 250 ms; a change inside that interval is owed.
      if (!runtime_.has_pending_work() && !reveal_check_ && !win_->hidden.changed(now)) return;
      request_redraw();
      return;
    }
  } else if (hidden_after_skip_ || (retry_at_ && *retry_at_ > now && !reveal_check_)) {
    advance_without_drawing();
    return;
  }
  request_redraw();
  redraw_by_turn_ = true;
}

bool WindowHost::advance_without_drawing() {
  if (!runtime_.frame().actions.empty() || runtime_.has_pending_work() || !runtime_.pointer().drag_out_outcomes->empty()) {
    bool changed = runtime_.advance(0, 0);
    if (changed) changed = runtime_.advance(0, 0) || changed;
    window::flush_clipboard(clipboard_, runtime_);
    return changed;
  }
  // The frameless settle: the clock and the tick hook run and the due timers are taken, so a
  // hidden window's next wake is its next timer, not the one it just slept through.
  const bool changed = runtime_.catch_up();
  window::flush_clipboard(clipboard_, runtime_);
  return changed;
}

std::optional<Instant> WindowHost::wake_deadline() {
  const Instant now = Clock::now();
  std::optional<Instant> paced = pacing::paced_wake(runtime_);
  if (!shown_) paced = earliest(paced, rest_at_);
  if (!win_) return paced;
  // A running display link paces the window; its ticks wake the loop.
  std::optional<Instant> at = display_link_running() ? std::nullopt : paced;
  at = earliest(at, reveal_check_);
  if (!ready_signalled_) at = earliest(at, win_->first.ready_deadline());
  at = earliest(at, retry_at_);
  at = earliest(at, win_->cursor.reassert_at(now));
  if (!shown_) at = earliest(at, win_->hidden.deadline());
  // A file drag over the shown window follows the pointer at frame pace.
  if (shown_ && (file_drag_hovering_ || !drops_.steps.empty())) at = earliest(at, now + 16ms);
  return at;
}

void WindowHost::take_desktop_appearance() {
  // `--theme` overrides the desktop's colour scheme.
  std::optional<std::string_view> theme;
  if (in_.config.theme) theme = *in_.config.theme;
  runtime_.set_appearance(platform::preferences::window_dark(theme) ? theme::Appearance::dark : theme::Appearance::light);
  runtime_.set_reduced_motion(platform::preferences::reduced_motion());
  const auto a = platform::accent::system_accent();
  const auto colour = [](const platform::accent::Rgba& c) { return color::Color{c[0], c[1], c[2], c[3]}; };
  runtime_.set_accent_colors({colour(a.accent_light), colour(a.accent_dark), colour(a.focus_light), colour(a.focus_dark)});
  runtime_.set_scroll_bars(platform::scroll_bars::current());
}

void WindowHost::begin_drag_out(runtime::records::Pointer::DragOutSession session) {
  if (drag_out_) {
    drag_out_->cancel();
    const std::optional<drag_out::DragOutcome> end = drag_out_->take_end();
    runtime_.pointer().drag_out_outcomes->push_back(
        runtime::action::DragOutEnd{std::move(drag_out_key_), end.value_or(drag_out::DragOutcome{})});
    drag_out_.reset();
  }
  drag_out_key_ = std::move(session.key);
  // The element's own pixels follow the pointer, read from the frame the window shows, unless
  // the item brings its own picture.
  std::optional<drag_out::DragImage> snapshot;
  if (win_ && gpu_ && renderer_ && !session.item.image) {
    const color::Color bg = runtime_.background_color();
    const auto& seen = session.image;
    snapshot = drag_out::snapshot(*gpu_, *renderer_, runtime_, win_->config.width, win_->config.height,
                                  {bg.r, bg.g, bg.b, bg.a}, {seen.x0, seen.y0, seen.width(), seen.height()},
                                  win_->scale);
  }
  const runtime::action::Point at = session.pointer_at;
  auto picture = drag_out::pointer_picture(session.item, std::move(snapshot), {session.press_start.x, session.press_start.y},
                                           {at.x, at.y}, win_ ? win_->scale : runtime_.window().pixel_scale);
  drag_out_ = drag_out::begin(session.item, std::move(picture), win_ ? win_->window.native_display() : nullptr,
                              win_ ? win_->window.native_window_number() : 0,
                              [proxy = in_.proxy, slot = in_.slot] { proxy.send(WakeEvent{WakeEvent::Kind::window, slot, 0}); });
}

void WindowHost::take_drag_out_end() {
  if (!drag_out_) return;
  const std::optional<drag_out::DragOutcome> end = drag_out_->take_end();
  if (!end) return;
  runtime_.pointer().drag_out_outcomes->push_back(runtime::action::DragOutEnd{std::move(drag_out_key_), *end});
  drag_out_.reset();
  request_redraw();
}

void WindowHost::deliver(const WakeEvent& event) {
  if (event.kind == WakeEvent::Kind::appearance) {
    // The desktop's settings changed: read again, and a frame with them; a colour-scheme change
    // is the window's theme change.
    if (event.payload == 1) ++theme_changes_;
    take_desktop_appearance();
    runtime_.request_repaint();
    forced_ = true;
    request_redraw();
    redraw_by_turn_ = true;
    return;
  }
  if (event.kind == WakeEvent::Kind::window) take_drag_out_end();
  // The wheel's steps scroll as they come, without waiting for the window's next event.
  if (event.kind == WakeEvent::Kind::window) deliver_wheel_steps();
  if (event.kind == WakeEvent::Kind::window && runtime_.take_clipboard_answers(clipboard_)) {
    request_redraw();
    redraw_by_turn_ = true;
  }
  if (event.kind == WakeEvent::Kind::app || event.kind == WakeEvent::Kind::window) pump(nullptr);
  // A live value published on some thread: the next frame reads it, without building the view.
  if (event.kind == WakeEvent::Kind::window && shown_ && runtime_.live().live_wake && runtime_.live().live_wake->is_pending()) {
    request_redraw();
    redraw_by_turn_ = true;
  }
  if (event.kind == WakeEvent::Kind::display_link && win_ && (shown_ || in_.draws_while_hidden)) {
    request_redraw();
    redraw_by_turn_ = true;
  }
}

bool WindowHost::owns_window(WindowId id) { return win_ && win_->window.id() == id; }

namespace {

// The physical record of a key event; physical Control is the Command group, so `primary` goes
// with `command`.
input::physical_input::PhysicalInput physical_of(const WindowEvent& event) {
  namespace pi = input::physical_input;
  const pi::Flags held{event.modifiers.shift, event.modifiers.command, event.modifiers.option, event.modifiers.control,
                       event.modifiers.command};
  return pi::PhysicalInput::key(pi::from_scancode(event.physical), event.pressed, held, event.repeat);
}

}  // namespace

void WindowHost::key_event(const WindowEvent& event) {
  using IK = input::InputEvent::Kind;
  input::InputEvent in;
  auto mapped = event.pressed ? keys::map_key(event.key, event.modifiers) : std::nullopt;
  if (!mapped) {
    // Releases, modifier keys and keys Kivra has no value for reach the runtime as physical
    // input; a release of a key Kivra names is offered to the key-up handlers besides.
    in.kind = IK::physical;
    in.physical = physical_of(event);
    runtime_.apply_input(in, 0, 0);
    if (!event.pressed) {
      if (auto released = keys::map_key(event.key, event.modifiers)) {
        released->pressed = false;
        if (runtime_.queue_key_up(std::make_shared<const edit::keys::KeyEvent>(std::move(*released)))) request_redraw();
      }
    }
    return;
  }
  // The menu bar sees the press first: an item whose key equivalent it is runs, or leaves a
  // fallback for when nothing in the window consumes the press.
  std::optional<runtime::action::KeyAnswer> answer;
  if (event.pressed && menu_key(event, answer)) return;
  // Copy and Select All (Control+C, Control+A) go through the runtime's key routing. Paste
  // (Control+V) has no platform paste command behind it on Linux: the host reads the clipboard for
  // the runtime's paste target at once, past the key handlers.
  if (event.pressed && event.modifiers.command && !event.modifiers.shift && !event.modifiers.option &&
      event.key.kind == keys::LogicalKey::Kind::character && (event.key.value == "v" || event.key.value == "V")) {
    window::paste_into_focus(clipboard_, runtime_);
    return;
  }
  mapped->pressed = event.pressed;
  mapped->repeat = event.repeat;
  in.value = keys::key_base(event.base).value_or(0);
  if (event.key.kind == keys::LogicalKey::Kind::character) in.logical = event.key.value;
  in.key = std::make_shared<const edit::keys::KeyEvent>(std::move(*mapped));
  if (event.physical == 0) {
    // Text an input method committed has no key behind it.
    in.kind = IK::key_down;
    runtime_.apply_input(in, 0, 0);
    return;
  }
  in.physical = physical_of(event);
  runtime_.note_physical_input(in.physical);
  runtime_.queue_physical_key(in.physical, in.key, in.value, std::move(answer), in.logical);
}

namespace {

// The characters of a press without modifiers as the menu bar compares them: lower case, and
// AppKit's function-key characters for the named keys.
std::string menu_characters(const keys::LogicalKey& key) {
  if (key.kind == keys::LogicalKey::Kind::character) return base::unicode::ascii_lower(key.value);
  static constexpr std::pair<std::string_view, char32_t> named[] = {
      {"Backspace", 0x08}, {"Enter", 0x0D}, {"Tab", 0x09}, {"Escape", 0x1B}, {"Delete", 0xF728},
      {"End", 0xF72B}, {"Home", 0xF729}, {"Insert", 0xF727}, {"PageDown", 0xF72D}, {"PageUp", 0xF72C},
      {"ArrowDown", 0xF701}, {"ArrowLeft", 0xF702}, {"ArrowRight", 0xF703}, {"ArrowUp", 0xF700},
  };
  std::string out;
  for (const auto& [name, c] : named) {
    if (key.value == name) base::unicode::append_utf8(out, c);
  }
  if (out.empty() && key.value.size() >= 2 && key.value[0] == 'F') {
    const int number = std::atoi(key.value.c_str() + 1);
    if (number >= 1 && number <= 24) base::unicode::append_utf8(out, char32_t(0xF704 + number - 1));
  }
  return out;
}

}  // namespace

bool WindowHost::menu_key(const WindowEvent& event, std::optional<runtime::action::KeyAnswer>& answer) {
  namespace menu = native_menu::x11;
  using Kind = native_menu::Unhandled::Kind;
  if (event.repeat) return false;
  menu::KeyPress press;
  press.characters = menu_characters(event.base);
  if (press.characters.empty()) return false;
  press.shift = event.modifiers.shift;
  press.command = event.modifiers.command;
  press.option = event.modifiers.option;
  press.control = event.modifiers.control;
  auto caught = menu::take_unhandled(press);
  if (!caught) return false;
  using KA = runtime::action::KeyAnswer;
  switch (caught->kind) {
    case Kind::handled:
      return true;
    case Kind::close:
      answer = KA{KA::Kind::close_window, nullptr};
      break;
    case Kind::miniaturize:
      answer = KA{KA::Kind::callback, std::make_shared<const std::function<void()>>([this] {
                    if (win_) win_->window.minimize();
                  })};
      break;
    case Kind::action:
      answer = KA{KA::Kind::callback, caught->action};
      break;
  }
  return false;
}

void WindowHost::synthesized_key(const native_menu::x11::KeyPress& press, bool pressed) {
  // A standard item's action as the key it stands for: the letter's key with Control (the
  // Command group), and Shift where the row says so.
  if (press.characters.size() != 1) return;
  const char lower = base::unicode::ascii_lower(press.characters[0]);
  if (lower < 'a' || lower > 'z') return;
  WindowEvent event;
  event.kind = WindowEvent::Kind::keyboard_input;
  event.key = keys::LogicalKey{keys::LogicalKey::Kind::character, press.characters};
  event.base = keys::LogicalKey{keys::LogicalKey::Kind::character, std::string(1, lower)};
  event.physical = static_cast<std::uint16_t>(4 + (lower - 'a'));  // the letter's HID usage
  event.pressed = pressed;
  event.modifiers.command = press.command;
  event.modifiers.shift = press.shift;
  key_event(event);
  request_redraw();
}

void WindowHost::pointer_event(const WindowEvent& event) {
  using K = WindowEvent::Kind;
  using IK = input::InputEvent::Kind;
  const float scale = win_->scale > 0 ? win_->scale : 1.0F;
  input::InputEvent in;
  if (event.kind == K::mouse_wheel) {
    // The platform's wheel has these steps already, with their fractions.
    if (wheel_) return;
    // One line scrolls 40 points; X11 has no scroll phases, so every step is a change.
    in.kind = IK::wheel;
    in.dx = event.lines ? event.dx * 40.0F : event.dx / scale;
    in.dy = event.lines ? event.dy * 40.0F : event.dy / scale;
    const auto at = pointer_.value_or(std::pair{static_cast<float>(event.x) / scale, static_cast<float>(event.y) / scale});
    runtime_.apply_input(in, at.first, at.second);
    request_redraw();
    return;
  }
  const float x = static_cast<float>(event.x) / scale;
  const float y = static_cast<float>(event.y) / scale;
  if (event.kind == K::cursor_moved) {
    pointer_ = std::pair{x, y};
    in.kind = IK::pointer_move;
    runtime_.apply_input(in, x, y);
    // A drag out of the window is the platform's from here.
    if (auto session = runtime_.take_drag_out()) begin_drag_out(std::move(*session));
    // A move that changed what shows hover, or queued an action, needs a frame.
    if (!runtime_.frame().actions.empty() || runtime_.frame().repaint_requested) request_redraw();
    return;
  }
  if (event.kind != K::mouse_button) return;
  pointer_ = std::pair{x, y};
  const bool primary = event.button == 1;
  const bool secondary = event.button == 3;
  // The click reaches the runtime with the modifiers it was made with, which the keyboard may not
  // have reported to this window (a key held down before the pointer came in).
  const el::tx::Modifiers was = runtime_.keys().modifiers;
  runtime_.set_modifiers(el::tx::Modifiers{event.modifiers.shift, event.modifiers.command, event.modifiers.option,
                                               event.modifiers.control, was.function});
  runtime_.note_shift_held(event.modifiers.shift);
  // No Linux toolkit takes a modified primary click for the context menu, as macOS does with
  // Control: a Control+click (or a Super+click) is a click with that key held, and the menu is
  // the secondary button's, the Menu key's and Shift+F10's.
  if (primary) {
    in.kind = event.pressed ? IK::pointer_down : IK::pointer_up;
  } else if (secondary && !event.pressed) {
    in.kind = IK::secondary_press;
  } else {
    in.kind = event.pressed ? IK::button_down : IK::button_up;
    in.code = secondary ? 1 : event.button == 2 ? 2 : 5;
    if (in.code == 5) in.number = static_cast<std::uint8_t>(event.button - 3);
  }
  runtime_.apply_input(in, x, y);
  request_redraw();
}

void WindowHost::set_runtime_visible(bool visible) {
  runtime_.set_visible(visible);
  if (runtime_.live().live_wake) runtime_.live().live_wake->visible(visible);
}

void WindowHost::occlusion(bool covered) {
  // A host that draws while hidden keeps drawing whatever covers it.
  if (in_.draws_while_hidden) return;
  if (covered) finish_frame_animation();
  const bool was_skipped = hidden_after_skip_;
  hidden_after_skip_ = covered;
  retry_at_.reset();
  win_->settled.reset();
  win_->missed.backoff = pacing::kRetryFloor;
  if (covered) {
    if (!shown_) return;
    // Nothing of it shows: no frames, no live-value wakes, no keyboard grab.
    set_runtime_visible(false);
    win_->secure.set(false);
    stop_pacing();
    idle_ = true;
    return;
  }
  if (!win_->link) {
    SdlLinkWindow on_display(win_->window);
    win_->link = platform::display_link::DisplayLink::create(on_display, link_wake(), link_services());
  }
  if (was_skipped) runtime_.request_relayout();
  forced_ = true;
  request_redraw();
}

void WindowHost::finish_frame_animation() {
  auto running = std::exchange(anim_, std::nullopt);
  if (!win_) return;
  if (running) {
    const float scale = win_->scale;
    const frame::Frame& to = running->to;
    win_->window.set_frame(static_cast<std::int32_t>(std::lround(to.x * scale)),
                           static_cast<std::int32_t>(std::lround(to.y * scale)),
                           static_cast<std::int32_t>(std::lround(to.width * scale)),
                           static_cast<std::int32_t>(std::lround(to.height * scale)));
    expected_size_ = {to.width, to.height};
  }
  read_origin();
}

void WindowHost::set_seen(bool seen) {
  if (!seen) {
    // A minimised or zero-sized window shows nothing: no frames until it is seen again.
    set_runtime_visible(false);
    stop_pacing();
    win_->settled.reset();
    return;
  }
  if (!shown_ || hidden_after_skip_ || runtime_.window().visible) return;
  set_runtime_visible(true);
  runtime_.request_relayout();
  runtime_.mark_anchored_rebuild();
  forced_ = true;
  request_redraw();
}

void WindowHost::close_window() {
  runtime_.clear_pending_minimize();
  asked_.minimize = false;
  if (!win_) return;
  win_->secure.set(false);
  // A retired host's close changes nothing more, and one that hides on close is not closed
  // while hidden.
  if (closed_ || (in_.close_hides && !shown_)) return;
  // The app's handler sees the window's last state; what it asks of the window is served by
  // the next round of the requests.
  if (in_.description.on_close) {
    runtime_.run_with_tx(in_.description.on_close);
    take_window_requests();
  }
  window::flush_clipboard(clipboard_, runtime_);
  // Closing ends what the window was showing: the runtime stops seeing it and file drags end.
  set_runtime_visible(false);
  drops_ = {};
  if (file_drag_hovering_) {
    file_drag_hovering_ = false;
    runtime_.file_drag_left();
  }
  hide_window();
  if (!in_.close_hides) closed_ = true;
}

void WindowHost::window_event(ActiveLoop& loop, WindowId, const WindowEvent& event) {
  using K = WindowEvent::Kind;
  if (event.kind != K::redraw_requested) redraw_by_turn_ = false;
  // Events for a host without a window, or a retired one, change nothing.
  if (!win_ || closed_) return;
  // The chrome is placed again when the window entered or left full screen.
  if (win_->fullscreen) {
    win_->fullscreen->on_window_event();
    if (std::exchange(*win_->fullscreen->flag(), 0) != 0) {
      ++fullscreen_changes_;
      (void)place_chrome(win_->window, in_.traffic_lights);
    }
  }
  switch (event.kind) {
    case K::redraw_requested:
      // The host-present surface puts its last frame back at once; the window library's own
      // surface keeps its contents.
      if (win_->host_surface) {
        win_->host_surface->put_again();
      } else {
        // The exposed window lost its picture: the next frame is drawn even when nothing changed,
        // also when the display link holds this one back for its next tick.
        forced_ = true;
      }
      draw(false);
      break;
    case K::moved:
      // Another output may show the window now, with another refresh.
      if (win_->link) {
        SdlLinkWindow on_display(win_->window);
        win_->link->update_display(on_display);
      }
      // The drawn-box watches follow the window over the screen.
      read_origin();
      break;
    case K::scale_changed: {
      if (win_->link) {
        SdlLinkWindow on_display(win_->window);
        win_->link->update_display(on_display);
      }
      if (placement_) {
        win_->window.place_on(placement_->display, placement_->x, placement_->y, win_->scale);
        read_origin();
      }
      const auto scale = static_cast<float>(window::display_scale());
      if (std::fabs(scale - win_->scale) <= std::numeric_limits<float>::epsilon()) break;
      // The next frame sizes the surface and the viewport at the new scale.
      win_->scale = scale;
      forced_ = true;
      request_redraw();
      break;
    }
    case K::resized:
      if (event.x == 0 || event.y == 0) {
        set_seen(false);
        break;
      }
      {
        // The size the host gave the window itself keeps the height the content locked; any
        // other size is the user's, and releases it.
        const float w = static_cast<float>(event.x) / win_->scale;
        const float h = static_cast<float>(event.y) / win_->scale;
        const auto expected = std::exchange(expected_size_, std::nullopt);
        bool changed = false;
        if (expected && std::fabs(w - expected->first) < 1.0F && std::fabs(h - expected->second) < 1.0F) {
          changed = runtime::set_viewport(runtime_, w, h, win_->scale, in_.options.content_fit);
        } else {
          changed = runtime::resize_from_window(runtime_, w, h, win_->scale, in_.options.content_fit);
        }
        // Rows that rewrap above the view must not move what the user is reading.
        if (changed) runtime_.mark_anchored_rebuild();
      }
      forced_ = true;
      draw(true);
      break;
    // The window library's visibility changes: the host's own show and hide, and another
    // client's map, unmap or iconify, all stop or restart the frames and the live-value wakes.
    // A host that draws while hidden keeps its hidden pace after its own hide.
    case K::hidden:
      if (!in_.draws_while_hidden) set_seen(false);
      break;
    case K::minimized:
      set_seen(false);
      break;
    case K::shown:
    case K::restored:
      set_seen(true);
      break;
    case K::focused:
      focus_stamp_ = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
      native_menu::x11::set_key_window(native_menu::x11::KeyWindow{
          [this](const native_menu::x11::KeyPress& press, bool pressed) { synthesized_key(press, pressed); },
          win_->window.native_window_number(), false, this});
      runtime_.window_focus_changed(true);
      if (a11y_adapter_) a11y_adapter_->focus(true);
      ime_allowed_ = true;
      runtime_.queue_ime(edit::ime::Ime{edit::ime::Ime::Kind::Enabled, {}, std::nullopt});
      break;
    case K::unfocused:
      native_menu::x11::clear_key_window(this);
      runtime_.window_focus_changed(false);
      if (a11y_adapter_) a11y_adapter_->focus(false);
      win_->secure.set(false);
      // The input method ends with the focus (SDL commits its composition); what it still sends
      // belongs to no field of this window.
      ime_allowed_ = false;
      runtime_.queue_ime(edit::ime::Ime{edit::ime::Ime::Kind::Disabled, {}, std::nullopt});
      request_redraw();
      break;
    case K::close_requested:
      close_window();
      break;
    case K::occluded:
      occlusion(event.pressed);
      break;
    case K::keyboard_input:
      key_event(event);
      request_redraw();
      break;
    case K::input_method: {
      if (!ime_allowed_) break;
      // Compositions and the text the input method commits go to the focused field's editor;
      // the window layer counts the pre-edit's cursor in characters, the editor in bytes.
      using edit::ime::Ime;
      if (event.committed) {
        runtime_.queue_ime(Ime::commit(event.text));
      } else {
        const std::size_t at = base::unicode::first_chars(event.text, static_cast<std::size_t>(std::max(event.cursor, 0))).size();
        runtime_.queue_ime(Ime::preedit(event.text, std::pair{at, at}));
      }
      request_redraw();
      break;
    }
    case K::cursor_moved:
    case K::mouse_button:
    case K::mouse_wheel:
      pointer_event(event);
      break;
    case K::touch: {
      // A finger, in points, timed by when it touched: its speed at lift makes the fling.
      const float scale = win_->scale > 0 ? win_->scale : 1.0F;
      const auto at = input::time::current().value_or(std::chrono::steady_clock::now());
      runtime_.touch_input(event.finger, event.phase, static_cast<float>(event.x) / scale,
                           static_cast<float>(event.y) / scale, std::chrono::duration<double>(at.time_since_epoch()).count());
      request_redraw();
      break;
    }
    case K::cursor_left:
      pointer_.reset();
      runtime_.pointer_left();
      request_redraw();
      break;
    case K::file_hovered:
    case K::file_dropped:
      drops_.file(event.text, event.kind == K::file_dropped);
      break;
    case K::file_hover_cancelled:
      drops_.cancel();
      break;
    default:
      break;
  }
  serve_requests(&loop);
}

void WindowHost::deliver_dropped_steps() {
  if (!win_) return;
  std::vector<platform::drop::Step> steps = platform::drop::take(win_->window.native_window_number());
  if (steps.empty() || !shown_) return;
  using S = platform::drop::Step::Kind;
  const float scale = win_->scale > 0 ? win_->scale : 1.0F;
  for (auto& step : steps) {
    input::InputEvent in;
    in.kind = input::InputEvent::Kind::file_drag;
    if (step.kind == S::Enter) {
      in.phase = 0;
      dropped_labels_ = step.paths;
      in.paths = std::move(step.paths);
      file_drag_hovering_ = true;
    } else if (step.kind == S::Hover) {
      // A move of the drag that entered, with the paths it showed then.
      if (!file_drag_hovering_) continue;
      in.phase = 0;
      in.paths = dropped_labels_;
    } else if (step.kind == S::Drop) {
      if (!std::exchange(file_drag_hovering_, false)) continue;
      in.phase = 1;
      in.paths = std::move(step.paths);
    } else {
      if (!std::exchange(file_drag_hovering_, false)) continue;
      in.phase = 2;
    }
    last_drop_point_ = {step.x / scale, step.y / scale};
    runtime_.apply_input(in, last_drop_point_.first, last_drop_point_.second);
  }
  request_redraw();
}

void WindowHost::deliver_wheel_steps() {
  if (!wheel_) return;
  const std::vector<platform::wheel::Steps> taken = wheel_->take();
  if (taken.empty() || !win_) return;
  const float scale = win_->scale > 0 ? win_->scale : 1.0F;
  for (const platform::wheel::Steps& steps : taken) {
    runtime_.apply_input(platform::wheel::input_of(steps), steps.x / scale, steps.y / scale);
  }
  request_redraw();
}

void WindowHost::deliver_file_drags() {
  deliver_dropped_steps();
  if (drops_.steps.empty()) return;
  auto steps = drops_.take();
  // While the window is not shown the steps are discarded.
  if (!win_ || !shown_) return;
  using S = file_drop::FileStep::Kind;
  // A drag from another application brings no pointer moves: without a known pointer, where the
  // pointer is now.
  std::optional<std::pair<float, float>> sampled;
  if (!pointer_) sampled = drop_pointer();
  const auto point = pointer_.value_or(sampled.value_or(last_drop_point_));
  last_drop_point_ = point;
  for (auto& step : steps) {
    input::InputEvent in;
    in.kind = input::InputEvent::Kind::file_drag;
    in.paths = std::move(step.paths);
    if (step.kind == S::hover) {
      // A hover of files already hovering only moves them; SDL reports every file once.
      if (file_drag_hovering_) continue;
      file_drag_hovering_ = true;
      in.phase = 0;
    } else if (step.kind == S::drop) {
      file_drag_hovering_ = false;
      in.phase = 1;
    } else {
      if (!std::exchange(file_drag_hovering_, false)) continue;
      in.phase = 2;
    }
    runtime_.apply_input(in, point.first, point.second);
  }
  if (hidden_after_skip_) {
    on_hidden();
    serve_requests(nullptr);
  } else {
    request_redraw();
  }
}

bool WindowHost::step(ActiveLoop& loop) {
  pump(&loop);
  if (closed_) return false;
  // What the visibility watch heard while the loop read its events.
  if (win_) {
    if (const auto covered = std::exchange(*win_->covered, std::nullopt)) {
      WindowEvent change{WindowEvent::Kind::occluded, 0, 0};
      change.pressed = *covered;
      window_event(loop, win_->window.id(), change);
    }
  }
  // The keyboard stays with the window while a secure field has focus in the active window.
  if (win_ && win_->fn) {
    const std::vector<bool> states = win_->fn->take();
    if (!states.empty()) {
      runtime_.feed_fn_states(states);
      request_redraw();
    }
  }
  if (win_) {
    static const bool allowed = secure_input_allowed();
    win_->secure.set(allowed && shown_ && runtime_.window().window_focus.value_or(false) && runtime_.focused_input_secure());
    apply_cursor();
  }
  const Instant now = Clock::now();
  first_frame_readiness(now);
  deliver_wheel_steps();
  deliver_file_drags();
  refuse_hidden_file_dialog();
  if (win_ && shown_) dialogs_->present(runtime_, win_->window.native_window_number());
  if (redraw_wanted_ && !closed_) {
    redraw_wanted_ = false;
    draw(false);
    window::flush_clipboard(clipboard_, runtime_);
    // What the frame's handlers asked of the window.
    take_window_requests();
    if (asked_.title || asked_.close || asked_.quit || asked_.minimize) serve_requests(&loop);
  }
  // A pop-up menu the frame opened is shown once the frame is drawn; a cancelled one draws again.
  if (auto show = std::exchange(opened_popup_, std::nullopt)) {
    const std::optional<std::uint64_t> window =
        win_ && shown_ ? std::optional<std::uint64_t>(win_->window.native_window_number()) : std::nullopt;
    popups_.present_opened(runtime_, window, std::move(*show));
    if (!popups_.showing()) request_redraw();
  }
  if (win_ && a11y_link_) {
    a11y_adapter_->place(last_origin_.first, last_origin_.second, runtime_.window().pixel_scale);
    a11y::send_update(runtime_, *a11y_adapter_, *a11y_link_);
  }
  follow_text_input();
  return false;
}

void WindowHost::follow_text_input() {
  if (!win_) return;
  // Input-method entry belongs to a focused field that edits text. A secure field keeps it too:
  // on X11 the characters a key types (Shift, AltGr) come only through the text input. A press
  // the runtime has not run yet may focus a field, so the window's own switch-on at the press
  // holds until it has.
  const bool wanted = runtime_.focused_input() != nullptr;
  if (wanted || runtime_.frame().actions.empty()) win_->window.set_text_input(wanted);
}

void WindowHost::apply_cursor() {
  // The invisible cursor hides the pointer only while the window has the keyboard.
  cursor::Cursor wanted = runtime_.pointer_cursor();
  if (wanted.kind == cursor::CursorKind::Hidden && !runtime_.window().window_focus.value_or(false)) wanted = {};
  const auto& at = runtime_.pointer().pointer;
  const bool over = at && at->x >= 0.0F && at->y >= 0.0F && at->x < runtime_.window().width && at->y < runtime_.window().height;
  win_->cursor.apply(win_->window, wanted, over);
}

std::optional<platform::traffic_lights::Position> WindowHost::traffic_lights() const {
  if (!win_) return std::nullopt;
  return platform::traffic_lights::registered(&win_->window);
}

std::optional<cursor::Cursor> WindowHost::applied_cursor() const {
  if (!win_ || !win_->cursor.applied()) return std::nullopt;
  return win_->cursor.last();
}

void WindowHost::shape_window() {
  if (!win_ || !in_.options.shape.rounded) return;
  const auto [w, h] = win_->window.inner_size();
  const auto wanted = std::make_tuple(win_->window.native_window_number(), w, h);
  if (shaped_ == wanted) return;
  shaped_ = wanted;
  if (auto refused = platform::window_shape::apply_corners(
          win_->window.native_display(), static_cast<unsigned long>(std::get<0>(wanted)),
          {true, in_.options.shape.corner_radius, in_.options.shape.circular}, win_->transparent, in_.options.borderless, w, h, win_->scale)) {
    print_line("rounded corners unavailable for main: " + *refused);
  }
}

void WindowHost::first_frame_readiness(Instant now) {
  if (!win_) return;
  auto& first = win_->first;
  const auto signal_ready = [&] {
    first.done = true;
    ready_signalled_ = true;
    // Outside tools waiting for the app (KIVRA_READY_DIR) learn of the first window only.
    platform::ready_signal::ready();
  };
  if (!first.frame_ready || (first_completed_ && !first.reveal_requested)) {
    // The ready deadline passing without a frame still counts the window ready.
    if (!ready_signalled_ && first.ready_due(now)) signal_ready();
    return;
  }
  // A drawn frame is ready: the gate completes, and a waiting reveal shows the window now.
  const bool requested = std::exchange(first.reveal_requested, false);
  reveal_check_.reset();
  set_launch_error(std::nullopt);
  first_completed_ = true;
  signal_ready();
  if (requested) show_revealed();
  serve_requests(nullptr);
}

void WindowHost::refuse_hidden_file_dialog() {
  if (win_ && (shown_ || win_->first.reveal_requested)) return;
  if (!runtime_.requests().file_dialog) return;
  // No window to show it over: the handler hears the refusal instead of waiting for ever.
  runtime_.refuse_file_dialog(std::string(kHiddenDialog));
}

void WindowHost::attach_accessibility() {
  if (a11y_adapter_) return;
  // The service's callbacks come from its own thread; the wake brings the loop back to this host.
  auto wake = [proxy = in_.proxy, slot = in_.slot] { proxy.send(WakeEvent{WakeEvent::Kind::window, slot, 0}); };
  auto made = in_.a11y_backend ? a11y::Adapter::with_backend(in_.a11y_backend, std::move(wake))
                               : a11y::Adapter::create(a11y::View{kA11yName, native_window_number()}, std::move(wake));
  if (!made) return;
  a11y_adapter_ = std::move(made->first);
  a11y_link_.emplace(std::move(made->second));
  if (runtime_.window().window_focus) a11y_adapter_->focus(*runtime_.window().window_focus);
}

bool WindowHost::serve_platform_work() {
  // Each answer becomes a queued action of the runtime, run by its next turn.
  bool changed = a11y_link_ && a11y::service(runtime_, a11y_adapter_.get(), *a11y_link_, kA11yName, false) > 0;
  changed = dialogs_->poll(runtime_) || changed;
  changed = popups_.deliver(runtime_) || changed;
  return changed;
}

void WindowHost::pump(ActiveLoop* loop) {
  if (!opened_ || closed_) return;
  // What the accessibility service, the file dialog and the pop-up menus answered since the last
  // turn comes first, in every pump (a reopen's and a restore's too).
  if (serve_platform_work()) request_redraw();
  // A pop-up menu's handler may have asked to close or quit; the requests below serve it.
  take_window_requests();
  if (shortcuts_) shortcuts_->drain();
  if (menus_) native_menu::sync(*menus_);
  // Closures queued while these run stay queued for the next turn.
  for (auto& closure : in_.handle.take_queue()) {
    const bool rebuild = runtime_.run_with_tx(std::move(closure));
    take_window_requests();
    // The menu bar follows each closure, so that the next one's key equivalents see its items.
    if (menus_) native_menu::sync(*menus_);
    if (rebuild) {
      forced_ = true;
      // A hidden window's frames keep to the hidden pace; a change inside it is owed.
      if (!in_.draws_while_hidden || shown_ || !win_ || win_->hidden.changed(Clock::now())) request_redraw();
    }
  }
  // Looks read the nodes as the last turn laid them out.
  for (auto& look : in_.handle.take_looks()) look(runtime_);
  window::flush_clipboard(clipboard_, runtime_);
  if (!win_ || !shown_) {
    // No frame takes what the closures asked of a hidden window: their wakes are scheduled from
    // now, so that its timers still fire, and the rest is dropped.
    runtime_.defer_wakes(false);
    runtime_.drop_pending_tx();
  }
  // What the closures asked of the window (title, close, minimise) is served after the app's
  // requests, so that a close asked beside a show is the last word.
  app::AppRequests requests = in_.handle.take_requests();
  if (requests.exit || std::exchange(asked_.quit, false)) {
    exit_path(loop);
    return;
  }
  if (requests.dock_icon && win_) win_->window.set_taskbar_entry(*requests.dock_icon);
  if (requests.position) move_window(*requests.position);
  if (requests.placement) place(*requests.placement);
  if (requests.window) {
    std::visit(
        [&](const auto& request) {
          using R = std::decay_t<decltype(request)>;
          if constexpr (std::is_same_v<R, app::ShowWindow>) {
            open_window(false);
          } else if constexpr (std::is_same_v<R, app::FocusWindow>) {
            open_window(true);
          } else if constexpr (std::is_same_v<R, app::HideWindow>) {
            hide_window();
          } else {
            close_window();
          }
        },
        *requests.window);
  }
  if (requests.focus) open_window(true);
  // The dialog the app asked for is served with the runtime's own, once the window shows.
  if (requests.file_dialog) request_redraw();
  if (requests.frame) redraw();
  serve_requests(loop);
  rest_if_due(Clock::now());
}

void WindowHost::exit_path(ActiveLoop* loop) {
  exited_ = true;
  popup_menu::drop_orphaned(popups_, runtime_);
  dialogs_->stop();
  // No window will answer them now: every waiting callback hears so, rather than never.
  runtime_.drop_file_dialog();
  std::vector<std::uint64_t> waiting;
  for (const auto& [id, callback] : runtime_.requests().dialog_callbacks) waiting.push_back(id);
  el::tx::Tx tx = runtime_.new_tx();
  for (const std::uint64_t id : waiting) {
    (void)runtime_.deliver_file_dialog_answer(id, std::unexpected(file_dialog::FileDialogError{std::string(kQuitDialog)}), tx);
  }
  if (loop) loop->exit();
}

void WindowHost::move_window(app::WindowPosition position) {
  placement_.reset();
  position_ = position;
  if (!win_) return;
  win_->window.move_outer(position.x, position.y);
  read_origin();
}

void WindowHost::place(app::Placement placement) {
  position_.reset();
  placement_ = placement;
  if (!win_) return;
  win_->window.place_on(placement.display, placement.x, placement.y, win_->scale);
  read_origin();
}

void WindowHost::read_origin() {
  if (const auto origin = win_->window.screen_origin(win_->scale)) note_origin(origin->first, origin->second);
}

bool WindowHost::offer_reopen(ActiveLoop& loop, bool any_shown) {
  if (!in_.description.on_reopen || !opened_ || closed_) return false;
  auto handled = std::make_shared<bool>(false);
  in_.handle.update([handled, any_shown, handler = in_.description.on_reopen](states::States& s, el::tx::Tx& tx) {
    *handled = handler(s, any_shown, tx);
    return true;
  });
  pump(&loop);
  publish_shown();
  return *handled;
}

void WindowHost::take_window_requests() {
  if (runtime_.take_title_change() && runtime_.window().title.text) asked_.title = runtime_.window().title.text;
  if (const auto close = runtime_.take_pending_close()) (*close ? asked_.quit : asked_.close) = true;
  if (runtime_.take_pending_minimize()) asked_.minimize = true;
}

void WindowHost::serve_requests(ActiveLoop* loop) {
  if (win_ && asked_.title) {
    win_->window.set_title(*asked_.title);
    title_ = std::exchange(asked_.title, std::nullopt);
  }
  // A close, quit or minimise the handlers ask for; a close runs the on-close handler, which may
  // ask again: eight rounds at most, and what the last asks waits for the next serving.
  for (int round = 0; round < 8 && (asked_.close || asked_.quit || asked_.minimize); ++round) {
    if (std::exchange(asked_.quit, false)) {
      exit_path(loop);
      asked_.close = false;
      asked_.minimize = false;
      break;
    }
    if (!std::exchange(asked_.close, false)) {
      asked_.minimize = false;
      // Only a window with a minimise button goes to the taskbar: a borderless one has none, and
      // a window that draws while hidden stays where its frames are watched.
      if (win_ && shown_ && !in_.options.borderless && !in_.draws_while_hidden) win_->window.minimize();
      continue;
    }
    ++close_rounds_;
    close_window();
    if (win_ && asked_.title) {
      win_->window.set_title(*asked_.title);
      title_ = std::exchange(asked_.title, std::nullopt);
    }
  }
  // A window no frame will draw soon takes its content size at once rather than at its next
  // frame.
  if (!closed_ && !exited_ && (!shown_ || hidden_after_skip_) && (content_request_ || runtime_.window().resize_request)) {
    fit_window(false, runtime_.current_time(Clock::now()).value_or(runtime_.clock().now));
  }
  publish_shown();
}

void WindowHost::drop_window() {
  // Work still on the GPU holds the surface's images; it ends before the surface goes.
  if (gpu_) gpu_->device.poll(true);
  if (win_) platform::drop::uninstall(win_->window.native_window_number());
  wheel_.reset();
  win_.reset();
  if (gpu_) gpu_->device.poll(true);
  paint_store_.reset();
}

void WindowHost::release_gpu_state() {
  kind_warm_up_.reset();
  drop_window();
  // The renderer's and the paint hook's GPU objects go before the device that made them.
  if (renderer_) renderer_->release();
  renderer_.reset();
  gpu_.reset();
}

void WindowHost::shed_gpu_state() {
  drop_window();
  if (renderer_) renderer_->shed();
}

void WindowHost::release() {
  release_gpu_state();
  shown_ = false;
  in_.handle.shared().main_visible.store(false, std::memory_order_release);
  in_.handle.shared().main_window_number.store(0, std::memory_order_release);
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
