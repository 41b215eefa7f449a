#include "desktop_shell/startup/shell.hpp"

#include <utility>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "app_settings/apply.hpp"
#include "desktop/onboarding.hpp"
#include "keyboard_input_sources/input_sources.hpp"
#include "kivra/platform/activation.hpp"
#include "desktop_shell/startup/runtime.hpp"
#include "policy/policy.hpp"
#include "tavrin/account/account.hpp"
#include "updater/platform.hpp"
#include "updater/updater.hpp"
#include "updater/worker.hpp"

namespace tavrin::desktop_shell::inline startup {

namespace {
constexpr const char* SHELL_TARGET = "tavrin::macos_kivra";

std::mutex app_mutex;
std::optional<kivra::app::AppHandle> app_slot;  // guarded by app_mutex

void await(std::optional<DesktopWorker>& worker) {
  if (worker && worker->thread.join()) BASE_ERROR(SHELL_TARGET, worker->name + " worker panicked during shutdown");
}
}  // namespace

DesktopWorker spawn_desktop_worker(std::string name, std::function<void()> body) {
  auto thread = base::spawn_watched(name, std::move(body));
  return DesktopWorker{std::move(name), std::move(thread)};
}

void set_app(std::optional<kivra::app::AppHandle> handle) {
  std::lock_guard lock(app_mutex);
  app_slot = std::move(handle);
}

std::optional<kivra::app::AppHandle> app() {
  std::lock_guard lock(app_mutex);
  return app_slot;
}

void quit_once() {
  if (auto handle = app(); handle && !handle->quit_requested()) handle->quit();
}

bool wait_for_quit(const kivra::app::AppHandle& app, std::chrono::milliseconds limit) {
  // The Kivra handle's waker belongs to the event loop; a waiting worker looks at the flag.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!app.quit_requested()) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
  return true;
}

std::optional<::tavrin::control::RuntimeState> runtime_state(const RuntimeSnapshot& snapshot) {
  ::tavrin::control::RuntimeState state;
  state.listener_stop_reason = snapshot.listener_error;
  state.listener_running = snapshot.enabled;
  state.listener_status = snapshot.state;
  state.model_error = snapshot.model_error;
  state.transcription_language = snapshot.language;
  state.preparing_model = snapshot.preparing;
  state.release_microphone_while_idle = snapshot.settings.release_microphone_while_idle;
  state.history_retention = snapshot.settings.history_retention;
  // Read at each answer, not kept in the snapshot: a sign-in from the window, or one that
  // expires, shows in the next status at once.
  state.signed_in = ::tavrin::tavrin::account::is_signed_in();
  return state;
}

void ShellHandle::add_wake(std::shared_ptr<const std::function<void()>> callback) const {
  std::lock_guard lock(wakes->mutex);
  wakes->callbacks.push_back(std::move(callback));
}

std::vector<std::shared_ptr<const std::function<void()>>> ShellHandle::wake_callbacks() const {
  std::lock_guard lock(wakes->mutex);
  return wakes->callbacks;
}

void ShellHandle::wake() const {
  for (const auto& callback : wake_callbacks()) {
    if (callback && *callback) (*callback)();
  }
}

std::optional<::tavrin::control::RuntimeState> ShellHandle::runtime_state() const {
  const auto snapshot = status ? status->snapshot() : nullptr;
  if (!snapshot) return std::nullopt;
  return desktop_shell::runtime_state(*snapshot);
}

namespace {
std::mutex g_wake_mutex;
std::function<void()> g_wake;  // guarded by g_wake_mutex
}  // namespace

void install_main_loop_wake(std::function<void()> wake) {
  std::lock_guard lock(g_wake_mutex);
  g_wake = std::move(wake);
}

void wake_main_loop() {
  if (FAST_PUMP.load(std::memory_order_acquire)) return;
  if (WAKE_PENDING.exchange(true, std::memory_order_acq_rel)) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(g_wake_mutex);
    wake = g_wake;
  }
  if (wake) {
    wake();
  } else {
    WAKE_PENDING.store(false, std::memory_order_release);  // nobody to wake: nothing stays pending
  }
}

void main_loop_woken() { WAKE_PENDING.store(false, std::memory_order_release); }

void runtime_status_changed() {
  wake_main_loop();
  if (const auto shell = ShellHandle::current()) shell->wake();
}

void post_hud(const std::optional<kivra_hud::HudSender>& hud, kivra_hud::HudUpdate update) {
  if (!hud) return;
  auto sender = *hud;  // a copy counts one more sender for as long as this send takes
  if (!sender.try_send(std::move(update))) return;
  wake_main_loop();
}

std::size_t drain_hud(base::Receiver<kivra_hud::HudUpdate>& updates,
                      const std::function<void(const kivra_hud::HudUpdate&)>& apply) {
  std::size_t drained = 0;
  while (auto update = updates.try_recv()) {
    ++drained;
    if (apply) apply(*update);
  }
  return drained;
}

namespace {
std::mutex g_shell_mutex;
std::optional<ShellHandle> g_shell;  // guarded by g_shell_mutex; set once
}  // namespace

base::Result<void> ShellHandle::publish(ShellHandle handle) {
  std::lock_guard lock(g_shell_mutex);
  if (g_shell) return std::unexpected(base::Report("the Tavrin runtime already started"));
  g_shell = std::move(handle);
  return {};
}

std::optional<ShellHandle> ShellHandle::current() {
  std::lock_guard lock(g_shell_mutex);
  return g_shell;
}

std::optional<std::pair<ShellHandle, std::shared_ptr<const std::function<void()>>>> ShellHandle::subscribe(
    std::shared_ptr<const std::function<void()>> callback) {
  auto shell = current();
  if (!shell) return std::nullopt;
  shell->add_wake(callback);
  return std::pair{std::move(*shell), std::move(callback)};
}

base::Result<void> ShellHandle::send_runtime(RuntimeRequest request) const {
  auto send = [this](RuntimeRequest r) -> base::Result<void> {
    auto sender = runtime;
    if (!sender) return std::unexpected(base::Report("Tavrin's runtime stopped"));
    return send_runtime_request(*sender, std::move(r));
  };
  const bool bears_on_layout = request.kind == RuntimeRequest::PREPARE_MODEL ||
                               request.kind == RuntimeRequest::SELECT_LANGUAGE || request.kind == RuntimeRequest::STOP ||
                               request.kind == RuntimeRequest::RELOAD_SETTINGS;
  return keyboard_input_sources::send_request(
      bears_on_layout && kivra::platform::on_main_thread(),
      [&](const std::string& source) {
        return send(RuntimeRequest{RuntimeRequest::INPUT_SOURCE_CHANGED, source});
      },
      [&] { return send(std::move(request)); });
}

void show_app(const kivra::app::AppHandle& app) {
  if (kivra::platform::on_main_thread()) {
    app_settings::apply_dock_icon(true);
  } else {
    // The platform's application object is the main thread's: from another thread (a control
    // command) the icon follows in the window's next turn, before the show it serves.
    app.update([](kivra::states::States&, kivra::el::tx::Tx&) {
      app_settings::apply_dock_icon(true);
      return false;
    });
  }
  app.show_window();
}

void show_in_taskbar(const kivra::app::AppHandle& app, bool shown) {
  kivra::platform::set_activation_policy(shown ? kivra::platform::ActivationPolicy::regular
                                               : kivra::platform::ActivationPolicy::accessory);
  app.set_dock_icon(shown);
  BASE_INFO("tavrin::macos_kivra", "activation policy applied", {"policy", shown ? "regular" : "accessory"});
}

void refresh_dock_icon(const DockRule& dock) {
  bool shown = false;
  if (auto path = app_settings::persistence::settings_path()) {
    if (auto settings = app_settings::persistence::load_settings(*path, policy::managed())) shown = settings->show_dock_icon;
  }
  const bool show = shown || !(dock.status_item_installed && dock.status_item_installed());
  if (dock.apply) {
    dock.apply(show);
  } else {
    app_settings::apply_dock_icon(show);
  }
}

std::expected<void, RelaunchError> schedule_installed_relaunch() {
  auto relaunch = desktop::onboarding::schedule_relaunch(updater::platform::app_bundle());
  // A relaunch that cannot start is its own fault, not a copy that is not installed.
  if (!relaunch) return std::unexpected(RelaunchError::from(RelaunchFailure::failed, relaunch.error()));
  if (relaunch->outcome == desktop::onboarding::RelaunchOutcome::NotInstalled)
    return std::unexpected(RelaunchError(RelaunchFailure::not_installed, "Tavrin does not run from an installed copy"));
  return {};
}

std::function<void(::tavrin::control::settings::SettingEffect, const app_settings::AppSettings&)> settings_effects(
    std::shared_ptr<history::History> history, DockRule dock) {
  return [history = std::move(history), dock = std::move(dock)](::tavrin::control::settings::SettingEffect effect,
                                                               const app_settings::AppSettings& settings) {
    using ::tavrin::control::settings::SettingEffect;
    if (effect == SettingEffect::dock_icon) {
      // While the window shows, its own entry is the taskbar's; the rule applies once it hides.
      if (!dock.window_visible || dock.window_visible()) return;
      const bool installed = dock.status_item_installed && dock.status_item_installed();
      const bool show = settings.show_dock_icon || !installed;
      if (dock.apply) {
        dock.apply(show);
      } else {
        app_settings::apply_dock_icon(show);
      }
    } else if (effect >= SettingEffect::update_channel) {
      auto running = updater::shared();
      if (!running) return;
      const auto channel = settings.updates.channel.value_or(app_settings::UpdateChannel::stable);
      running->set_channel(std::string(base::json::word_of(channel)));
      running->start_check();
    } else if (history) {
      const auto retention = static_cast<app_settings::HistoryRetention>(static_cast<std::uint8_t>(effect));
      if (auto applied = history->set_retention(retention); !applied)
        BASE_WARN("tavrin::macos_kivra::control", "could not apply history retention",
                  {"error", applied.error().alternate()});
    }
  };
}

base::Result<::tavrin::control::settings::SettingsPlace> app_settings_place(std::shared_ptr<history::History> history,
                                                                  std::function<void()> reload, DockRule dock) {
  auto place = BASE_TRY(::tavrin::control::settings::SettingsPlace::current());
  place.on_saved = std::move(reload);
  place.on_effect = settings_effects(std::move(history), std::move(dock));
  return place;
}

base::Result<void> flush_event_log(const desktop::events::EventWriter& events, std::chrono::milliseconds allowed) {
  if (auto failure = events.failure()) return std::unexpected(std::move(*failure));
  return events.flush(allowed);
}

void stop_workers(DesktopWorkers& workers) {
  workers.stop->store(true);
  for (auto* worker : {&workers.recognition, &workers.meeting_controller, &workers.runtime}) {
    if (*worker && (*worker)->wake) (*worker)->wake();
  }
  if (auto shared_updater = updater::shared()) {
    shared_updater->request_quit();
    workers.updater.request_stop();
    shared_updater->install_at_quit();
  }
  workers.worker_senders.clear();
  // Other programs must stop finding this app before anything waits on a worker.
  if (workers.api) workers.api->shutdown();
  await(workers.recognition);
  await(workers.meeting_controller);
  await(workers.runtime);
  if (workers.updater.joinable()) workers.updater.join();
  if (workers.events) {
    if (auto flushed = flush_event_log(*workers.events, std::chrono::milliseconds(500)); !flushed)
      BASE_WARN(SHELL_TARGET, "could not flush the event log before quitting", {"error", flushed.error().alternate()});
  }
  workers.api.reset();
}

void await_restored(DesktopWorkers& workers) {
  if (workers.wait_until_restored) workers.wait_until_restored(std::chrono::seconds(2));
}

}  // namespace tavrin::desktop_shell::startup
