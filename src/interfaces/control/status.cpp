#include "control/status.hpp"

#include <unistd.h>

#include "app_settings/apply.hpp"
#include "control/settings/reports.hpp"
#include "desktop/capabilities.hpp"
#include "desktop/runtime_handle.hpp"
#include "procwatch/procwatch.hpp"

namespace tavrin::control {

namespace {

constexpr std::string_view kMicrophoneStates[] = {PERMISSION_READY, PERMISSION_NEEDS_REQUEST,
                                                  PERMISSION_NEEDS_SETTINGS, PERMISSION_NEEDS_RESTART};
constexpr std::string_view kAccessibilityStates[] = {PERMISSION_READY, PERMISSION_NEEDS_REQUEST,
                                                     PERMISSION_NEEDS_SETTINGS};

CaptureReport capture_of(const std::expected<ListenerStatus, ControlFailure>& answer) {
  CaptureReport report;
  if (!answer) {
    report.state = CaptureState::unknown;
    return report;
  }
  report.pending_jobs = answer->pending_jobs;
  if (answer->recording) {
    report.state = CaptureState::recording;
    report.recording = answer->recording;
  } else {
    report.state = answer->pending_jobs > 0 ? CaptureState::transcribing : CaptureState::idle;
  }
  return report;
}

}  // namespace

std::string_view update_text(UpdateState state) {
  switch (state) {
    case UpdateState::unavailable: return "unavailable";
    case UpdateState::checking: return "checking";
    case UpdateState::current: return "current";
    case UpdateState::available: return "available";
  }
  return "unavailable";
}

PermissionReport permissions_of(std::uint32_t setup_state) {
  const std::uint32_t microphone = (setup_state >> 8) & 3;
  const std::uint32_t accessibility = (setup_state >> 16) & 3;
  const bool model = (setup_state & 0xFF) != 0;
  // Values past the end of the word lists do not occur; they read as needing the settings.
  const auto microphone_text = microphone < 4 ? kMicrophoneStates[microphone] : PERMISSION_NEEDS_SETTINGS;
  const auto accessibility_text = accessibility < 3 ? kAccessibilityStates[accessibility] : PERMISSION_NEEDS_SETTINGS;
  return permission_report(std::string(microphone_text), std::string(accessibility_text), model);
}

DesktopReport desktop_report(const platform::desktop_session::Probe& probe) {
  DesktopReport report;
  report.session = std::string(platform::desktop_session::kind_name(probe.session.kind));
  report.family = std::string(platform::desktop_session::family_name(probe.session.family));
  for (const auto& capability : desktop::capabilities_now(probe)) {
    report.capabilities.emplace(std::string(desktop::capability_word(capability.name)),
                                CapabilityReport{std::string(desktop::state_word(capability.state)), capability.reason});
  }
  return report;
}

std::expected<StatusReport, ControlFailure> build_status(const StatusSources& sources, const MeetingReport& meeting) {
  const std::optional<RuntimeState> runtime = sources.runtime ? sources.runtime() : std::nullopt;
  if (!runtime) return std::unexpected(ControlFailure{"Tavrin is still starting; try again", "not-ready"});

  std::expected<ListenerStatus, ControlFailure> answer =
      runtime->listener_stop_reason
          ? std::expected<ListenerStatus, ControlFailure>(
                std::unexpected(ControlFailure{*runtime->listener_stop_reason, "listener-stopped"}))
          : sources.ask_listener();

  StatusReport report;
  report.app_version = std::string(APP_VERSION);
  report.pid = static_cast<std::uint32_t>(::getpid());
  if (auto footprint = procwatch::own_footprint()) report.memory_footprint_bytes = *footprint;
  report.listener.running = runtime->listener_running;
  report.listener.status = answer && answer->no_microphone ? "No microphone" : runtime->listener_status;
  report.capture = capture_of(answer);
  report.meeting = meeting;
  report.model = ModelReport{"tavrin", "Tavrin", app_settings::transcription_language().language, runtime->signed_in,
                             runtime->model_error};
  report.speech_detector =
      runtime->speech_detector_error ? "unavailable (" + *runtime->speech_detector_error + ")" : "ready";
  report.features.meetings = app_settings::meetings_enabled();
  report.features.release_microphone_while_idle = runtime->release_microphone_while_idle;
  report.features.history_retention = std::string(base::json::word_of(runtime->history_retention));
  report.permissions = permissions_of(sources.setup_state ? sources.setup_state() : 0);
  report.window.open = sources.window_open && sources.window_open();
  if (report.window.open && sources.window_pane) report.window.pane = sources.window_pane(std::chrono::milliseconds(100));
  report.update = std::string(update_text(runtime->update));
  const auto snapshot = app_settings::settings_snapshot();
  report.labs = settings::switched_on_labs(snapshot ? *snapshot->settings : app_settings::AppSettings{},
                                           sources.offering);
  report.capabilities = settings::capabilities();
  if (sources.desktop) report.desktop = sources.desktop();
  return report;
}

}  // namespace tavrin::control
