#include "desktop_shell/window/window_host.hpp"
#include "desktop_shell/window/host_steps.hpp"

#include <algorithm>

#include "app_paths/app_paths.hpp"
#include "base/durable.hpp"
#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "capture_host/capture_host.hpp"
#include "capture_host/screen_access.hpp"
#include "desktop/i18n.hpp"
#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "desktop/onboarding.hpp"
#include "desktop/permission_guide.hpp"
#include "desktop/open_path.hpp"
#include "policy/policy.hpp"
#include "kivra_ui/meetings/saved_speakers.hpp"
#include "kivra_ui/meetings/speaker_jobs.hpp"
#include "kivra_ui/onboarding/missing_permissions.hpp"
#include "kivra_ui/stories/scenes.hpp"
#include "kivra_ui/window_state.hpp"
#include "meeting/meeting.hpp"
#include "meeting/os/system_tap.hpp"
#include "kivra/platform/activation.hpp"
#include "kivra/platform/file_dialogs.hpp"
#include "keyboard_input_sources/input_sources.hpp"
#include "labs/labs.hpp"
#include "desktop_shell/status_item/status_item.hpp"
#include "kivra_ui/pieces/typed_path.hpp"
#include "system_setup/permission_guide.hpp"
#include "system_setup/setup_state.hpp"

namespace tavrin::desktop_shell::inline window {

namespace {

namespace fs = std::filesystem;
namespace host = kivra_ui::host;
namespace login = desktop::login_item;
using namespace std::chrono_literals;
using HudKind = kivra_hud::HudUpdate::Kind;

using host_steps::kTarget;
using host_steps::runtime_not_running;
using host_steps::translated;
using host_steps::wake;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

Privacy linux_privacy() {
  Privacy p;
  p.settings_state = [] { return static_cast<std::uint8_t>(tavrin_permission_settings_state()); };
  p.prompt_accessibility = [] { (void)tavrin_prompt_accessibility_trust(); };
  // The guide finds no privacy settings window on Linux: it opens the link and shows nothing.
  p.show_guide = [](std::uint8_t guide) {
    BASE_INFO(kTarget, "permission guide asked for", {"guide", static_cast<int>(guide)});
    const desktop::permission_guide::PermissionList list = guide == 2 ? 0 : guide == 1 ? 1 : guide - 1;
    desktop::permission_guide::open_guide(list, [](int number) {
      if (kivra::platform::on_main_thread()) tavrin_show_permission_guide(number);
    });
  };
  // Nothing holds a stale entry: the reset completes before it returns, on this thread.
  p.start_reset = [](std::uint8_t list, base::Sender<std::uint8_t> done) {
    desktop::permission_guide::resets().start_tcc_reset(list, {std::move(done), nullptr});
  };
  return p;
}

HostServices system_host_services(const kivra::app::AppHandle& app) {
  HostServices s;
  s.shell = [] { return ShellHandle::current(); };
  s.start_login_worker = [](base::Receiver<login::LoginItemRequest> requests,
                            base::Sender<login::Answer> answers) -> base::Result<std::jthread> {
    auto service = std::make_shared<login::AutostartService>(BASE_TRY(login::system_service()));
    return base::try_spawn("login-item", [service, requests = std::move(requests), answers = std::move(answers)]() mutable {
      login::worker_loop(*service, requests, answers);
    });
  };
  s.setup_bytes = [] { return desktop::onboarding::setup_state_with(0); };
  s.screen_granted = [] { return capture_host::screen_access::usable(); };
  s.request_microphone = [] { desktop::onboarding::request_microphone(); };
  s.quit_app = [app] { app.quit(); };
  s.reveal = [](const fs::path& folder) { meeting::os::reveal_in_finder(folder); };
  s.captures_folder = [] { return capture_host::captures_folder(); };
  s.tuning_path = []() -> base::Result<fs::path> { return BASE_TRY(app_paths::app_data_dir()) / "dot-scope.json"; };
  s.record_relaunch = [](std::uint64_t now) { return desktop::onboarding::record_relaunch(now); };
  s.now = [] { return std::chrono::steady_clock::now(); };
  s.calendar = &calendar::native_bridge();
  s.calendars_folder = []() -> base::Result<fs::path> { return BASE_TRY(app_paths::app_data_dir()) / "calendars"; };
  s.save_calendar_connected = []() -> base::Result<void> {
    const auto path = BASE_TRY(app_settings::persistence::settings_path());
    auto settings = BASE_TRY(app_settings::persistence::load_settings(path, policy::managed()));
    settings.meetings.calendar.connected = true;
    BASE_TRY(app_settings::save_and_apply(settings, path));
    if (const auto shell = ShellHandle::current()) {
      BASE_TRY(shell->send_runtime(RuntimeRequest{RuntimeRequest::RELOAD_SETTINGS, std::nullopt}));
    } else {
      BASE_WARN(kTarget, "calendar: no runtime to reload settings");
    }
    return {};
  };
  s.transcripts_folder = [] {
    fs::path folder = app_settings::published_values().meetings_output_folder;
    return folder.empty() ? app_settings::default_meetings_dir() : folder;
  };
  s.open_file = [](const fs::path& path) { return desktop::open_path(fs::absolute(path).string()); };
  // Over the main window, so that the desktop places the dialog on it.
  s.run_chooser = [app](const kivra::file_dialog::DialogRequest& request) {
    const auto window = app.main_window_number();
    return kivra::file_dialog::pick_blocking(request, nullptr, window != 0 ? std::optional(window) : std::nullopt);
  };
  s.save_folder = [](std::uint8_t which, const fs::path& folder) -> base::Result<void> {
    const auto path = BASE_TRY(app_settings::persistence::settings_path());
    auto settings = BASE_TRY(app_settings::persistence::load_settings(path, policy::managed()));
    if (which == 0) {
      settings.meetings.output_folder = folder.string();
    } else {
      settings.capture.folder = folder.string();
    }
    BASE_TRY(app_settings::save_and_apply(settings, path));
    if (const auto shell = ShellHandle::current()) {
      BASE_TRY(shell->send_runtime(RuntimeRequest{RuntimeRequest::RELOAD_SETTINGS, std::nullopt}));
    }
    return {};
  };
  s.input_sources = [] {
    std::vector<host::HostRecord::InputSource> out;
    // Only while the running runtime follows the keyboard layout.
    const auto shell = ShellHandle::current();
    const auto snapshot = shell && shell->status ? shell->status->snapshot() : nullptr;
    if (!snapshot || !snapshot->settings.keyboard_language.enabled) return out;
    for (auto& source : keyboard_input_sources::list_input_sources()) {
      out.push_back({std::move(source.id), std::move(source.name), std::move(source.languages)});
    }
    return out;
  };
  s.event_log_path = []() -> std::optional<fs::path> {
    auto data = app_paths::app_data_dir();
    if (!data) return std::nullopt;
    return *data / "logs" / "live.ndjson";
  };
  s.wake_main_loop = [] { wake_main_loop(); };
  return s;
}

// ---- The window host.

MacosHost::MacosHost(host::WakeCallback wake, HostServices services)
    : wake_(std::move(wake)), services_(std::move(services)), meetings_feed_([wake = wake_] {
        if (wake && *wake) (*wake)();
      }) {
  auto [reset_sender, reset_completions] = base::unbounded_channel<std::uint8_t>();
  reset_sender_ = std::move(reset_sender);
  reset_completions_ = std::move(reset_completions);
  auto [requests, requests_in] = base::channel<login::LoginItemRequest>(1);
  auto [answers_out, answers] = base::channel<login::Answer>(1);
  auto worker = services_.start_login_worker
                    ? services_.start_login_worker(std::move(requests_in), std::move(answers_out))
                    : base::Result<std::jthread>(std::unexpected(base::Report("no login item service")));
  if (!worker) {
    login_.error = desktop::i18n::translate_with("Could not start Launch at Login worker: {}", worker.error().alternate());
  } else {
    login_.worker = std::move(*worker);
    login_.requests = std::move(requests);
    login_.answers = std::move(answers);
    if (auto sent = login_.requests->try_send(login::LoginItemRequest::Report); !sent) {
      login_.error = desktop::i18n::translate_with("Could not contact Launch at Login worker: {}",
                                                   sent.error().is_full() ? "the channel is full" : "the worker is gone");
      login_.requests.reset();
      login_.answers.reset();
    } else {
      login_.in_flight = 2;
    }
  }
  if (login_.error) BASE_WARN(kTarget, "login item worker is unavailable", {"error", *login_.error});
}

MacosHost::~MacosHost() {
  // The worker ends when its request channel closes; it is joined after that.
  login_.requests.reset();
  login_.answers.reset();
  // The reader ends once its wake sender is gone; it is joined here rather than left to outlive
  // the host.
  calendar_.reader_wake.reset();
  calendar_.reader_answers.reset();
  if (calendar_.reader.joinable()) calendar_.reader.join();
}

std::optional<std::string> MacosHost::without_shell() const {
  if (services_.shell && services_.shell()) return std::nullopt;
  return runtime_not_running();
}

void MacosHost::send_hud(ShellHandle& shell, kivra_hud::HudUpdate update) const {
  if (shell.hud) (void)shell.hud->send(update);
}

std::optional<std::string> MacosHost::hud_request(const host::HostRequest& request) {
  auto shell = services_.shell ? services_.shell() : std::nullopt;
  if (!shell) return runtime_not_running();
  const auto send = [&](HudKind kind) { send_hud(*shell, kivra_hud::HudUpdate{kind}); };
  if (request.kind == host::HUD_RESET) {
    send(HudKind::reset);
  } else {
    // The request's tuning, as the lab sent it; the current one when it carries none it can read.
    auto tuning = base::json::read_text<kivra_hud::dot_scope::Tuning>(request.text);
    send_hud(*shell, kivra_hud::HudUpdate::with_tuning(tuning ? kivra_hud::dot_scope::sanitized(*tuning)
                                                              : kivra_hud::dot_scope::load()));
    if (request.kind == host::HUD_PREVIEW) {
      send(HudKind::reset);
      if (request.value == 0) {
        send(HudKind::recording_started);
        send(HudKind::simulate_voice);
      } else {
        send_hud(*shell, kivra_hud::HudUpdate::job(HudKind::job_queued, 0));
        send_hud(*shell, kivra_hud::HudUpdate::job(
                             request.value == 1 ? HudKind::job_transcribing : HudKind::processing_phase_b, 0));
      }
    }
  }
  // The shell's wake rule keeps one wake queued, so one wake after the sends takes them all.
  if (services_.wake_main_loop) services_.wake_main_loop();
  return std::nullopt;
}

std::optional<std::string> MacosHost::restart() {
  const auto shell = services_.shell ? services_.shell() : std::nullopt;
  if (shell && shell->schedule_relaunch) {
    if (auto scheduled = shell->schedule_relaunch()) {
      if (services_.quit_app) services_.quit_app();
      return std::nullopt;
    } else {
      BASE_WARN(kTarget, "could not restart", {"error", scheduled.error().message()});
    }
  }
  return translated("Couldn't restart Tavrin");
}

std::chrono::steady_clock::time_point MacosHost::now() const {
  return services_.now ? services_.now() : std::chrono::steady_clock::now();
}

void MacosHost::stamp(std::uint8_t list) {
  if (list < timers_.size()) timers_[list] = PermissionTimer{now(), false, std::nullopt, false};
}

void MacosHost::show_guide(std::uint8_t guide) const {
  if (services_.privacy.show_guide) services_.privacy.show_guide(guide);
}

bool MacosHost::audio_capture_permission() {
  const auto& privacy = services_.privacy;
  const auto answer = privacy.audio_preflight ? privacy.audio_preflight() : std::nullopt;
  if (!answer || *answer == 0 || *answer == 1 || asked_system_audio_) return false;
  asked_system_audio_ = true;
  if (privacy.audio_request) privacy.audio_request();
  return true;
}

std::optional<std::string> MacosHost::permission_request(const host::HostRequest& request) {
  const auto list = request.value;
  switch (request.sub_kind) {
    case 0:
      if (services_.request_microphone) services_.request_microphone();
      return std::nullopt;
    case 1:
      // Screen recording needs no guide while the screen can be read.
      if (list == 3 && services_.screen_granted && services_.screen_granted()) return std::nullopt;
      stamp(list);
      // The guide numbers: 1 accessibility, 2 microphone, 3 system audio, 4 screen recording.
      if (list <= 3) show_guide(list == 0 ? 2 : list == 1 ? 1 : list + 1);
      return std::nullopt;
    case 2:
      if (list == 0 || list > 3 || reset_running_[list]) return std::nullopt;
      reset_running_[list] = true;
      stamp(list);
      if (services_.privacy.start_reset && reset_sender_) {
        services_.privacy.start_reset(list, *reset_sender_);
      } else {
        reset_running_[list] = false;
      }
      return std::nullopt;
    default: return restart();
  }
}

void MacosHost::reset_completed(std::uint8_t list) {
  if (list >= reset_running_.size()) return;
  reset_running_[list] = false;
  stamp(list);
  const auto& privacy = services_.privacy;
  switch (list) {
    case 1: {
      const auto bytes = services_.setup_bytes ? services_.setup_bytes() : 0;
      if (((bytes >> 16) & 0xFF) != 0) {
        if (privacy.prompt_accessibility) privacy.prompt_accessibility();
        show_guide(1);
      }
      break;
    }
    case 2: {
      asked_system_audio_ = false;
      const auto answer = privacy.audio_preflight ? privacy.audio_preflight() : std::nullopt;
      if (answer && *answer != 0 && !audio_capture_permission()) show_guide(3);
      break;
    }
    case 3:
      if (!(services_.screen_granted && services_.screen_granted())) show_guide(4);
      break;
    default: break;
  }
  next_check_ = {};
}

std::optional<std::string> MacosHost::handle(const host::HostRequest& request) {
  std::optional<std::string> answer;
  switch (request.kind) {
    case host::PERMISSION:
      answer = permission_request(request);
      if (answer) return answer;
      break;
    case host::SYSTEM_AUDIO:
      stamp(2);
      // Without a prompt of the system (none on Linux), the guide shows the way.
      if (!audio_capture_permission()) show_guide(3);
      break;
    case host::LAUNCH_AT_LOGIN:
      answer = request_login_item(request.value == 0 ? 0 : 1);
      if (answer) return answer;
      break;
    case host::LOGIN_ITEMS: (void)request_login_item(4); break;
    case host::MEETINGS:
      if (auto answered = meetings_request(request)) return answered;
      break;
    case host::CALENDAR: calendar_request(request); break;
    case host::RESTART:
      if (auto recorded = services_.record_relaunch ? services_.record_relaunch(now_ms()) : base::Result<void>{};
          !recorded) {
        BASE_WARN(kTarget, "could not record the onboarding relaunch", {"error", recorded.error().alternate()});
      }
      if (auto failed = restart()) return failed;
      break;
    case host::HUD_PREVIEW:
    case host::HUD_TUNING:
    case host::HUD_RESET:
      if (auto refused = hud_request(request)) return refused;
      break;
    case host::HUD_SAVE: {
      auto path = services_.tuning_path ? services_.tuning_path() : base::Result<fs::path>(std::unexpected(base::Report("no data folder")));
      if (!path) return path.error().alternate();
      if (auto written = base::durable::write_atomic(*path, request.text); !written) return written.error().message();
      break;
    }
    case host::FOLDER_REQUEST:
      if (request.sub_kind == host::FOLDER_REVEAL_CAPTURES && services_.captures_folder) {
        const auto folder = services_.captures_folder();
        captures_folder_error_ = make_folder(folder);
        captures_folder_changed_ = true;
        if (!captures_folder_error_ && services_.reveal) services_.reveal(folder);
      } else if (request.sub_kind == host::FOLDER_CHOOSE_CAPTURES && services_.captures_folder) {
        open_chooser(1, translated("Annotations folder"), services_.captures_folder());
      } else if (request.sub_kind == host::FOLDER_SET_TRANSCRIPTS) {
        set_transcripts_folder(request.text);
      } else if (request.sub_kind == host::FOLDER_REVEAL_TRANSCRIPTS || request.sub_kind == host::FOLDER_CHOOSE_TRANSCRIPTS) {
        // The meetings settings' folder row: reveal the transcripts folder, or choose another.
        host::HostRequest meetings(host::MEETINGS, request.sub_kind == host::FOLDER_REVEAL_TRANSCRIPTS ? host::meetings::CREATE_TRANSCRIPTS_FOLDER
                                                                          : host::meetings::CHOOSE_TRANSCRIPTS_FOLDER);
        if (auto answered = meetings_request(meetings)) return answered;
      }
      break;
    default: break;
  }
  next_check_ = {};
  return std::nullopt;
}

// ---- Launch at login.

std::optional<std::string> MacosHost::request_login_item(std::uint8_t kind) {
  if (!login_.requests) return translated("Launch at login is unavailable");
  if (login_.in_flight != 255) {
    if (kind != 2) login_.next_wanted = kind;
    return std::nullopt;
  }
  if (auto sent = login_.requests->try_send(static_cast<login::LoginItemRequest>(kind)); !sent) {
    const std::string reason = sent.error().is_full() ? "the channel is full" : "the worker is gone";
    BASE_WARN(kTarget, "could not ask for the login item", {"error", reason});
    return desktop::i18n::translate_with("Could not contact Launch at Login worker: {}", reason);
  }
  login_.in_flight = kind;
  return std::nullopt;
}

void MacosHost::drop_login(std::string text) {
  login_.requests.reset();
  login_.answers.reset();
  login_.in_flight = 255;
  login_.next_wanted = 255;
  login_.error = std::move(text);
  login_.stopped = true;
}

bool MacosHost::login_answers(host::HostRecord& record) {
  if (login_.stopped) {
    login_.stopped = false;
    record.launch_at_login_wanted = 2;
    record.launch_at_login_error = login_.error;
    record.launch_at_login_busy = false;
    return true;
  }
  if (!login_.answers) return false;
  auto answer = login_.answers->try_recv();
  if (!answer) {
    if (answer.error() != base::TryRecvError::disconnected) return false;
    drop_login(translated("Launch at Login worker stopped unexpectedly"));
    return login_answers(record);
  }
  const auto next = std::exchange(login_.next_wanted, std::uint8_t{255});
  login_.in_flight = 255;
  if (next != 255) {
    if (auto failed = request_login_item(next)) {
      drop_login(std::move(*failed));
      (void)login_answers(record);
    }
  }
  if (answer->status) record.launch_at_login = static_cast<std::uint8_t>(*answer->status);
  if (login_.in_flight == 255 || record.launch_at_login_wanted == 2) {
    record.launch_at_login_wanted = 2;
    record.launch_at_login_error = answer->error;
  }
  record.launch_at_login_busy = login_.in_flight != 255;
  return true;
}

// ---- Folders and the meetings window.

std::optional<std::string> MacosHost::make_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return base::Report("could not create " + folder.string()).caused_by(error.message()).alternate();
  return std::nullopt;
}

void MacosHost::open_chooser(std::uint8_t which, std::string title, fs::path start) {
  if (choosers_[which] || !services_.run_chooser) return;
  auto [answer, outcome] = base::channel<kivra::file_dialog::Answer>(1);
  kivra::file_dialog::DialogRequest request;
  request.kind = kivra::file_dialog::DialogKind::Folder;
  request.title = std::move(title);
  request.directory = std::move(start);
  auto started = base::try_spawn("tavrin-folder-chooser", [run = services_.run_chooser, request = std::move(request),
                                                           answer = std::move(answer), wake = wake_]() mutable {
    (void)answer.send(run(request));
    if (wake && *wake) (*wake)();
  });
  if (!started) {
    (which == 0 ? transcripts_folder_error_ : captures_folder_error_) = started.error().alternate();
    captures_folder_changed_ = true;
    return;
  }
  started->detach();
  choosers_[which] = std::move(outcome);
}

void MacosHost::set_transcripts_folder(const std::string& typed) {
  const auto folder = kivra_ui::typed_path(typed);
  if (!folder) {
    transcripts_folder_error_ = translated("Type the folder's whole path, starting with / or ~/.");
  } else if (auto made = make_folder(*folder)) {
    transcripts_folder_error_ = std::move(made);
  } else if (auto saved = services_.save_folder ? services_.save_folder(0, *folder) : base::Result<void>{}; !saved) {
    transcripts_folder_error_ = saved.error().alternate();
  } else {
    transcripts_folder_error_.reset();
  }
  captures_folder_changed_ = true;
}

void MacosHost::reveal_transcripts_folder(const fs::path& folder) {
  if (!services_.open_file) {
    if (services_.reveal) services_.reveal(folder / "");
    return;
  }
  // The opener is waited for on a thread of its own, and its failure is said under the row: a
  // desktop without a file manager otherwise shows nothing at all.
  auto [said, outcome] = base::channel<std::string>(1);
  auto started = base::try_spawn("meeting-reveal", [open = services_.open_file, folder, said = std::move(said), wake = wake_]() mutable {
    auto opened = open(folder);
    if (!opened) BASE_WARN(kTarget, "could not reveal the transcripts folder", {"error", opened.error().alternate()});
    (void)said.send(opened ? std::string() : desktop::i18n::translate_with("No file manager opened the folder. It is {}", folder.string()));
    if (wake && *wake) (*wake)();
  });
  if (!started) return;
  started->detach();
  transcripts_reveal_ = std::move(outcome);
}

bool MacosHost::chooser_results(host::HostRecord& record) {
  bool changed = false;
  if (transcripts_reveal_) {
    auto said = transcripts_reveal_->try_recv();
    if (said || said.error() != base::TryRecvError::empty) {
      transcripts_reveal_.reset();
      if (said && !said->empty()) transcripts_folder_error_ = std::move(*said);
    }
  }
  for (std::uint8_t which = 0; which < choosers_.size(); ++which) {
    auto& chooser = choosers_[which];
    if (!chooser) continue;
    auto outcome = chooser->try_recv();
    if (!outcome && outcome.error() == base::TryRecvError::empty) continue;
    chooser.reset();
    auto& error = which == 0 ? transcripts_folder_error_ : captures_folder_error_;
    if (!outcome) continue;  // the chooser's thread ended without an answer
    if (!*outcome) {
      // Without a portal or zenity the folder is typed instead, in the field the row then shows.
      error = kivra_ui::no_chooser(outcome->error().message)
                  ? translated("This desktop has no folder chooser. Type the folder's path below and press Return.")
                  : outcome->error().message;
    } else if (!outcome->value()) {
      continue;  // cancelled
    } else if (auto saved = services_.save_folder ? services_.save_folder(which, *outcome->value())
                                                   : base::Result<void>{};
               !saved) {
      error = saved.error().alternate();
    } else {
      error.reset();
    }
    changed = true;
  }
  if (record.transcripts_folder_error != transcripts_folder_error_) {
    record.transcripts_folder_error = transcripts_folder_error_;
    changed = true;
  }
  if (changed) captures_folder_changed_ = true;
  return changed;
}

std::optional<std::string> MacosHost::add_speaker(std::string name, const fs::path& recording) {
  auto claimed = kivra_ui::speakers::claim_add_slot(std::move(name));
  if (!claimed) return claimed.error().message();
  auto job = std::move(*claimed);
  job->recording = recording;
  if (wake_) job->set_wake([wake = wake_] { if (*wake) (*wake)(); });
  auto started = base::try_spawn("add-speaker", [job, recording, name = job->name] {
    kivra_ui::meetings::add_speaker_from_recording(recording, name, job);
  });
  if (!started) {
    kivra_ui::speakers::release_add_slot(job);
    (void)kivra_ui::speakers::take_finished_add();
    return started.error().alternate();
  }
  started->detach();
  return std::nullopt;
}

std::optional<std::string> MacosHost::meetings_request(const host::HostRequest& request) {
  namespace m = host::meetings;
  namespace w = meeting::watcher;
  const auto command = [&](meeting::MeetingCommand sent) -> std::optional<std::string> {
    auto shell = services_.shell ? services_.shell() : std::nullopt;
    if (!shell || !shell->meetings) return runtime_not_running();
    if (auto done = shell->meetings->try_send(std::move(sent)); !done) {
      return std::string("the meeting recorder did not take the request");
    }
    return std::nullopt;
  };
  switch (request.sub_kind) {
    case m::START: return command(w::RecordRequest{});
    case m::START_IN_PERSON: return command(w::RecordInPersonRequest{});
    case m::STOP: return command(w::StopRequest{});
    case m::SUMMARIZE: return command(w::WriteNotesRequest{request.text});
    case m::TRANSCRIBE_AGAIN: return command(w::TranscribeAgainRequest{request.text});
    case m::OPEN_FILE: {
      const fs::path path(request.text);
      if (request.value == 1) {
        if (services_.reveal) services_.reveal(path);
      } else if (services_.open_file) {
        if (auto opened = services_.open_file(path); !opened) {
          BASE_WARN(kTarget, "could not open path", {"error", opened.error().alternate()}, {"path", request.text});
        }
      }
      return std::nullopt;
    }
    case m::CREATE_TRANSCRIPTS_FOLDER:
      if (services_.transcripts_folder) {
        const auto folder = services_.transcripts_folder();
        transcripts_folder_error_ = make_folder(folder);
        if (!transcripts_folder_error_) reveal_transcripts_folder(folder);
      }
      return std::nullopt;
    case m::CHOOSE_TRANSCRIPTS_FOLDER:
      if (services_.transcripts_folder) open_chooser(0, translated("Transcript folder"), services_.transcripts_folder());
      return std::nullopt;
    // The speaker library waits on the keyring and the cloud service: its work runs on threads
    // of its own, which report to the window through the outcome queue and the add-speaker slot.
    case m::SAVE_SPEAKER: {
      const auto source = request.value == 1 ? meeting::MeetingSource::microphone : meeting::MeetingSource::system;
      kivra_ui::speakers::start_job(
          [meeting = request.text, source, label = request.detail] { kivra_ui::speakers::remember_job(meeting, source, label); }, wake_);
      return std::nullopt;
    }
    case m::CHANGE_SPEAKER:
      kivra_ui::speakers::start_job([id = request.text, name = request.detail] { kivra_ui::speakers::rename_job(id, name); }, wake_);
      return std::nullopt;
    case m::FORGET_SPEAKER:
      kivra_ui::speakers::start_job(
          [id = request.text, name = request.detail] { kivra_ui::speakers::delete_job({id}, kivra_ui::speakers::Library::real(), name); },
          wake_);
      return std::nullopt;
    case m::START_NEW_SPEAKERS:
      kivra_ui::speakers::start_job([] { kivra_ui::speakers::start_new_job(); }, wake_);
      return std::nullopt;
    case m::ADD_SPEAKER: return add_speaker(request.text, fs::path(request.detail));
    case m::CANCEL_ADD_SPEAKER: kivra_ui::speakers::cancel_add_job(); return std::nullopt;
    case m::STOP_PLAYBACK:
      playback_started_ = false;
      return kivra_ui::meetings_host::store_request(request.sub_kind, request.text, request.detail, request.number, request.value).refusal;
    default:
      // Deleting, renaming, reverting and playing go to the store; cancelling an add with no
      // job, and an undo with nothing to undo, do nothing.
      return kivra_ui::meetings_host::store_request(request.sub_kind, request.text, request.detail, request.number, request.value).refusal;
  }
}

// ---- Sync.

std::vector<std::uint8_t> MacosHost::stale_lists(std::uint32_t setup_bytes, bool system_audio, bool screen) {
  std::vector<std::uint8_t> stale;
  if (!services_.privacy.entries_go_stale) return stale;
  const bool asked = std::any_of(timers_.begin(), timers_.end(), [](const auto& t) { return t.requested_at.has_value(); });
  const std::uint8_t bits = asked && services_.privacy.settings_state ? services_.privacy.settings_state() : 0;
  const bool open = (bits & 1) != 0;
  const bool front = (bits & 2) != 0;
  const bool active = (bits & 4) != 0;
  const auto at = now();
  const auto whole_seconds = [&](std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::seconds>(at - since).count();
  };
  for (std::uint8_t list = 1; list <= 3; ++list) {
    if (reset_running_[list]) continue;
    auto& timer = timers_[list];
    const bool works = list == 1 ? ((setup_bytes >> 16) & 0xFF) == 0 : list == 2 ? system_audio : screen;
    if (works) {
      timer = PermissionTimer{};
      continue;
    }
    if (!timer.requested_at) continue;
    if (!timer.stale) {
      if (open && (front || !active)) {
        // The user is in the privacy settings.
        timer.seen = true;
        timer.seen_at.reset();
      } else if (timer.seen) {
        if (!timer.seen_at) timer.seen_at = at;
        timer.stale = whole_seconds(*timer.seen_at) > 1;
      } else {
        timer.stale = active && whole_seconds(*timer.requested_at) > 5;
      }
    }
    if (timer.stale) stale.push_back(list);
  }
  return stale;
}

bool MacosHost::periodic(host::HostRecord& record) {
  const auto before = record;
  const bool screen = services_.screen_granted && services_.screen_granted();
  record.screen_recording_granted = screen;
  record.screen_recording_denied = !screen;
  record.screen_granted = std::pair(screen, screen);
  record.accessibility_name_localized = std::string_view(tavrin_permission_list_name(1)) != "Accessibility";
  if (services_.setup_bytes) record.setup_bytes = services_.setup_bytes();
  const auto microphone = (record.setup_bytes >> 8) & 3U;
  const auto posting = (record.setup_bytes >> 16) & 3U;
  record.permission_report = true;
  record.permission_state = microphone != 0 ? 1 : posting != 0 ? 2 : 0;
  // Without a system-audio framework (Linux) nothing stands in the way of system audio.
  const auto preflight = services_.privacy.audio_preflight ? services_.privacy.audio_preflight() : std::nullopt;
  record.system_audio_granted = !preflight || *preflight == 0;
  // A list that works now is no longer asked for.
  kivra_ui::onboarding::retain_missing_permissions(record.requested_lists, microphone != 0, posting != 0,
                                                   record.system_audio_granted, [screen] { return screen; });
  if (auto stale = stale_lists(record.setup_bytes, record.system_audio_granted, screen); stale != record.pending_lists) {
    record.pending_lists = std::move(stale);
  }
  record.launch_at_login_busy = login_.in_flight != 255;
  if (services_.event_log_path) {
    const auto path = services_.event_log_path();
    record.event_log_path = path ? std::optional(path->string()) : std::nullopt;
  }
  if (services_.input_sources && kivra::platform::on_main_thread()) {
    if (auto sources = services_.input_sources(); sources != record.input_sources) record.input_sources = std::move(sources);
  }
  return !(record.screen_recording_denied == before.screen_recording_denied &&
           record.accessibility_name_localized == before.accessibility_name_localized &&
           record.input_sources == before.input_sources && record.event_log_path == before.event_log_path &&record.setup_bytes == before.setup_bytes && record.permission_state == before.permission_state &&
           record.permission_report == before.permission_report &&
           record.system_audio_granted == before.system_audio_granted && record.screen_granted == before.screen_granted &&
           record.pending_lists == before.pending_lists && record.requested_lists == before.requested_lists &&
           record.launch_at_login_busy == before.launch_at_login_busy);
}

bool MacosHost::sync(host::HostRecord& record) {
  bool changed = login_answers(record);
  changed = chooser_results(record) || changed;
  while (reset_completions_) {
    auto done = reset_completions_->try_recv();
    if (!done) break;
    reset_completed(*done);
  }
  if (captures_folder_changed_ || !record.captures_folder_read) {
    captures_folder_changed_ = false;
    changed = changed || record.captures_folder_error != captures_folder_error_ || !record.captures_folder_read;
    record.captures_folder_error = captures_folder_error_;
    record.captures_folder_read = true;
  }
  if (const auto at = now(); at >= next_check_) {
    next_check_ = at + 1s;
    changed = periodic(record) || changed;
    changed = calendar_sync(record) || changed;
  }
  return changed;
}

std::vector<desktop::onboarding::PracticeInput> MacosHost::poll_onboarding(bool active) {
  // The event log's path comes through the shell handle; until it is published the reader waits.
  const auto log = services_.event_log_path ? services_.event_log_path() : std::nullopt;
  // The listener's tap failure comes the same way; the cell outlives the handle's copies.
  if (!practice_.event_tap && services_.shell) {
    if (const auto shell = services_.shell()) practice_.event_tap = shell->event_tap;
  }
  return kivra_ui::practice::inputs(practice_, active, log);
}

// ---- Attaching.

void attach_window_hosts(const kivra::app::AppHandle& app) {
  app.update([app](kivra::states::States& states, kivra::el::tx::Tx&) {
    auto& state = states.get<kivra_ui::DesktopWindowState>();
    auto wake_callback = std::make_shared<const std::function<void()>>([app] { app.wake(); });
    // A window whose hosts are attached (or a preview) only takes the new wake callback.
    if (state.origin != kivra_ui::DesktopWindowState::Origin::app || state.desktop_link.is_attached()) {
      state.attach(nullptr, nullptr, std::move(wake_callback));
      return false;
    }
    state.refresh_dock_icon = [app] {
      refresh_dock_icon(DockRule{nullptr, [] { return status_item::is_installed(); },
                                 [app](bool shown) { show_in_taskbar(app, shown); }});
    };
    auto window_host = std::make_shared<MacosHost>(wake_callback, system_host_services(app));
    // The window polls its hosts again whenever the shell wakes its subscribers (a change of the
    // runtime's status among them).
    auto subscribed = ShellHandle::subscribe(wake_callback);
    std::optional<ShellHandle> shell;
    if (subscribed) shell = std::move(subscribed->first);
    auto main_host = std::make_shared<ShellMainHost>(wake_callback, std::move(shell));
    kivra_ui::scenes::set_live_desktop_host(main_host);
    state.attach(std::move(window_host), std::move(main_host), std::move(wake_callback));
    BASE_INFO(kTarget, "the main window's hosts attached");
    return true;
  });
}

}  // namespace tavrin::desktop_shell::window
