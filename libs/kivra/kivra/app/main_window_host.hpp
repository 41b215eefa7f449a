#pragma once
// The host of the app's main window: it owns the scene's runtime, creates the native window with
// its GPU surface when the window is first shown, draws the first frame during creation and paces
// later frames, going idle when nothing changes. Between frames it serves the app handle's queue
// and window requests. Main thread only; other threads reach it through the app handle. It is a
// window host of the app layer (the window layer below knows hosts only as AnyHost), since it is
// built from the app's description and handle.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>
#include <string>

#include "kivra/playground/playground.hpp"
#include "kivra/app/app_handle.hpp"
#include "kivra/app/menu_sync.hpp"
#include "kivra/platform/file_dialogs.hpp"
#include "kivra/platform/popup_menus.hpp"
#include "kivra/app/scene.hpp"
#include "kivra/app/window_fit.hpp"
#include "kivra/frame/clock.hpp"
#include "kivra/frame/present_time.hpp"
#include "kivra/frame/surface_stats.hpp"
#include "kivra/platform/drag_out_x11.hpp"
#include "kivra/platform/help.hpp"
#include "kivra/platform/traffic_lights.hpp"
#include "kivra/platform/wheel.hpp"
#include "kivra/window/drag_image.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/window/a11y_adapter.hpp"
#include "kivra/window/any_host.hpp"
#include "kivra/window/handle.hpp"
#include "kivra/window/missed.hpp"
#include "kivra/window/options.hpp"
#include "kivra/window/run_options.hpp"
#include "kivra/window/settled_frame.hpp"
#include "kivra/window/window_frame.hpp"

namespace kivra::app {
class WindowTrace;
}

namespace kivra::window::host {

// What the lifecycle observer hears: a frame presented, the window gone idle, a frame skipped.
enum class HostCode : std::uint8_t { frame = 0, idle = 1, skipped = 2 };
// Kind 0 carries nothing; kind 1, a presented frame's figures: seconds from the frame's start to
// its present, and from the present to the target time (negative: late).
struct HostPayload {
  std::uint64_t kind = 0;
  double first = 0;
  double second = 0;
};
// One lifecycle event, valid during the observer's call.
struct HostEvent {
  HostPayload payload;
  Instant instant{};
  std::optional<Instant> target;  // none for a skipped frame
  std::shared_ptr<const std::string> window_id;
  std::uint64_t serial = 0;  // events delivered before this one
  HostCode code = HostCode::frame;
};
using Observer = std::function<void(const HostEvent&)>;

// The window layer's refusal, for tests: the text the window library would give, or none to
// create the window.
using WindowRefusal = std::function<std::optional<std::string>(const windows::WindowAttributes&)>;

struct HostInputs {
  app::MainWindow description;
  app::AppHandle handle;
  windows::WindowOptions options;
  bool shown_at_start = true;
  windows::RunOptions config;
  WakeProxy proxy;
  std::size_t slot = 0;
  Observer observer;
  WindowRefusal refuse_window;
  // The host draws hidden frames while its window is not shown, and reveals a new window only
  // once its first frame is ready (at most two seconds after the reveal request).
  bool draws_while_hidden = false;
  // For tests: refuses click-through with the text given; none lets the window layer decide.
  std::function<std::optional<std::string>()> refuse_click_through;
  // For tests: whether the GPU has finished the frame just drawn; none polls the device.
  std::function<bool()> frame_done;
  // A host that does not draw while hidden releases its window with the GPU state that only the
  // window uses when the window hides; showing it creates them again.
  bool release_on_hide = false;
  // A close hides the window after the on-close handler instead of retiring the host.
  bool close_hides = false;
  // For tests: where the window's accessibility tree goes; none: the desktop's service.
  a11y::Adapter::MakeBackend a11y_backend;
  // How the window shows its pop-up menus; none: they are cancelled.
  popup_menu::PlatformShow popup_show;
  // Where the window's buttons go, in points from its top-left; none: where the system puts them.
  std::optional<std::pair<float, float>> traffic_lights;
  // The app's playground, installed as the desktop application's own window's, with the
  // window's side of it and the id its panel widths are kept under.
  std::optional<playground::PlaygroundSpec> playground;
  playground::WindowParts playground_parts;
  std::string app_id = "kivra";
  // With `release_on_hide`: the GPU and the renderer's pipelines stay while the window is hidden.
  bool keep_pipelines_on_hide = false;
};

// What a content-size request asks of the window: a new inner size (points), placement at the
// screen's centre, and the spring the frame moves with (none: at once).
struct ContentSizeRequest {
  std::optional<app::SizePoints> size;
  bool centre = false;
  std::optional<frame::Spring> spring;
};

struct NativeWin;  // the native window with its surface, in main_window_host_native.hpp
}  // namespace kivra::window::host

namespace kivra::render {
class Renderer;
}  // namespace kivra::render

namespace kivra::window::host {

class WindowHost final : public AnyHost {
 public:
  // Builds the runtime over the scene's initial state and installs the app's waker.
  explicit WindowHost(HostInputs inputs);
  ~WindowHost() override;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  void begin_iteration(StartCause cause) override;
  std::optional<Instant> wake_deadline() override;
  void open(ActiveLoop& loop) override;
  void deliver(const WakeEvent& event) override;
  bool owns_window(WindowId id) override;
  void window_event(ActiveLoop& loop, WindowId id, const WindowEvent& event) override;
  bool step(ActiveLoop& loop) override;
  bool is_closed() override { return closed_; }
  void close() override { closed_ = true; }
  void release() override;
  bool keeps_app_alive() override { return !exited_ && !closed_; }
  ReopenState reopen_state() override;
  bool offer_reopen(ActiveLoop& loop, bool any_shown) override;
  void restore(ActiveLoop& loop) override;
  void bring_to_front() override;

  // Where the pointer is over the window now, in points, read outside the event stream (files
  // dragged in from another application bring no pointer moves); none without a window.
  std::optional<std::pair<float, float>> drop_pointer() const;
  // Creates the native window when there is none and shows it; prints and stores a failure as the
  // launch error.
  void open_window(bool activate);
  void hide_window();
  // The window's close: with `close_hides` it hides, else the host is retired.
  void close_window();
  // Draws at most one frame.
  void draw(bool in_resize);
  // The frame's geometry: the frame animation moves the window, and the surface and the viewport
  // follow the window's inner size, which it returns.
  std::pair<std::int32_t, std::int32_t> follow_geometry(bool prewarm, bool in_resize, Instant frame_time);
  // What this frame's picture is made of; the host's own conditions decide when to ask.
  window::FrameFacts frame_facts();
  // The app's paint hook over the frame; whether the frame then differs from the last one only
  // where the renderer drew again.
  bool paint_hook(gpu::vk::Device& device, const gpu::vk::Queue& queue, gpu::vk::CommandEncoder& encoder,
                  const gpu::vk::TextureView& target_view);
  // After a presented frame: the frame limit of a traced run, whether the window goes idle, the
  // launch's latency, and the pacing of the next frames.
  void pace_after_frame(bool prewarm, bool changed, bool presented, Instant now, gpu::vk::Device& device,
                        const gpu::vk::Queue& queue);
  // A frame asked for by the turn: drawn at the end of the next step unless it would equal the
  // frame on screen.
  void redraw() {
    redraw_wanted_ = true;
    redraw_by_turn_ = true;
  }
  // Applies the pending content-size request to the window, if any: at once, or as the target
  // of the frame animation.
  void fit_window(bool animate, double time);
  // The size an open playground asks for, once per entry shown: the window grown until the
  // entry's declared stage shows whole, within the screen's work area.
  std::optional<app::SizePoints> playground_growth();
  // A content-size request of the scene, applied by the next frame.
  void request_content_size(ContentSizeRequest request) {
    content_request_ = std::move(request);
    redraw_wanted_ = true;
  }
  // Hands the file-drag steps gathered from the window's events to the runtime (each step runs
  // it before drawing).
  void deliver_file_drags();
  // The steps of XDND drags over the window, in its points.
  void deliver_dropped_steps();
  // The window's own wheel, when the platform gives one: its queued steps reach the runtime.
  void deliver_wheel_steps();
  // Shows the window once its first frame is ready: at once when one is, else after frames are
  // drawn into the hidden window, for at most two seconds.
  void reveal();
  // The window's link to the accessibility service; none while it has no adapter.
  a11y::AccessibilityLink* accessibility_link() { return a11y_link_ ? &*a11y_link_ : nullptr; }
  // Steps the frame clock and advances the runtime: whether it changed, and the time stepped.
  std::pair<bool, double> step_clock(Instant frame_time, bool force);

  // --- What tests and tooling read.
  runtime::Runtime<app::SceneState>& runtime() { return runtime_; }
  const kivra::frame::surface_stats::SurfaceMeter& meter() const { return meter_; }
  bool has_window() const { return win_ != nullptr; }
  // The pointer cursor last applied to the window while the pointer was over it; none without.
  std::optional<cursor::Cursor> applied_cursor() const;
  bool shown() const { return shown_; }
  // The number the process's hide counter gave the window's last hide while shown; none before.
  std::optional<std::uint64_t> hide_serial() const { return hide_serial_; }
  // The number the lifecycle observer's next event carries.
  std::uint64_t observer_serial() const { return observer_serial_; }
  // Where the window was asked to be: an explicit position and a placement replace each other.
  const std::optional<app::WindowPosition>& position_asked() const { return position_; }
  const std::optional<app::Placement>& placement() const { return placement_; }
  bool idle() const { return idle_; }
  // How many closes the runtime asked for have been served.
  std::uint32_t close_rounds() const { return close_rounds_; }
  // How many times the window's events found it entering or leaving full screen.
  std::uint32_t fullscreen_changes() const { return fullscreen_changes_; }
  // The button position the window holds in the registry; none without a window or a position.
  std::optional<platform::traffic_lights::Position> traffic_lights() const;
  // The X window id of the native window; 0 without one.
  std::uint64_t native_window_number() const;
  // The surface's frame latency now, and whether the window presents through the host-present
  // surface (and so has no swapchain).
  std::uint32_t frame_latency() const;
  bool host_present() const;
  bool has_alpha_surface() const { return false; }
  const render::SharedGpu& gpu() const { return gpu_; }
  const render::Renderer* renderer() const { return renderer_.get(); }
  std::optional<Instant> retry_at() const { return retry_at_; }
  // When a hidden host that lets go of its window gives back the memory it no longer uses: a
  // while after a hidden start and after each hide; none once done, or while shown.
  std::optional<Instant> rest_at() const { return rest_at_; }
  std::optional<Instant> reveal_check() const { return reveal_check_; }
  bool first_frame_completed() const { return first_completed_; }
  bool has_display_link() const;
  bool display_link_running() const;
  // The display link's effective refresh period; none without a link.
  std::optional<std::chrono::nanoseconds> display_link_period() const;
  bool animating() const { return anim_.has_value(); }
  std::uint32_t traced_frames() const { return traced_frames_; }
  // A traced window's present-time log; none without --trace or a window.
  std::shared_ptr<kivra::frame::present_time::Log> present_log() const;
  // How many colour-scheme changes of the desktop reached the window.
  std::uint32_t theme_changes() const { return theme_changes_; }

 private:
  // The app's global shortcuts, installed on the loop's thread when the host opens.
  std::optional<shortcuts::service::Guard> shortcuts_;
  // The app's menu session, from the loop's start (the window's `open`) to the host's end.
  std::optional<native_menu::MenuSync> menus_;
  // The desktop's file dialog of the runtime's pending request, while the window shows.
  std::unique_ptr<file_dialog::Presenter> dialogs_;
  // The pop-up menu shown over the window; hiding the window cancels what its menus still ask.
  popup_menu::Presenter popups_;
  // The request the frame's runtime opened for the presenter, shown after the frame.
  std::optional<popup_menu::Show> opened_popup_;
  void pump(ActiveLoop* loop);
  // The waiting looks taken from the handle, asked after each turn and frame until done.
  std::vector<app::WaitingLook> waiting_looks_;
  // Asks each waiting look, the last time for those whose time is up, and keeps those not done.
  void ask_waiting_looks(bool all_last = false);
  // Content fit: the viewport and the size to use take the scene's measured content height.
  void fit_content_at_start(app::SizePoints size);
  // The app's font pair with the system's fonts behind it, made once.
  void make_text_system();
  // The answers of the accessibility service, the file dialog and the pop-up menus, taken into
  // the runtime; whether any arrived.
  bool serve_platform_work();
  void serve_requests(ActiveLoop* loop);
  // The end of the app: what pop-up menus and file dialogs still wait for is answered, then the
  // loop exits.
  // Ends the loop for `why`, which the log gets.
  void exit_path(ActiveLoop* loop, std::string_view why);
  // The pump's position and placement requests, applied to the window when it exists.
  void move_window(app::WindowPosition position);
  void place(app::Placement placement);
  // Passes the window's screen origin to the runtime when it moved.
  void read_origin();
  std::optional<std::string> create_window(bool activate);
  // The steps of `create_window`: the surface's configuration for the window's size (or why it
  // has none), the trace a traced run opens, the GPU and renderer the host takes, and the services
  // that follow the window once it is the host's.
  std::optional<std::string> configure_surface(NativeWin& win, const render::Gpu& gpu, std::int32_t inner_w,
                                               std::int32_t inner_h);
  // Opens the frame trace (with --trace) at the window's refresh and scale; without a window (a
  // run that ended before its window opened), at 60 Hz and the display's scale.
  void open_trace(const NativeWin* win);
  void take_gpu(render::SharedGpu gpu, std::unique_ptr<render::Renderer> prewarmed_renderer, bool fresh,
                gpu::TextureFormat format);
  void attach_window_services();
  void request_redraw() { redraw_wanted_ = true; }
  // Keeps the window's screen origin and tells the runtime, whose drawn-box watches follow it.
  void note_origin(float x, float y);
  // Whether the window shows, its X window and its frame on the desktop, for other threads.
  void publish_shown();
  void set_launch_error(std::optional<std::string> text);
  // Sends one event to the lifecycle observer, numbered by the serial; without one nothing moves.
  void notify_observer(HostCode code, Instant at, std::optional<Instant> target, HostPayload payload = {});
  void frame_missed(pacing::MissKind kind, bool stepped, Instant now);
  // Advances the runtime without a frame; whether its paint output changed.
  bool advance_without_drawing();
  void show_revealed();
  // Maps the window that waits for its first frame; nothing once it is mapped.
  void map_waiting_window();
  void on_hidden();
  void stop_pacing();
  // The desktop's colour scheme (under `--theme`), reduced motion, accent and scroll bars.
  void take_desktop_appearance();
  // The pacing the meter reports: the running display link's, else unpaced while frames are
  // still wanted, else idle.
  kivra::frame::surface_stats::Pacing frame_pacing(bool redrawing) const;
  // The display link's wake: a display-link wake event for the host's slot.
  std::function<void()> link_wake() const;
  // The window with its surface and the paint hook's GPU objects go, once the GPU's work is done.
  void drop_window();
  // Drops the window with its surface, the renderer and the host's share of the GPU, waiting for
  // the GPU's work on them first.
  void release_gpu_state();
  // The window with its surface goes, and the renderer sheds its textures and buffers; the GPU
  // and the renderer's pipelines stay for the next show.
  void shed_gpu_state();
  void first_frame_readiness(Instant now);
  // Cuts a rounded transparent frameless window to its corners when its size changed.
  void shape_window();
  // Shows the runtime's pointer cursor over the native window.
  void apply_cursor();
  void refuse_hidden_file_dialog();
  // Takes the title the runtime's requests changed and its pending close or quit for
  // `serve_requests`.
  void take_window_requests();
  // The window minimised or sized to nothing (false), or seen again.
  void set_seen(bool seen);
  // Another window covered all of the window (true), or some of it shows again.
  void occlusion(bool covered);
  // A running frame animation jumps to its end frame; the runtime hears a changed origin.
  void finish_frame_animation();
  // The runtime's visibility, with its live values' wake.
  void set_runtime_visible(bool visible);
  // Switches the window's input-method entry to what the runtime's focused field takes.
  void follow_text_input();
  void key_event(const WindowEvent& event);
  // The menu bar's part of a press: whether the menu took it, else its fallback for the routing.
  bool menu_key(const WindowEvent& event, std::optional<runtime::action::KeyAnswer>& answer);
  // A standard menu item's press or release, sent through `key_event`.
  void synthesized_key(const native_menu::x11::KeyPress& press, bool pressed);
  void pointer_event(const WindowEvent& event);
  // Hands the runtime's new drag-out session to the platform; a drag still running ends first.
  void begin_drag_out(runtime::records::Pointer::DragOutSession session);
  // The platform drag's end, when it has come, reaches the element that started the drag.
  void take_drag_out_end();
  // Makes the window's adapter once it has a window; without one the host keeps no link.
  void attach_accessibility();
  // Logs at debug level how long the window took from the show request to its first frame on
  // screen, once per request.
  void note_on_screen();

  HostInputs in_;
  runtime::Runtime<app::SceneState> runtime_;
  // The window's link to the clipboard worker; its answers wake the host's slot.
  clipboard::Client clipboard_;
  handle::WindowHandle window_handle_{"main"};
  render::SharedGpu gpu_;
  std::unique_ptr<render::Renderer> renderer_;
  // The warm-up frame of a show's new renderer, until the first frame has waited for the device.
  std::unique_ptr<render::prewarm::KindWarmUp> kind_warm_up_;
  // The layers' warm-up that the first frame of a prewarmed renderer starts, until the next frame.
  std::unique_ptr<render::prewarm::KindWarmUp> layer_warm_up_;
  // What the description's paint hook keeps between frames (its pipelines).
  std::shared_ptr<void> paint_store_;
  std::uint64_t paint_stamp_ = 0;  // the paint hook's stamp at the last drawn frame
  std::unique_ptr<NativeWin> win_;
  kivra::frame::surface_stats::SurfaceMeter meter_;
  kivra::frame::clock::FrameClock clock_;
  std::optional<app::SizePoints> content_size_;
  std::optional<Instant> retry_at_;
  std::optional<Instant> rest_at_;
  // Gives back the memory a hidden host no longer uses, once its rest is due.
  void rest_if_due(Instant now);
  std::optional<Instant> reveal_check_;
  std::optional<ContentSizeRequest> content_request_;
  // The playground entry the window last grew for; none while the playground is closed.
  std::optional<std::uint32_t> grown_for_;
  std::optional<frame::FrameAnim> anim_;
  std::pair<float, float> last_origin_{0, 0};
  std::optional<std::uint32_t> frame_limit_;  // with --trace: the presented frames to trace
  std::uint32_t traced_frames_ = 0;
  // With a frame limit: the traced frames in a row after which the window rested; a quarter
  // second of them ends the run early.
  std::uint32_t rested_frames_ = 0;
  static constexpr std::uint32_t kRestedFramesToEnd = 15;
  // With --trace: the window's frame trace on the wall clock, opened with its first window.
  std::unique_ptr<app::WindowTrace> trace_;
  Instant trace_start_{};
  std::uint32_t theme_changes_ = 0;
  std::unique_ptr<a11y::Adapter> a11y_adapter_;
  std::optional<a11y::AccessibilityLink> a11y_link_;
  // The help regions as the window system's tool tips; X11 has none (Kivra draws its own
  // bubble), so the sink only hands out tags.
  std::shared_ptr<platform::help::Sink> help_sink_ = std::make_shared<platform::help::Tags>();
  platform::help::NativeHelp native_help_;
  std::vector<platform::help::Region> help_regions_;
  bool hidden_after_skip_ = false;
  bool first_completed_ = false;
  bool shown_ = false;
  // A new window waits unmapped for its first frame: mapped (and raised, when asked) right before
  // that frame's present, so that it never shows empty.
  enum class MapAtPresent : std::uint8_t { no, map, map_and_raise };
  MapAtPresent map_at_present_ = MapAtPresent::no;
  bool redraw_wanted_ = false;
  bool redraw_by_turn_ = false;
  bool idle_ = true;
  bool forced_ = true;  // the next frame draws whatever its key says
  bool opened_ = false;
  bool opened_once_ = false;
  bool started_ = false;
  bool closed_ = false;
  bool exited_ = false;
  bool ready_signalled_ = false;
  // The window number and pixel size the window was last cut to.
  std::optional<std::tuple<std::uint64_t, std::int32_t, std::int32_t>> shaped_;
  std::uint64_t focus_stamp_ = 0;
  std::optional<std::chrono::steady_clock::time_point> show_asked_;
  std::optional<std::pair<float, float>> pointer_;  // in points, while over the window
  bool ime_allowed_ = true;  // input-method entry, off while the window lacks the focus
  // The drag out of the window that the platform runs, and the element that started it.
  std::unique_ptr<drag_out::Drag> drag_out_;
  std::string drag_out_key_;
  file_drop::FileDrop drops_;
  std::vector<std::string> dropped_labels_;  // what the XDND drag over the window showed as it entered
  // The platform's wheel for the window; while there is one, the window library's wheel is not.
  std::unique_ptr<platform::wheel::Wheel> wheel_;
  struct Asked {
    std::optional<std::string> title;
    bool close = false;
    bool quit = false;
    bool minimize = false;
  } asked_;
  std::optional<std::string> title_;  // the title transactions gave the window
  bool file_drag_hovering_ = false;
  std::pair<float, float> last_drop_point_{0, 0};
  // The inner size (points) the host last gave the window itself; the next resize takes it.
  std::optional<std::pair<float, float>> expected_size_;
  std::optional<app::WindowPosition> position_;
  std::optional<app::Placement> placement_;
  std::uint64_t observer_serial_ = 0;
  std::uint32_t close_rounds_ = 0;
  std::uint32_t fullscreen_changes_ = 0;
  std::shared_ptr<const std::string> window_id_ = std::make_shared<const std::string>("main");
  std::optional<std::uint64_t> hide_serial_;
};

// How many GPU devices the app's windows made in this process (a second window reuses the first's).
unsigned gpu_devices_made();

}  // namespace kivra::window::host
