#include "kivra/app/playground_install.hpp"
#include "kivra/app/main_window_host.hpp"
#include "kivra/app/main_window_host_native.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/resident.hpp"
#include "kivra/app/tooling_runs.hpp"
#include "kivra/edit/ime.hpp"
#include "kivra/gpu/backend.hpp"
#include "kivra/gpu/types.hpp"
#include "kivra/gpu/vk/host_present.hpp"
#include "kivra/gpu/vk/surface.hpp"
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
#include "kivra/platform/shortcuts_x11.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/window/event_loop.hpp"
#include "kivra/window/windows.hpp"
#include "kivra/window/clipboard_flush.hpp"
#include "kivra/window/pacing.hpp"

namespace kivra::window::host {

std::atomic<unsigned> devices_made{0};

std::atomic<std::uint64_t> hides{0};

// A hidden host gives back what it no longer uses this long after its start (the app's services
// start beside it) and after a hide (the driver's threads end).
constexpr auto kRestAfterStart = 10s;
constexpr auto kRestAfterHide = 3s;

namespace {

// The main window's name in accessibility diagnostics, and for its tree while it has no title.
constexpr const char* kA11yName = "main";

constexpr std::string_view kHiddenDialog = "cannot open a file dialog while the window is hidden";
constexpr std::string_view kQuitDialog = "the app quit before the file dialog answered";

app::SceneState initial_state_of(const app::MainWindow& description) {
  if (!description.initial_state) base::fatal("the main window has no initial-state function");
  return description.initial_state();
}

}  // namespace

// Whether secure input may grab the keyboard: "KIVRA_SECURE_INPUT=0" turns it off.
bool secure_input_allowed() {
  const char* value = std::getenv("KIVRA_SECURE_INPUT");
  return value == nullptr || std::string_view(value) != "0";
}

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
  if (in_.description.on_key) runtime_.set_key_hook(in_.description.on_key);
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
  // A traced run that ended before its window opened (a terminate during the start) still leaves
  // its file: the header and a summary of no frames, so that a reader tells it from a lost one.
  if (!trace_) open_trace(nullptr);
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
  std::optional<app::WindowFrame> frame;
  if (win_ && shown_ && !closed_ && !win_->window.minimized()) {
    const auto [x, y] = win_->window.position();
    const auto [width, height] = win_->window.inner_size();
    frame = app::WindowFrame{x, y, width, height};
  }
  auto& shared = in_.handle.shared();
  auto guard = shared.main_frame_lock.lock();
  shared.main_frame = frame;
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
  // A window still drawing its first frame is not shown yet: the hide withdraws the reveal that
  // waits for that frame, which then only completes the gate.
  if (win_ && !shown_ && win_->first.reveal_requested) {
    win_->first.reveal_requested = false;
    show_asked_.reset();
  }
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
    if (render::shared_gpu().expired()) render::Gpu::release_instance();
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
  // A frame is what ends a motion or commits taken input: the looks waiting on it ask again.
  ask_waiting_looks();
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
  for (auto& waiting : in_.handle.take_waiting_looks()) waiting_looks_.push_back(std::move(waiting));
  ask_waiting_looks();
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
  if (requests.exit || asked_.quit) {
    exit_path(loop, requests.exit ? "the app asked to quit" : "the window asked to quit");
    asked_.quit = false;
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

void WindowHost::ask_waiting_looks(bool all_last) {
  if (waiting_looks_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(waiting_looks_, [&](app::WaitingLook& waiting) {
    const bool last = all_last || now >= waiting.until;
    return waiting.look(runtime_, last) || last;
  });
}

void WindowHost::exit_path(ActiveLoop* loop, std::string_view why) {
  // Every end of the loop says why in the log: a quit nobody asked for is found by its line.
  if (!exited_) BASE_INFO(kTarget, "the event loop ends", {"reason", why});
  exited_ = true;
  popup_menu::drop_orphaned(popups_, runtime_);
  // A tool waiting on the window hears how the window stands now.
  ask_waiting_looks(true);
  dialogs_->stop();
  // No window will answer them now: every waiting callback hears so, rather than never.
  runtime_.drop_file_dialog();
  std::vector<std::uint64_t> waiting;
  for (const auto& [id, callback] : runtime_.requests().dialog_callbacks) waiting.push_back(id);
  el::tx::Tx tx = runtime_.new_tx();
  for (const std::uint64_t id : waiting) {
    (void)runtime_.deliver_file_dialog_answer(id, std::unexpected(file_dialog::FileDialogError{std::string(kQuitDialog)}), tx);
  }
  if (loop) {
    loop->exit(why);
  } else {
    window::event_loop::note_exit_reason(why);
  }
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
      exit_path(loop, "the window asked to quit");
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
  layer_warm_up_.reset();
  drop_window();
  // The renderer's and the paint hook's GPU objects go before the device that made them.
  if (renderer_) renderer_->release();
  renderer_.reset();
  gpu_.reset();
}

void WindowHost::shed_gpu_state() {
  layer_warm_up_.reset();
  drop_window();
  if (renderer_) renderer_->shed();
}

void WindowHost::release() {
  release_gpu_state();
  shown_ = false;
  in_.handle.shared().main_visible.store(false, std::memory_order_release);
  in_.handle.shared().main_window_number.store(0, std::memory_order_release);
  auto guard = in_.handle.shared().main_frame_lock.lock();
  in_.handle.shared().main_frame.reset();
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
