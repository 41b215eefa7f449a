#include "modes/modes.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_paths/app_paths.hpp"
#include "app_paths/logging.hpp"
#include "app_settings/follow.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "audio/recording_environment.hpp"
#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "control/cli/cli.hpp"
#include "control/cli/dispatch.hpp"
#include "control/cli/language.hpp"
#include "control/cli/terminal_text.hpp"
#include "desktop/acp/agent_groups.hpp"
#include "desktop/capabilities.hpp"
#include "desktop/events/events.hpp"
#include "desktop/i18n.hpp"
#include "desktop/instance.hpp"
#include "desktop_shell/startup/portal_shortcuts.hpp"
#include "history/history.hpp"
#include "kivra/gpu/vk/raster_threads.hpp"
#include "kivra/platform/incoming.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra_ui/headless.hpp"
#include "labs/labs.hpp"
#include "local_api/command_line_link.hpp"
#include "local_api/service.hpp"
#include "desktop_shell/startup/desktop_startup.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "desktop_shell/overlays/hud_overlay.hpp"
#include "desktop_shell/overlays/hud_tooling.hpp"
#include "desktop_shell/control/developer_channel.hpp"
#include "desktop_shell/overlays/sound_preview_paint.hpp"
#include "meeting/delta.hpp"
#include "parakeet/dictation_worker.hpp"
#include "recognition/listener.hpp"
#include "recognition/report.hpp"
#include "interrupt/interrupt.hpp"
#include "modes/settings_wiring.hpp"

namespace tavrin::modes {

namespace {

namespace cmd = control::cli::command;

// Whether the running executable's own file stem is exactly "tavrin". The path comes from the
// kernel (a link is resolved), and a path that cannot be found counts as another name.
bool executable_stem_is_tavrin() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return !error && path.stem() == "tavrin";
}

base::Result<void> run_app(const cmd::App& app, bool top_level_labs, const std::filesystem::path& event_log,
                           std::shared_ptr<std::atomic<bool>> stop) {
  if (top_level_labs || app.labs) labs::SHOW_LABS_PAGE.store(true, std::memory_order_release);
  auto lock = desktop::instance::open_runtime_lock("listener");
  if (!lock) {
    // A second launch with a link hands it to the running app, which opens it, and ends well.
    if (app.link && kivra::platform::incoming::send_url("tavrin", *app.link)) return {};
    // Otherwise the running app shows itself, and this one ends with the lock's message.
    (void)kivra::platform::incoming::send_reopen("tavrin");
    return std::unexpected(std::move(lock).error());
  }
  // The end of a session sends SIGTERM: the same orderly quit as Ctrl-C.
  BASE_TRY(interrupt::stop_on_terminate());
  // Holding the lock, this is the one app of the data folder: agents still running under it are
  // what a killed run left.
  desktop::acp::end_orphaned_agents();
  labs::log_labs_state();
  desktop::log_desktop_session();
  return desktop_shell::desktop_startup(std::move(stop), event_log, app.device, app.hidden, app.link);
}

base::Result<void> run_listen(const cmd::Listen& listen, const std::filesystem::path& event_log,
                              const std::shared_ptr<std::atomic<bool>>& stop, std::shared_ptr<base::Doorbell> stop_bell) {
  auto lock = BASE_TRY(desktop::instance::open_runtime_lock("listener"));
  labs::log_labs_state();
  desktop::log_desktop_session();
  auto settings = BASE_TRY(app_settings::persistence::load_settings());
  // No control loop reaches this mode: settings written by another process (`tavrin settings set`
  // applies them to the file when no app answers) come in through the file itself.
  auto follower = app_settings::SettingsFollower::start();
  if (!follower) {
    BASE_WARN("tavrin", "settings changed on disk apply after a restart", {"error", follower.error().alternate()});
  }
  auto events = BASE_TRY(desktop::events::EventWriter::spawn(event_log));
  std::shared_ptr<history::History> history;
  if (auto opened = history::History::open(settings.history_retention)) {
    history = std::move(*opened);
  } else {
    BASE_WARN("tavrin", "dictation history is unavailable", {"error", opened.error().alternate()});
  }
  recognition::ListenerParts parts;
  // The terminal loop shows each dictation's text as well as pasting it.
  parts.show_transcript = [](const std::string& text, paste::Delivery delivery) {
    (void)control::cli::print_text(stdout, text + "\n");
    if (delivery == paste::Delivery::left_on_clipboard) {
      (void)control::cli::print_text(stderr, std::string(desktop::i18n::translate(recognition::kLeftOnClipboard)) + "\n");
    } else if (delivery == paste::Delivery::awaiting_consent) {
      (void)control::cli::print_text(stderr, std::string(desktop::i18n::translate(recognition::kAwaitingConsent)) + "\n");
    }
  };
  // The paste of the last meeting (a shortcut or `tavrin paste-last` with the meeting flag): the
  // lines no copy or paste handed out yet.
  parts.meeting_paste = [](paste::Paster& paster) -> base::Result<void> {
    BASE_TRY(meeting::delta::paste_new(meeting::delta::shared_delta(), paster));
    return {};
  };
  parts.capture_host = desktop_shell::capture_host_factory();
  parts.stop_bell = std::move(stop_bell);
  desktop_shell::install_test_screen_access();
  // On a Wayland desktop with a shortcuts portal, the desktop's presses reach the loop as requests.
  auto [requests, requests_in] = base::channel<recognition::ListenerRequest>(recognition::kRequestCapacity);
  auto portal = desktop_shell::start_portal_shortcuts(requests, nullptr, app_settings::bindings_from_settings(settings));
  auto ran = recognition::run_listener(events, listen.device, *stop, std::nullopt, std::move(history),
                                       std::move(requests_in), std::move(parts));
  desktop_shell::stop_portal_shortcuts(portal);
  // Other sound and idle sleep are put back before the process ends.
  (void)audio::recording_environment::wait_for_workers(std::chrono::seconds(2));
  return ran;
}

base::Result<void> run_service(const cmd::Service& service, const std::filesystem::path& event_log,
                               std::shared_ptr<std::atomic<bool>> stop) {
  // The embedded service is started by a host application and must come up even when the
  // settings file is damaged; the plain one checks it once here.
  if (!service.embedded) BASE_TRY(app_settings::persistence::load_settings());
  BASE_TRY(interrupt::stop_on_terminate());
  desktop::log_desktop_session();
  const auto data_folder = BASE_TRY(app_paths::app_data_dir());
  return local_api::run_service(data_folder, event_log, service.embedded, std::move(stop));
}

base::Result<void> run(control::cli::Cli cli) {
  const bool stem_is_tavrin = executable_stem_is_tavrin();
  const auto* app = cli.command_ ? std::get_if<cmd::App>(&*cli.command_) : nullptr;

  // Only the runs that open a window at once warm the GPU, and before anything else.
  if ((!cli.command_ && stem_is_tavrin) || (app != nullptr && !app->hidden && app->kivra_args.empty()))
    kivra::render::prewarm_gpu();

  if (app != nullptr && !app->kivra_args.empty()) {
    return kivra_ui::run_headless_app(app->kivra_args, {desktop_shell::paint_sound_set_preview, desktop_shell::sound_set_preview_stamp,
                                                     true, desktop_shell::hud_tooling_window});
  }

  const auto logs = BASE_TRY(app_paths::init_logging());
  const auto event_log = logs / "live.ndjson";
  // The run mode's stop flag: set by the interrupt thread, read by every loop the mode starts.
  // Nothing clears it. Shared, because the service's host-lease watcher outlives the mode.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The desktop app's main loop and the terminal mode's listener sleep until they are woken;
  // without an app the main loop's wake does nothing.
  auto stop_bell = std::make_shared<base::Doorbell>();
  BASE_TRY(interrupt::install_interrupt_handler(stop, [stop_bell] {
    desktop_shell::wake_main_loop();
    stop_bell->ring();
  }));

  if (!cli.command_) {
    cli.command_ = stem_is_tavrin ? control::cli::Command(cmd::App{}) : control::cli::Command(cmd::Listen{});
  }
  const auto& command = *cli.command_;
  if (const auto* a = std::get_if<cmd::App>(&command)) return run_app(*a, cli.labs, event_log, std::move(stop));
  if (const auto* l = std::get_if<cmd::Listen>(&command)) return run_listen(*l, event_log, stop, stop_bell);
  return run_service(std::get<cmd::Service>(command), event_log, std::move(stop));
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread of the app starts, and so before the software rasteriser is made.
  kivra::gpu::vk::choose_rasteriser_threads();
  base::install_error_report_hook();
  // The child a hidden start runs to fill the driver's shader cache with the HUD's code: that and
  // nothing else, before any other part of the app starts.
  if (const char* format = std::getenv(desktop_shell::kPrimeHudShader)) return desktop_shell::prime_hud_shader(format);
  // The executable has read this command line already and found a run mode in it, or a control
  // subcommand it leaves to this module.
  control::cli::set_command_line_language();
  auto cli = control::cli::read_command_line(std::vector<std::string>(argv, argv + argc));
  if (!cli) control::cli::exit_with(cli.error());
  if (cli->command_ && !cli->command_->is_run_mode())
    control::cli::exit_with_code(control::cli::dispatch(std::move(*cli->command_), local_api::command_line_link()));
  follow_settings();
  auto result = run(std::move(*cli));
  // A launch that ends before a window takes its GPU prewarm (a second launch handing over its
  // link, a start-up error) may still have it inside the driver, whose libraries' exit work would
  // meet it (seen as a double free in the software rasteriser's start): it is waited for first.
  kivra::render::discard_prewarm();
  if (!result) {
    BASE_ERROR("tavrin", "stopped with an error", {"error", result.error().alternate()});
    std::fflush(stdout);
    (void)control::cli::print_text(stderr, "Error: " + result.error().pretty() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace tavrin::modes
