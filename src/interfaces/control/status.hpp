#pragma once
// The answer to the "status" control command: how the running app is, filled from its shared
// state, the listener's answer, the setup state and the main window each time it is asked.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app_settings/value_sets.hpp"
#include "control/failure.hpp"
#include "control/response.hpp"
#include "platform/desktop_session.hpp"
#include "desktop/version.hpp"
#include "labs/labs.hpp"

namespace tavrin::control {

inline constexpr std::string_view APP_VERSION = desktop::APP_VERSION;

// What the listener answers about itself.
struct ListenerStatus {
  std::uint64_t pending_jobs = 0;  // recorded but not yet transcribed
  std::optional<RecordingKind> recording;
  bool no_microphone = false;
};

// The updater's state as the status names it.
enum class UpdateState : std::uint8_t { unavailable, checking, current, available };

// The shared state of the running app, as far as the status reads it.
struct RuntimeState {
  std::optional<std::string> listener_stop_reason;  // set when the listener stopped for good
  bool listener_running = false;
  std::string listener_status;
  std::optional<std::string> model_error;  // of the last model preparation
  std::string transcription_language;     // the language in effect, "auto" or a code
  bool preparing_model = false;
  std::optional<std::string> speech_detector_error;  // why the speech detector could not load
  bool signed_in = false;
  bool release_microphone_while_idle = false;
  app_settings::HistoryRetention history_retention = app_settings::kDefaultHistoryRetention;
  UpdateState update = UpdateState::unavailable;
};

// The ways to the parts of the running app the status asks.
struct StatusSources {
  // None while the app is still starting.
  std::function<std::optional<RuntimeState>()> runtime;
  std::function<std::expected<ListenerStatus, ControlFailure>()> ask_listener;
  // Low byte: the transcription model is ready; bits 8-9 the microphone authorisation (0
  // granted, 1 not yet asked, 2 denied); bits 16-17 the event-posting and accessibility state.
  std::function<std::uint32_t()> setup_state;
  std::function<bool()> window_open;
  // The name of the pane the main window shows, waiting at most the given time: the status waits
  // 100 ms, so that a main thread busy with a frame does not hold it (the running app then
  // answers the pane the window named last).
  std::function<std::optional<std::string>(std::chrono::milliseconds)> window_pane;
  labs::Offering offering;
  // The desktop session as the app probed it at start-up; none leaves the report out.
  std::function<std::optional<DesktopReport>()> desktop;
};

// "not-ready" with "Tavrin is still starting; try again" before the shared state exists.
std::expected<StatusReport, ControlFailure> build_status(const StatusSources& sources, const MeetingReport& meeting);

// The permission report a setup-state word gives.
PermissionReport permissions_of(std::uint32_t setup_state);

std::string_view update_text(UpdateState state);

// The desktop report of a probe: its session, its family and each capability's state and reason.
DesktopReport desktop_report(const platform::desktop_session::Probe& probe);

}  // namespace tavrin::control
