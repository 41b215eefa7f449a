#include "kivra/app/app.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "kivra/app/heap.hpp"
#include "kivra/app/main_spec.hpp"
#include "kivra/app/main_window_host.hpp"
#include "kivra/app/media_host.hpp"
#include "kivra/app/playground_install.hpp"
#include "kivra/app/tooling_runs.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/platform/incoming.hpp"
#include "kivra/platform/incoming_urls.hpp"
#include "kivra/platform/ready_signal.hpp"
#include "kivra/platform/services.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra/video/video.hpp"
#include "kivra/window/event_loop.hpp"

namespace kivra::app {

std::atomic<ToolingRuns*> tooling_runs{nullptr};

std::atomic<PopupWindows> popup_windows{nullptr};

void install_tooling(ToolingRuns& runs) { tooling_runs.store(&runs, std::memory_order_release); }
ToolingRuns* installed_tooling() { return tooling_runs.load(std::memory_order_acquire); }

void install_popup_windows(PopupWindows make) { popup_windows.store(make, std::memory_order_release); }
PopupWindows installed_popup_windows() { return popup_windows.load(std::memory_order_acquire); }

App::App(MainWindow description) : description_(std::move(description)), handle_(AppHandle::create()) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

App App::args(std::vector<std::string> list) && {
  args_ = std::move(list);
  return std::move(*this);
}
App App::shortcut(std::string_view text, std::function<void(states::States&, el::tx::Tx&)> handler) && {
  handle_.shared().shortcuts.declare(
      text, std::make_shared<const std::function<void(states::States&, el::tx::Tx&)>>(std::move(handler)));
  return std::move(*this);
}
App App::gpu_backend(GpuBackend backend) && {
  gpu_backend_ = backend;
  // The GPU choice reads it process-wide, as the builder's explicit choice.
  gpu::backend::set_app_choice(backend);
  return std::move(*this);
}
App App::accessory(bool yes) && {
  accessory_ = yes;
  return std::move(*this);
}
App App::window(std::unique_ptr<windows::AnyWindowSpec> spec) && {
  windows_.push_back(std::move(spec));
  return std::move(*this);
}
App App::options(windows::WindowOptions options) && {
  options_ = options;
  // The one item Kivra adds to the app's menus itself; setting the options again replaces it.
  constexpr std::string_view kPlaygroundId = "kivra.playground";
  {
    AppShared& shared = handle_.shared();
    auto guard = shared.menu_lock.lock();
    bool changed = std::erase_if(shared.menu_items, [&](const native_menu::MenuItem& item) { return item.id == kPlaygroundId; }) > 0;
    if (options_.playground && playground::offered_by_env()) {
      changed = true;
      native_menu::MenuItem item = native_menu::MenuItem::make("Playground");
      item.id = kPlaygroundId;
      item.placement = native_menu::Placement::menu("View");
      item.shortcut = options_.playground_shortcut;
      item.action = std::make_shared<const std::function<void(states::States&, el::tx::Tx&)>>(
          [](states::States&, el::tx::Tx& tx) { tx.toggle_playground(); });
      shared.menu_items.push_back(std::move(item));
    }
    if (changed) ++shared.menu_generation;
  }
  return std::move(*this);
}
App App::playground(playground::PlaygroundSpec spec) && {
  windows::WindowOptions with = options_;
  with.playground = spec.enabled;
  if (spec.shortcut) {
    if (auto made = shortcuts::parse::Shortcut::make(spec.shortcut->first, spec.shortcut->second)) with.playground_shortcut = *made;
  }
  playground_ = std::move(spec);
  return std::move(*this).options(with);
}
App App::overlay(std::unique_ptr<window::AnyHost> host) && {
  overlays_.push_back(std::move(host));
  return std::move(*this);
}

App App::state_maker(std::function<SceneState()> make) && {
  state_maker_ = std::move(make);
  return std::move(*this);
}

App App::scenes(std::vector<playground::NamedScene<SceneState>> table) && {
  scenes_ = std::move(table);
  return std::move(*this);
}

App::StartRecord App::start_state(const std::optional<std::string>& scene) && {
  std::optional<SceneState> state;
  if (state_maker_) {
    // The maker is used once; the constructor is never called then.
    state.emplace(std::exchange(state_maker_, nullptr)());
  } else {
    if (!description_.initial_state) base::fatal("the window has no initial-state function");
    state.emplace(description_.initial_state());
  }
  playground::apply_named_scene<SceneState>(scenes_, *state, scene);
  StartRecord record{std::move(*state), description_, std::move(handle_)};
  // What the run modes did not take goes with the builder.
  windows_.clear();
  overlays_.clear();
  return record;
}

void App::size_for_tooling(const windows::RunOptions& options) {
  // The app's own pixel size is divided by the scale; --size is in points already.
  if (options_.size) {
    description_.size_points = tooling_size_points({options_.size->first, options_.size->second}, options.scale);
  } else if (options.size) {
    description_.size_points = SizePoints{options.size->first, options.size->second};
  }
}

App App::traffic_lights(TrafficLights lights) && {
  chrome_ = lights;
  return std::move(*this);
}
App App::titlebar_inset(bool yes) && {
  titlebar_inset_ = yes;
  return std::move(*this);
}
App App::srgb_output(bool yes) && {
  srgb_output_ = yes;
  return std::move(*this);
}

App App::gpu_hook(GpuHook hook) && {
  gpu_hook_ = std::move(hook);
  return std::move(*this);
}

App App::reopen(ReopenHook hook) && {
  reopen_ = std::move(hook);
  return std::move(*this);
}

namespace {

// The incoming socket and the app's link listener, for as long as the event loop runs.
struct IncomingRun {
  IncomingRun() = default;
  // The moved-from run holds nothing, so that its end switches nothing off.
  IncomingRun(IncomingRun&& other) noexcept
      : socket(std::exchange(other.socket, std::nullopt)), listening(std::exchange(other.listening, std::nullopt)) {}
  IncomingRun& operator=(IncomingRun&&) noexcept = delete;
  ~IncomingRun() {
    listening.reset();
    if (socket) open_url::incoming::Native::socket_open(false);
  }
  std::optional<platform::incoming::Listener> socket;
  std::optional<open_url::incoming::Inbox::Listening> listening;
};

// Start-up preparation, done when the app declares its socket: the socket, whose lines are handed
// to the main thread; the inbox, which holds links until the app listens; the launch link as the
// first of them; the app's listener. Lines that come before the loop turns wait in the app's queue.
IncomingRun open_incoming(std::optional<Incoming> incoming, const AppHandle& handle) {
  IncomingRun run;
  if (!incoming) return run;
  platform::ready_signal::set_app_name(incoming->app_id);
  namespace links = open_url::incoming;
  platform::incoming::Options options;
  options.url = [handle](std::string link) {
    // A link that nobody takes now is dropped here, on the socket's thread.
    if (!links::Native::taking()) return;
    handle.update([link = std::move(link)](states::States&, el::tx::Tx&) mutable {
      links::inbox().deliver(std::move(link));
      return false;
    });
  };
  auto socket = platform::incoming::Listener::open(
      incoming->app_id,
      [](platform::incoming::Message) { platform::reopen::request(); },
      std::move(options));
  if (socket) {
    run.socket.emplace(std::move(*socket));
    links::Native::socket_open(true);
  } else {
    BASE_WARN("kivra::app", "a second launch cannot reach this one", {"error", socket.error().alternate()});
  }
  const auto url = incoming->url;
  const auto to_app = [handle, url](std::string link) {
    handle.update([url, link = std::move(link)](states::States& states, el::tx::Tx& tx) {
      url(states, link, tx);
      return true;
    });
  };
  links::inbox().prepare();
  if (incoming->launch_url) {
    if (links::inbox().holding()) {
      links::inbox().deliver(*incoming->launch_url);
    } else if (url) {
      // Without the socket nothing is held, but the link this launch was given is not lost.
      to_app(*incoming->launch_url);
    }
  }
  if (url) run.listening = links::inbox().listen(to_app);
  return run;
}

}  // namespace

App App::incoming(Incoming incoming) && {
  if (!incoming.app_id.empty()) app_id_ = incoming.app_id;
  incoming_run_ = std::make_shared<IncomingRun>(open_incoming(std::move(incoming), handle_));
  return std::move(*this);
}

App App::shown_at_start(bool yes) && {
  shown_at_start_ = yes;
  return std::move(*this);
}
App App::draws_while_hidden(bool yes) && {
  draws_while_hidden_ = yes;
  return std::move(*this);
}
App App::release_on_hide(bool yes) && {
  release_on_hide_ = yes;
  return std::move(*this);
}
App App::keep_pipelines_on_hide(bool yes) && {
  keep_pipelines_on_hide_ = yes;
  return std::move(*this);
}
App App::close_hides(bool yes) && {
  close_hides_ = yes;
  return std::move(*this);
}

App App::paint(void (*hook)(SceneState&, const PaintFrame&), std::uint64_t (*stamp)(SceneState&),
               bool keeps_nothing) && {
  description_.paint = hook;
  description_.paint_stamp = stamp;
  description_.paint_keeps_nothing = keeps_nothing;
  return std::move(*this);
}

RunMode run_mode(const windows::RunOptions& options, bool has_further_windows) {
  if (options.normal_run()) return RunMode::normal;
  if (has_further_windows || options.desktop) return RunMode::window_runner;
  if (options.list_windows) return RunMode::list_windows;
  return RunMode::headless;
}

SizePoints tooling_size_points(const windows::PixelSize& size, std::optional<float> scale) {
  const float by = scale.value_or(2.0f);
  return SizePoints{static_cast<float>(size.width) / by, static_cast<float>(size.height) / by};
}

windows::SpecList App::build(const std::vector<window::DisplayRecord>& displays) && {
  (void)displays;  // the main window places itself
  windows::SpecList specs;
  specs.push_back(std::make_unique<MainWindowSpec>(std::move(*this)));
  return specs;
}

void App::run(int argc, const char* const* argv) && {
  if (auto ran = std::move(*this).try_run(argc, argv); !ran) base::fatal(ran.error());
}

std::expected<void, std::string> App::try_run(int argc, const char* const* argv) && {
  keep_freed_memory();
  ToolingRuns* tooling = installed_tooling();
  auto list = std::exchange(args_, std::nullopt);
  windows::RunOptions options = tooling ? tooling->options(list, argc, argv) : windows::RunOptions{};
  // The main window reads the options its own arguments give, when the app has its own.
  if (list) args_ = std::move(list);

  switch (tooling ? run_mode(options, !windows_.empty()) : RunMode::normal) {
    case RunMode::normal: {
      // Media plays on the host clock here, heard through PulseAudio; only tooling runs move
      // players on virtual time.
      install_media_host();
      video::enable_playback();
      const bool accessory = accessory_;
      // A window that starts hidden and lets go of its GPU state while hidden holds no GPU made
      // in advance either: a hidden app keeps no device, renderer or driver in memory.
      const bool prewarm = shown_at_start_ || !release_on_hide_;
      // The socket stays open until the loop has ended, while the app itself goes to the build.
      const std::shared_ptr<void> incoming = std::exchange(incoming_run_, nullptr);
      auto app = std::make_unique<App>(std::move(*this));
      auto outcome = window::event_loop::run_configured(
          [app = std::move(app)](const std::vector<window::DisplayRecord>& displays) mutable {
            return std::move(*app).build(displays);
          },
          std::move(options), accessory, prewarm);
      if (!outcome) return std::unexpected(outcome.error().message());
      return {};
    }
    case RunMode::window_runner: {
      render::discard_prewarm();
      auto further = std::move(windows_);
      const bool accessory = accessory_;
      windows::SpecList specs;
      specs.push_back(std::make_unique<MainWindowSpec>(std::move(*this)));
      for (auto& spec : further) specs.push_back(std::move(spec));
      auto outcome = tooling->headless_window(std::move(specs), options, accessory);
      if (!outcome) base::fatal(outcome.error());
      return {};
    }
    case RunMode::list_windows:
      render::discard_prewarm();
      std::printf("main\n");
      std::fflush(stdout);
      return {};
    case RunMode::headless: {
      render::discard_prewarm();
      if (options.window && *options.window != "main") tooling->die("no such window; this app has only 'main'");
      size_for_tooling(options);
      const float scale = options.scale.value_or(2.0F);
      tooling->run_headless(std::move(*this), options, scale);
      return {};
    }
  }
  return {};
}

bool MainWindowSpec::run_headless(const windows::RunOptions& options, float scale) {
  ToolingRuns* tooling = installed_tooling();
  if (tooling == nullptr) return false;
  app_.size_for_tooling(options);
  tooling->run_headless(std::move(app_), options, scale);
  return true;
}

windows::RunOptions MainWindowSpec::options_for(const windows::RunOptions& given) const {
  ToolingRuns* tooling = installed_tooling();
  if (app_.args_ && tooling) {
    return tooling->parse_from(*app_.args_);
  }
  return given;
}

std::unique_ptr<window::AnyHost> MainWindowSpec::build(windows::HostContext context) {
  // The main window's host registers the overlays with the loop, which binds their wakes.
  if (context.late) {
    for (auto& overlay : app_.overlays_) context.late->push_back(std::move(overlay));
  }
  app_.overlays_.clear();
  popup_menu::PlatformShow popup_show;
  if (PopupWindows make = installed_popup_windows(); make != nullptr && context.late) popup_show = make(*context.late);
  window::host::HostInputs inputs{app_.description_,
                                  app_.handle_,
                                  app_.options_,
                                  app_.shown_at_start_,
                                  options_for(context.config),
                                  std::move(context.proxy),
                                  context.slot,
                                  {},
                                  {},
                                  app_.draws_while_hidden_,
                                  {},
                                  {},
                                  app_.release_on_hide_,
                                  app_.close_hides_,
                                  {},
                                  std::move(popup_show)};
  inputs.traffic_lights = app_.chrome_.origin;
  inputs.playground = app_.playground_;
  inputs.playground_parts = window_parts(app_.description_, app_.state_maker_, app_.scenes_);
  inputs.app_id = app_.app_id_;
  inputs.keep_pipelines_on_hide = app_.keep_pipelines_on_hide_;
  return std::make_unique<window::host::WindowHost>(std::move(inputs));
}

}  // namespace kivra::app
