#pragma once
// The object through which an application hands its user interface to Kivra: the main window's
// description and options, its further windows, and the choice between the normal run and the
// tooling runs. Builders take the app and return it.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivra/app/app_handle.hpp"
#include "kivra/app/paint_frame.hpp"
#include "kivra/app/scene.hpp"
#include "kivra/gpu/backend.hpp"
#include "kivra/playground/named_scene.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra/window/any_host.hpp"
#include "kivra/window/options.hpp"
#include "kivra/window/run_options.hpp"
#include "kivra/window/spec.hpp"

namespace kivra::overlay {
template <class S>
struct OverlayConfig;
template <class S>
class OverlayHandle;
}  // namespace kivra::overlay

namespace kivra::app {

using gpu::GpuBackend;

// Where the window's title bar would hold macOS's traffic lights, for the tooling's "--chrome"
// check: the standard place, or a custom origin in points. The origin is also the main window's
// button position in the registry; the window manager draws a Linux window's buttons outside it.
struct TrafficLights {
  std::optional<std::pair<float, float>> origin;
  bool standard = false;
  friend bool operator==(const TrafficLights&, const TrafficLights&) = default;
};

// An app's hook into the GPU work of a tooling run: the backend its GPU is made for, the frame
// encoded in place of the renderer's, and a text printed after the run's summaries. Each part is
// optional; an empty hook changes nothing.
struct GpuHook {
  std::optional<GpuBackend> backend;
  // Encodes the whole frame into `view`, which nothing has cleared.
  std::function<void(const PaintFrame&)> encode;
  std::function<std::optional<std::string>()> report;
};

// Run when the user re-activates the app (or a script's "reopen" event), in a transaction of the
// main window; answers whether it handled the reopen.
using ReopenHook = std::function<bool(states::States&, el::tx::Tx&)>;

// How a second launch reaches the running app: the per-user socket named after `app_id`, opened
// at once (a second launch may come while this one still starts; what it sends waits for the
// loop's first turns) and closed when the event loop ends. Its "reopen" line runs the reopen method
// on the main thread (an app with its own handling registers it with `platform::reopen`); its
// "url" lines go to `url`, in a transaction of the main window; `launch_url`, the link this launch
// was started with, arrives as the first link. Without `url`, url lines are dropped.
struct Incoming {
  std::string app_id;
  std::function<void(states::States&, const std::string&, el::tx::Tx&)> url;
  std::optional<std::string> launch_url;
};

// What App::run would do for these options, in the order it decides.
enum class RunMode : std::uint8_t { normal, window_runner, list_windows, headless };

class App {
 public:
  explicit App(MainWindow description);
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  // The options are parsed from this list instead of the process arguments.
  App args(std::vector<std::string> list) &&;
  App gpu_backend(GpuBackend backend) &&;
  App accessory(bool yes) &&;
  App window(std::unique_ptr<windows::AnyWindowSpec> spec) &&;
  App options(windows::WindowOptions options) &&;
  App shown_at_start(bool yes) &&;
  // The main window draws while hidden and is revealed only once its first frame is ready.
  App draws_while_hidden(bool yes) &&;
  // Hiding the main window (in a host that does not draw while hidden) releases the window, its
  // GPU surface, renderer and GPU; the next show creates them again and uploads every image anew.
  App release_on_hide(bool yes) &&;
  // With `release_on_hide`: the GPU and the renderer's compiled pipelines stay while the window is
  // hidden, so that a show draws at once without compiling them again; the window, its surface and
  // the renderer's textures and buffers go as before.
  App keep_pipelines_on_hide(bool yes) &&;
  // Closing the main window (the window manager's close button among the ways) hides it after
  // its on-close handler instead of retiring its host: the app goes on without a window and the
  // next show opens it again.
  App close_hides(bool yes) &&;
  // Declares a global shortcut ("cmd+shift+k": Control+Shift+K on Linux) whose handler runs on
  // the main thread while any application is in front; a shortcut that cannot be registered is
  // reported on standard error when the app starts.
  App shortcut(std::string_view text, std::function<void(states::States&, el::tx::Tx&)> handler) &&;
  // Draws more into each frame of the main window after its content (see MainWindow::paint,
  // paint_stamp and paint_keeps_nothing).
  App paint(void (*hook)(SceneState&, const PaintFrame&), std::uint64_t (*stamp)(SceneState&),
            bool keeps_nothing = false) &&;
  // An overlay host beside the main window; the loop binds it to the slot after the windows'.
  App overlay(std::unique_ptr<window::AnyHost> host) &&;
  // Builds the overlay's host from its configuration and scene state (no window, panel or GPU
  // object yet: it opens hidden), registers it and returns its handle. Defined with the host, in
  // kivra/overlay_host/host.hpp.
  template <class S>
  overlay::OverlayHandle<S> overlay(overlay::OverlayConfig<S> config, S state) &;
  // The overlay hosts registered so far, in the order they were added; the loop takes them.
  const std::vector<std::unique_ptr<window::AnyHost>>& overlay_hosts() const { return overlays_; }

  // The app's state is made by this closure, once, in place of the description's constructor.
  App state_maker(std::function<SceneState()> make) &&;
  // The window's component playground: its stories, pages and scene settings. An enabled one
  // adds the "Playground" item to the View menu (unless KIVRA_PLAYGROUND is "0"), and the desktop
  // window, tooling runs with "--playground" and the desktop run's windows install it.
  App playground(playground::PlaygroundSpec spec) &&;
  const std::optional<playground::PlaygroundSpec>& playground_spec() const { return playground_; }
  // The id under which the app keeps its preferences: the incoming socket's, else "kivra".
  const std::string& app_id() const { return app_id_; }
  const std::function<SceneState()>& state_maker_fn() const { return state_maker_; }

  // The scenes the tooling's "--scene NAME" chooses from, in order.
  App scenes(std::vector<playground::NamedScene<SceneState>> table) &&;
  const std::vector<playground::NamedScene<SceneState>>& scene_table() const { return scenes_; }

  // What every run mode starts from: the state (from the maker, else the constructor) with the
  // named scene applied, the fixed definition and the shared handle. An unknown scene name ends
  // the process with status 2 and "no scene {name}; scenes: {names}".
  struct StartRecord {
    SceneState state;
    MainWindow definition;
    AppHandle handle;
  };
  StartRecord start_state(const std::optional<std::string>& scene) &&;

  // The chrome the tooling models for the main window (none by default).
  App traffic_lights(TrafficLights lights) &&;
  const TrafficLights& chrome() const { return chrome_; }

  // The main window keeps no title-bar inset clear for the traffic lights (on by default: the
  // tooling runs give its runtime the chrome's inset).
  App titlebar_inset(bool yes) &&;
  bool has_titlebar_inset() const { return titlebar_inset_; }
  // The main window's colours are blended in sRGB and written as they are into a target that
  // converts nothing; off (the default), the target converts linear colour to sRGB.
  App srgb_output(bool yes) &&;
  bool outputs_srgb() const { return srgb_output_; }

  // The tooling run takes the hook out of the app when it starts.
  App gpu_hook(GpuHook hook) &&;
  std::optional<GpuHook> take_gpu_hook() { return std::exchange(gpu_hook_, std::nullopt); }
  App reopen(ReopenHook hook) &&;
  const ReopenHook& reopen_hook() const { return reopen_; }
  App incoming(Incoming incoming) &&;

  AppHandle handle() const { return handle_; }
  const MainWindow& description() const { return description_; }
  const windows::WindowOptions& window_options() const { return options_; }
  bool is_accessory() const { return accessory_; }

  // Runs until the app ends, in the mode the tooling's options choose (the tooling installed, see
  // tooling_runs.hpp). A tooling error or a bad option ends the process with status 2 (help with
  // 0); a failure of the event loop ends it as a fault. Main thread only.
  void run(int argc, const char* const* argv) &&;
  // As `run`, but when the event loop of a normal run cannot start (the display went away, SDL
  // failed) the reason comes back instead of ending the process, so that the caller can release
  // what it published first.
  std::expected<void, std::string> try_run(int argc, const char* const* argv) &&;

  // The app's build step: the main window's specification alone.
  windows::SpecList build(const std::vector<window::DisplayRecord>& displays) &&;

 private:
  friend class MainWindowSpec;
  // The main window's size in a tooling run.
  void size_for_tooling(const windows::RunOptions& options);
  MainWindow description_;
  AppHandle handle_;
  std::function<SceneState()> state_maker_;
  std::vector<playground::NamedScene<SceneState>> scenes_;
  std::optional<playground::PlaygroundSpec> playground_;
  std::string app_id_ = "kivra";
  std::optional<std::vector<std::string>> args_;
  std::vector<std::unique_ptr<windows::AnyWindowSpec>> windows_;
  std::vector<std::unique_ptr<window::AnyHost>> overlays_;
  windows::WindowOptions options_;
  GpuBackend gpu_backend_ = GpuBackend::Metal;
  bool accessory_ = false;
  bool shown_at_start_ = true;
  bool draws_while_hidden_ = false;
  bool release_on_hide_ = false;
  bool keep_pipelines_on_hide_ = false;
  bool close_hides_ = false;
  TrafficLights chrome_;
  bool titlebar_inset_ = true;
  bool srgb_output_ = false;
  std::optional<GpuHook> gpu_hook_;
  ReopenHook reopen_;
  // The socket and the app's link listener, from `incoming` until the event loop ends.
  std::shared_ptr<void> incoming_run_;
};

RunMode run_mode(const windows::RunOptions& options, bool has_further_windows);

// The size in points of a tooling run's window given in pixels: divided by --scale, else by 2.
SizePoints tooling_size_points(const windows::PixelSize& size, std::optional<float> scale);

}  // namespace kivra::app
