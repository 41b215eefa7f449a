#include "macos_kivra/shell.hpp"

#include <utility>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "updater/platform.hpp"
#include "updater/updater.hpp"
#include "updater/worker.hpp"

namespace tavrin::macos_kivra {

namespace {
constexpr const char* SHELL_TARGET = "tavrin::macos_kivra";

std::mutex app_mutex;
std::shared_ptr<AppHandle> app_slot;

void await(std::optional<DesktopWorker>& worker) {
  if (!worker || !worker->thread.joinable()) return;
  worker->thread.join();
  if (worker->panicked->load()) BASE_ERROR(SHELL_TARGET, worker->name + " worker panicked during shutdown");
}
}  // namespace

DesktopWorker spawn_desktop_worker(std::string name, std::function<void()> body) {
  auto panicked = std::make_shared<std::atomic<bool>>(false);
  auto thread = base::spawn(name, [body = std::move(body), panicked] {
    try {
      body();
    } catch (...) {
      panicked->store(true);
      throw;
    }
  });
  return DesktopWorker{std::move(name), std::move(thread), std::move(panicked)};
}

void AppHandle::quit() {
  {
    std::lock_guard lock(mutex_);
    quitting_.store(true, std::memory_order_release);
  }
  woken_.notify_all();
}

bool AppHandle::wait_for_quit(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return woken_.wait_for(lock, limit, [this] { return quitting(); });
}

void set_app(std::shared_ptr<AppHandle> handle) {
  std::lock_guard lock(app_mutex);
  app_slot = std::move(handle);
}

std::shared_ptr<AppHandle> app() {
  std::lock_guard lock(app_mutex);
  return app_slot;
}

void quit_once() {
  if (auto handle = app(); handle && !handle->quitting()) handle->quit();
}

std::optional<::tavrin::control::RuntimeState> DesktopState::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void DesktopState::set(::tavrin::control::RuntimeState state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

void DesktopState::update(const std::function<void(::tavrin::control::RuntimeState&)>& change) {
  std::lock_guard lock(mutex_);
  if (!state_) state_.emplace();
  change(*state_);
}

base::Result<void> schedule_installed_relaunch() {
  const auto installed = updater::platform::app_bundle();
  if (!installed) return std::unexpected(base::Report("Tavrin does not run from an installed copy"));
  return updater::restart_into_update(*installed);
}

base::Result<::tavrin::control::settings::SettingsPlace> app_settings_place(std::shared_ptr<history::History> history,
                                                                  std::function<void()> reload) {
  auto place = BASE_TRY(::tavrin::control::settings::SettingsPlace::current());
  place.on_saved = std::move(reload);
  place.on_effect = [history = std::move(history)](::tavrin::control::settings::SettingEffect effect,
                                                   const app_settings::AppSettings& settings) {
    using ::tavrin::control::settings::SettingEffect;
    if (effect == SettingEffect::dock_icon) {
      BASE_DEBUG(SHELL_TARGET, "the Dock icon setting has no effect on Linux");
    } else if (effect == SettingEffect::update_channel) {
      auto running = updater::shared();
      if (!running) {
        BASE_INFO(SHELL_TARGET, "the updater is not running");
        return;
      }
      const auto channel = settings.updates.channel.value_or(app_settings::UpdateChannel::stable);
      running->set_channel(std::string(base::json::word_of(channel)));
    } else if (history) {
      const auto retention = static_cast<app_settings::HistoryRetention>(static_cast<std::uint8_t>(effect));
      if (auto applied = history->set_retention(retention); !applied)
        BASE_WARN(SHELL_TARGET, "could not apply history retention", {"error", applied.error().alternate()});
    }
  };
  return place;
}

base::Result<void> flush_event_log(const desktop::events::EventWriter& events, std::chrono::milliseconds allowed) {
  if (auto failure = events.failure()) return std::unexpected(std::move(*failure));
  return events.flush(allowed);
}

void stop_workers(DesktopWorkers& workers) {
  workers.stop->store(true);
  if (auto shared_updater = updater::shared()) {
    shared_updater->request_quit();
    shared_updater->install_at_quit();
  }
  workers.worker_senders.clear();
  // Other programs must stop finding this app before anything waits on a worker.
  if (workers.api) workers.api->shutdown();
  await(workers.recognition);
  await(workers.meeting_controller);
  await(workers.runtime);
  if (workers.wait_until_restored) workers.wait_until_restored(std::chrono::seconds(2));
  if (workers.events) {
    if (auto flushed = flush_event_log(*workers.events, std::chrono::milliseconds(500)); !flushed)
      BASE_WARN(SHELL_TARGET, "could not flush the event log before quitting", {"error", flushed.error().alternate()});
  }
  workers.api.reset();
}

}  // namespace tavrin::macos_kivra
