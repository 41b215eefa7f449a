#include "desktop_shell/startup/runtime.hpp"

#include <algorithm>
#include <utility>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "base/log.hpp"
#include "desktop/runtime_handle.hpp"
#include "platform/gnome_keybinding.hpp"
#include "system_setup/setup_state.hpp"
#include "transcription/models.hpp"

namespace tavrin::desktop_shell::inline startup {

namespace {

constexpr const char* kRuntimeTarget = "tavrin::macos_kivra";
using namespace std::chrono_literals;
// A burst of layout changes within this time leads to one preparation.
constexpr auto kSwitchDelay = 300ms;
// How often a running preparation is looked at, and how often setup is checked while the
// listener waits for it: a sign-in or a microphone plugged in has no event that reaches here.
constexpr auto kPreparationPoll = 250ms;
constexpr auto kSetupCheck = 1s;
// With nothing to wait for, the thread still looks at the stop flag this often.
constexpr auto kIdleTurn = 60s;

using LanguageMap = std::map<std::string, std::string>;

LanguageMap language_map_of(const app_settings::AppSettings& settings) {
  return settings.keyboard_language.enabled ? settings.keyboard_language.mappings : LanguageMap{};
}

std::optional<std::string> mapped(const LanguageMap& map, const std::optional<std::string>& source) {
  if (!source) return std::nullopt;
  const auto found = map.find(*source);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

class Runtime {
 public:
  explicit Runtime(RuntimeStart start) : s_(std::move(start)) {
    preparation_.worker = s_.services.prepare;
    switching_ = s_.settings.keyboard_language.enabled;
    map_ = language_map_of(s_.settings);
    if (!switching_) s_.input_source.reset();
    if (s_.setup_ready_at_start) s_.gate.reset();
  }

  void run() {
    const base::Clock& clock = *s_.services.clock;
    while (true) {
      auto request = s_.requests.recv_until(next_turn(clock.now()), clock);
      if (!request && request.error() == base::RecvTimeoutError::disconnected) return cancel_and_end();
      while (request) {
        if (!handle(*request)) return cancel_and_end();
        auto next = s_.requests.try_recv();
        if (!next) break;
        request = std::move(*next);
      }
      if (s_.stop && s_.stop->load(std::memory_order_acquire)) return cancel_and_end();
      switch_input_source(clock.now());
      take_preparation();
      open_gate(clock.now());
      publish();
    }
  }

 private:
  // The thread sleeps until a request comes or its earliest deadline: the end of a layout burst,
  // the next look at a running preparation or at setup, else the idle turn.
  base::Clock::time_point next_turn(base::Clock::time_point now) const {
    auto at = now + kIdleTurn;
    if (switch_deadline_) at = std::min(at, *switch_deadline_);
    if (preparation_.running || preparation_.pending || preparation_.start_failure) at = std::min(at, now + kPreparationPoll);
    if (s_.gate) at = std::min(at, std::max(now, next_setup_check_));
    return at;
  }

  void cancel() {
    transcription::preparation::cancel(preparation_);
    preparing_ = false;
  }
  void cancel_and_end() { cancel(); }

  void prepare(std::string language, bool select) {
    select_ = select;
    preparing_ = true;
    transcription::preparation::request(preparation_, std::move(language), false);
  }

  // False ends the thread.
  bool handle(RuntimeRequest& request) {
    const auto now = s_.services.clock->now();
    switch (request.kind) {
      case RuntimeRequest::PREPARE_MODEL:
        cancel();
        if (request.text) prepare(*request.text, false);
        return true;
      case RuntimeRequest::SELECT_LANGUAGE:
        cancel();
        if (request.text && *request.text != s_.settings.transcription.language) prepare(*request.text, true);
        return true;
      case RuntimeRequest::INPUT_SOURCE_CHANGED:
        BASE_INFO(kRuntimeTarget, "input source changed", {"source", request.text.value_or("")});
        if (switching_ && request.text != s_.input_source) {
          s_.input_source = request.text;
          switch_deadline_ = mapped(map_, s_.input_source) ? std::optional(now + kSwitchDelay) : std::nullopt;
          cancel();
        }
        return true;
      case RuntimeRequest::LISTENER_FAILED:
        listener_error_ = request.text.value_or("");
        return true;
      case RuntimeRequest::STOP: return false;
      case RuntimeRequest::RELOAD_SETTINGS: reload(now); return true;
      default: return true;  // another sender's kind: released unread
    }
  }

  void reload(base::Clock::time_point now) {
    auto loaded = s_.services.load_settings();
    if (!loaded) {
      BASE_ERROR(kRuntimeTarget, "could not reload settings", {"error", loaded.error().alternate()});
      return;
    }
    const auto before = mapped(map_, s_.input_source);
    s_.settings = std::move(*loaded);
    BASE_INFO(kRuntimeTarget, "settings reloaded");
    switching_ = s_.settings.keyboard_language.enabled;
    map_ = language_map_of(s_.settings);
    const auto after = mapped(map_, s_.input_source);
    if (before == after) return;
    if (after) {
      switch_deadline_ = now;  // the new mapping applies at once, without the burst delay
    } else {
      switch_deadline_.reset();
      cancel();
    }
  }

  void switch_input_source(base::Clock::time_point now) {
    if (!switch_deadline_ || now < *switch_deadline_) return;
    switch_deadline_.reset();
    if (!switching_) return;
    const auto language = mapped(map_, s_.input_source);
    if (!language) return;
    if (*language != s_.settings.transcription.language) {
      prepare(*language, true);
    } else {
      cancel();
    }
  }

  void take_preparation() {
    if (preparation_.start_failure) {
      fail(*std::exchange(preparation_.start_failure, std::nullopt));
      preparing_ = false;
      return;
    }
    auto outcome = transcription::preparation::poll(preparation_);
    if (!outcome) return;
    if (!preparation_.running && !preparation_.pending) preparing_ = false;
    if (!*outcome) return fail(outcome->error().message());
    // A preparation that succeeded clears the error of an earlier one (a sign-in cancelled before
    // the one that went through), whether or not it also selects the language.
    model_error_.reset();
    if (!select_) return;
    auto selected = select(outcome->value());
    if (!selected) return fail(selected.error().alternate());
  }

  base::Result<void> select(const std::string& language) {
    BASE_TRY(transcription::models::model_for_language(language));
    auto fresh = BASE_TRY(s_.services.load_settings());
    fresh.transcription.language = language;
    BASE_TRY(s_.services.save_settings(fresh));
    s_.settings = std::move(fresh);
    return {};
  }

  void fail(std::string text) {
    BASE_ERROR(kRuntimeTarget, "could not select transcription model", {"error", text});
    model_error_ = std::move(text);
  }

  void open_gate(base::Clock::time_point now) {
    if (!s_.gate) return;
    next_setup_check_ = now + kSetupCheck;
    if (!desktop::onboarding::setup_ready(s_.services.setup_state(s_.settings))) return;
    (void)s_.gate->try_send(WorkerMessage{});
    s_.gate.reset();
  }

  void publish() {
    RuntimeSnapshot next;
    next.listener_error = listener_error_;
    if (next.listener_error) {
      next.state = "Stopped";
    } else {
      next.state = s_.gate ? "Waiting for setup" : "Enabled";
    }
    next.enabled = next.state == "Enabled";
    next.model_error = model_error_;
    next.preparing = preparing_;
    next.language = s_.settings.transcription.language;
    next.settings = s_.settings;
    s_.status->publish(std::move(next));
  }

  RuntimeStart s_;
  bool switching_ = false;
  LanguageMap map_;
  std::optional<base::Clock::time_point> switch_deadline_;
  transcription::preparation::PreparationState preparation_;
  bool preparing_ = false;
  bool select_ = false;
  std::optional<std::string> model_error_;
  std::optional<std::string> listener_error_;
  base::Clock::time_point next_setup_check_{};
};

}  // namespace

base::Result<void> send_runtime_request(base::Sender<RuntimeRequest>& runtime, RuntimeRequest request) {
  if (!runtime.send(std::move(request))) return std::unexpected(base::Report("Tavrin's runtime stopped"));
  return {};
}

std::shared_ptr<const RuntimeSnapshot> RuntimeStatus::snapshot() const {
  std::lock_guard lock(snapshot_mutex_);
  return snapshot_;
}

void RuntimeStatus::update(const std::function<void(RuntimeSnapshot&)>& change) {
  {
    std::lock_guard lock(snapshot_mutex_);
    RuntimeSnapshot next = snapshot_ ? *snapshot_ : RuntimeSnapshot{};
    change(next);
    if (snapshot_ && *snapshot_ == next) return;
    snapshot_ = std::make_shared<const RuntimeSnapshot>(std::move(next));
  }
  std::lock_guard lock(subscribers_mutex_);
  for (const auto& changed : subscribers_) changed();
}

void RuntimeStatus::subscribe(std::function<void()> changed) {
  std::lock_guard lock(subscribers_mutex_);
  subscribers_.push_back(std::move(changed));
}

void RuntimeStatus::notify() {
  std::lock_guard lock(subscribers_mutex_);
  for (const auto& changed : subscribers_) changed();
}

void RuntimeStatus::publish(RuntimeSnapshot next) {
  {
    std::lock_guard lock(snapshot_mutex_);
    if (snapshot_ && *snapshot_ == next) return;
    snapshot_ = std::make_shared<const RuntimeSnapshot>(std::move(next));
  }
  std::lock_guard lock(subscribers_mutex_);
  for (const auto& changed : subscribers_) changed();
}

namespace {

void publish_for_windows(const RuntimeSnapshot& snapshot) {
  auto status = std::make_shared<desktop::RuntimeStatus>();
  // Under Wayland an X client sees only the XWayland windows' keys, and there a desktop gives
  // shortcuts out through its portal.
  const auto& probe = desktop::session_probe();
  status->own_shortcuts = desktop::own_shortcuts_work(probe);
  status->wayland = probe.session.kind == platform::desktop_session::Kind::wayland;
  status->portal_present = desktop::shortcuts_portal_offered(probe);
  status->portal_shortcuts = desktop::portal_shortcuts_now();
  status->portal_dialog = desktop::portal_configuration_offered();
  status->gnome_keybindings = probe.session.kind == platform::desktop_session::Kind::wayland &&
                              probe.session.family == platform::desktop_session::Family::gnome && !status->portal_present &&
                              platform::gnome_keybinding::available();
  if (status->gnome_keybindings) {
    if (const auto binding = platform::gnome_keybinding::current()) status->gnome_toggle = binding->binding;
  }
  status->capabilities = desktop::capabilities_now(probe);
  status->settings = snapshot.settings;
  status->state = snapshot.state;
  status->listening = snapshot.enabled;
  status->service_error = snapshot.listener_error ? snapshot.listener_error : snapshot.model_error;
  desktop::publish_runtime_status(std::move(status));
}

}  // namespace

void follow_for_windows(const std::shared_ptr<RuntimeStatus>& status, std::function<void()> changed) {
  // Weak: the status keeps its subscribers, which must not keep it.
  status->subscribe([weak = std::weak_ptr<RuntimeStatus>(status), changed = std::move(changed)] {
    const auto held = weak.lock();
    const auto snapshot = held ? held->snapshot() : nullptr;
    if (!snapshot) return;
    publish_for_windows(*snapshot);
    if (changed) changed();
  });
  if (const auto snapshot = status->snapshot()) publish_for_windows(*snapshot);
}

RuntimeServices app_runtime_services() {
  RuntimeServices services;
  services.load_settings = [] { return app_settings::persistence::load_settings(); };
  // A language chosen here is the next take's: the dictation reads the published settings, not
  // the file, so the save is applied as well.
  services.save_settings = [](const app_settings::AppSettings& settings) -> base::Result<void> {
    return app_settings::save_and_apply(settings, BASE_TRY(app_settings::persistence::settings_path()));
  };
  services.setup_state = [](const app_settings::AppSettings& settings) {
    return desktop::onboarding::setup_state(settings.transcription.language);
  };
  services.prepare = [](const std::string& language, bool check_only, const std::atomic<bool>& cancel) {
    return transcription::preparation::prepare(language, check_only, cancel);
  };
  services.clock = base::shared_steady_clock();
  return services;
}

void run_runtime(RuntimeStart start) { Runtime(std::move(start)).run(); }

}  // namespace tavrin::desktop_shell::startup
