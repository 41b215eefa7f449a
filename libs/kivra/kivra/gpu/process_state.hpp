#pragma once
// Kivra's process-wide state, all in one place: each slot below is one for the whole process (or
// for its main thread), and the line above it says why. Everything else Kivra keeps lives in the
// objects that use it. This header sits in the lowest layer so that every layer may include it;
// it declares each slot's types only as far as the slot needs them, and the modules named by the
// namespaces define the slots and say what they do.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Window;

// --- kivra_gpu ----------------------------------------------------------------------------------

namespace kivra::gpu {
enum class GpuBackend : std::uint8_t;
namespace vk {
class Buffer;
// The count of backing swaps over every buffer: the one figure the tooling reads for the process.
extern std::atomic<std::uint64_t> swap_count;
// What the main thread does while a present on a CPU device waits for its frame's drawing, in
// turns of a few milliseconds (none: the present just waits): the one main thread presents every
// window's frames, and the app's requests that only it may carry out should not wait behind them.
// The work must use no GPU object. Main thread only.
void set_present_wait(std::function<void()> work);
}  // namespace vk

namespace backend {
// The application's explicit backend choice: one GPU set-up serves every window of the process.
void set_app_choice(std::optional<GpuBackend> choice);
}  // namespace backend

namespace staging {
using DirectWrite = bool (*)(const vk::Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data);
// The direct-write hook (only the first installation counts): every belt writes through the one
// backend that the GPU set-up chose for the process.
void set_direct(DirectWrite hook);
// The hook `set_direct` installed, read by every belt of the process.
extern std::atomic<DirectWrite> direct_hook;
}  // namespace staging
}  // namespace kivra::gpu

// --- kivra_render -------------------------------------------------------------------------------

namespace kivra::render {
// The GPU choice line is printed once per process, whichever window makes the first GPU.
extern std::atomic<bool> choice_logged;
// A presented frame after GPU start-up work is told once to the hook, whatever window presents it.
extern std::atomic<bool> events_pending;
// The prewarm is asked for once per process, before any window exists to hold the request.
extern std::atomic<bool> prewarm_asked;
// The prewarms the event loop's end discarded, counted for the process's tests and diagnostics.
extern std::atomic<unsigned> prewarm_discarded;

namespace gpu_events {
// The hook of GPU start-up and first presentation (set at most once): GPUs start wherever a window
// or the prewarm thread makes one, with no handle of the hook's owner.
void set_hook(std::function<void(int)> hook);
}  // namespace gpu_events
}  // namespace kivra::render

namespace kivra::pixels {
// Pixel sources are told apart by ids unique in the process: caches of every window key on them.
extern std::atomic<std::uint64_t> next_pixels_id;
}  // namespace kivra::pixels

namespace kivra::live {
// Live sources are told apart by ids unique in the process: every window's scene keys on them.
extern std::atomic<std::uint64_t> next_source_id;
}  // namespace kivra::live

// --- kivra_text ---------------------------------------------------------------------------------

namespace kivra::text::engine {
// Font blobs are told apart by ids unique in the process: the shaping caches of every text system
// key on them.
extern std::atomic<std::uint64_t> next_blob_id;
// The font files mapped now, by every text system of the process (they share the mappings).
extern std::atomic<std::size_t> live_mappings;
}  // namespace kivra::text::engine

namespace kivra::text::fonts {
// The font folders the one system font index is built from, set before its first use: the index is
// built once per process.
void set_system_roots(std::vector<std::string> roots);
}  // namespace kivra::text::fonts

namespace kivra::text::language {
// The text language ("ja", "zh-Hant" …) that picks the CJK faces: the locale is the process's.
void set_language(std::optional<std::string_view> tag);
}  // namespace kivra::text::language

// --- kivra_el -----------------------------------------------------------------------------------

namespace kivra::input::time {
// The latest input's arrival, which every window's pacing reads: the input of all windows comes
// through the one event loop.
extern std::atomic<std::chrono::steady_clock::time_point::rep> latest_arrival;
// Whether any input arrived yet, for the same reason.
extern std::atomic<bool> any_arrival;
}  // namespace kivra::input::time

namespace kivra::shortcuts::service {
// Shortcut registrations take ids unique in the process: the desktop's shortcut service is one.
extern std::atomic<std::uint32_t> NEXT_ID;
// Their owners take ids unique in the process for the same reason.
extern std::atomic<std::uint64_t> NEXT_OWNER;
}  // namespace kivra::shortcuts::service

namespace kivra::video {
// Media playback is turned on once for the process, with its one audio output and ticker.
extern std::atomic<bool> playback_enabled;
// Whether the one audio ticker of the process is wanted.
extern std::atomic<bool> ticking;
// Whether the one audio ticker of the process runs.
extern std::atomic<bool> ticker_alive;
}  // namespace kivra::video

// --- kivra_runtime ------------------------------------------------------------------------------

namespace kivra::runtime::phase_timing {
class Timing;
// The tooling's phase timing, installed once: the frame budget and the interaction trace it feeds
// are the process's.
extern std::atomic<Timing*> timing;
}  // namespace kivra::runtime::phase_timing

namespace kivra::runtime::system_settings {
// Scroll-bar hosts take ids unique in the process: the desktop's scroll-bar setting reaches all.
extern std::atomic<std::uint64_t> scroll_bar_hosts;
}  // namespace kivra::runtime::system_settings

// --- kivra_window -------------------------------------------------------------------------------

namespace kivra::platform {
enum class ActivationPolicy : std::uint8_t;
// The activation policy (Main thread only): the taskbar entry is the application's, one a process.
void set_activation_policy(ActivationPolicy policy);
// The policy `set_activation_policy` set.
extern std::atomic<ActivationPolicy> activation_policy_now;
// The shell's activation handler: X11 has no application activation, so the process's first
// focused window stands for it.
void set_activation_handler(std::function<void()> handler);

namespace main_queue {
// The event loop's wake-up, from any thread: the main-thread queue is the process's one.
void set_wake(std::function<void()> wake);
}  // namespace main_queue

namespace reopen {
using AppHandler = std::function<bool(bool has_visible_windows)>;
// The app's own reopen handling: a second launch reopens the process's application.
void set_app_handler(AppHandler handler);
}  // namespace reopen

namespace app_icon {
// Set once the event loop is built: an app launches once per process.
extern std::atomic<bool> LAUNCHED;
}  // namespace app_icon

namespace ready_signal {
// The application id the ready file carries: the file names the process.
void set_app_name(std::string_view id);
// The loop's start on the steady clock in nanoseconds (0 until recorded): the process's launch time.
extern std::atomic<std::int64_t> loop_start_ns;
}  // namespace ready_signal

namespace display_link {
// A display link that could not be made is reported once for the process, not once a window.
extern std::atomic<bool> failure_reported;
}  // namespace display_link

namespace drop {
// Dropped files are copied into folders named apart within the process.
extern std::atomic<std::uint64_t> drops_made;
}  // namespace drop

namespace x11 {
// Shows or hides the application in the taskbar (its windows given and those made later): the
// activation policy is the process's.
void set_dock_icon(bool show, const std::vector<SDL_Window*>& windows);
namespace panel_bridge {
// The panels' stacking repairs, counted over every panel of the process for tests and diagnostics.
extern std::atomic<std::uint64_t> repair_count;
}  // namespace panel_bridge
}  // namespace x11
}  // namespace kivra::platform

namespace kivra::clipboard::native {
// The one clipboard worker of the process: the X selections are the display connection's.
extern std::atomic<bool> worker_launched;
// The worker's stops, counted for the process's tests.
extern std::atomic<unsigned> worker_stops;
}  // namespace kivra::clipboard::native

namespace kivra::open_url::incoming {
// Whether the incoming-link socket is open: a second launch reaches the process through it.
extern std::atomic<bool> socket_is_open;
// Whether the process's app takes incoming links now.
extern std::atomic<bool> taking_links;
}  // namespace kivra::open_url::incoming

namespace kivra::window {
class AnyHost;
struct WindowEvent;
using WindowId = std::uint32_t;
// Whether the event loop was made: SDL has one event loop per process.
extern std::atomic<bool> loop_made;
// The windows shown now, over the process's one event loop.
extern std::atomic<int> shown_windows;
// The Wayland output scale the windows last reported: SDL gives one display scale for the
// process's one event loop, which on Wayland only a window's own size in pixels tells.
extern std::atomic<double> wayland_scale;

namespace event_loop {
using AfterLoop = void (*)();
// What the loop runs once it returned (the tooling's trace finish): the trace is the process's.
void install_after_loop(AfterLoop after);
// The slot `install_after_loop` fills.
extern std::atomic<AfterLoop> after_loop;
using EventFilter = std::function<bool(WindowId window, const WindowEvent& event)>;
// The app's event filter (main thread only): it sees the events of the process's one loop.
void set_event_filter(EventFilter filter);
}  // namespace event_loop

namespace host {
// GPU devices made by main windows, counted over the process for tests and diagnostics.
extern std::atomic<unsigned> devices_made;
// Every window's hide while shown takes the next number of the process's one count.
extern std::atomic<std::uint64_t> hides;
}  // namespace host
}  // namespace kivra::window

namespace kivra::native_menu::x11 {
struct Application;
struct Menu;
struct KeyWindow;
using MenuRef = std::shared_ptr<Menu>;
// What the default menu's Quit and Hide do: the menus are main-thread state, as AppKit's are.
void set_application(Application application);
// The main menu, main-thread state for the same reason.
void set_main_menu(MenuRef menu);
// The key window's part of the standard items, main-thread state for the same reason.
void set_key_window(std::optional<KeyWindow> window);
}  // namespace kivra::native_menu::x11

// --- kivra_app ----------------------------------------------------------------------------------

namespace kivra::popup_menu {
struct Show;
struct Session;
using Wake = std::shared_ptr<const std::function<void()>>;
using PlatformShow = std::function<bool(std::optional<std::uint64_t> window, const Show& show,
                                        const std::shared_ptr<Session>& session, const Wake& wake)>;
}  // namespace kivra::popup_menu

namespace kivra::app {
class ToolingRuns;
// The tooling's runs, one for the process, put in before the first app runs.
extern std::atomic<ToolingRuns*> tooling_runs;
using PopupWindows = popup_menu::PlatformShow (*)(std::vector<std::unique_ptr<window::AnyHost>>& late);
// What makes the main window's pop-up menu windows, installed with the tooling for the process.
void install_popup_windows(PopupWindows make);
// The slot `install_popup_windows` fills.
extern std::atomic<PopupWindows> popup_windows;
// The media players' output and main-thread queue: one desktop run a process turns playback on.
void install_media_host();
}  // namespace kivra::app

// --- kivra_tooling ------------------------------------------------------------------------------

namespace kivra::tooling {
// The tooling's phase timing in the runtime, installed once: the trace it feeds is the process's.
void install_phase_timing();

namespace interaction::gate {
// Whether tracing is on (0 undecided, 1 off, 2 on): tracing is decided once per process.
extern std::atomic<std::uint8_t> STATE;
}  // namespace interaction::gate

namespace headless_run {
struct Box;
// The record of the headless run, published for the whole process: the run it describes is.
extern std::atomic<const Box*> slot;
}  // namespace headless_run
}  // namespace kivra::tooling
