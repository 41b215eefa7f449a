#pragma once
// The small fixed records of control replies: the seven reports of the status answer and the two
// screen-capture records. Readers take the object or an array of the values in key order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace tavrin::control {

// The permission vocabulary ("needs-restart" is not used by the status answer).
inline constexpr std::string_view PERMISSION_READY = "ready";
inline constexpr std::string_view PERMISSION_NEEDS_REQUEST = "needs-request";
inline constexpr std::string_view PERMISSION_NEEDS_SETTINGS = "needs-settings";
inline constexpr std::string_view PERMISSION_NEEDS_RESTART = "needs-restart";

struct ModelReport {
  std::string id;
  std::string name;
  std::string language;  // "auto" or a language code
  bool installed = false;
  std::optional<std::string> error;  // the last model-preparation error
  friend bool operator==(const ModelReport&, const ModelReport&) = default;
};

struct FeatureReport {
  bool meetings = false;
  bool release_microphone_while_idle = false;
  std::string history_retention;
  friend bool operator==(const FeatureReport&, const FeatureReport&) = default;
};

struct PermissionReport {
  bool ready = false;
  std::string microphone;
  std::string accessibility;
  bool transcription_model = false;
  friend bool operator==(const PermissionReport&, const PermissionReport&) = default;
};
// A report whose "ready" follows from the other three, as the status answer fills it.
PermissionReport permission_report(std::string microphone, std::string accessibility, bool transcription_model);

struct WindowReport {
  bool open = false;
  std::optional<std::string> pane;
  friend bool operator==(const WindowReport&, const WindowReport&) = default;
};

// One desktop facility in the session the app runs in: its state ("works", "needs-consent" or
// "unavailable") and why, in the user's words.
struct CapabilityReport {
  std::string state;
  std::string reason;
  friend bool operator==(const CapabilityReport&, const CapabilityReport&) = default;
};

// The desktop session ("x11", "wayland" or "none"), its compositor family ("gnome", "kde",
// "wlroots" or "other") and each facility by name ("shortcuts", "paste", "clipboard", "capture",
// "overlays").
struct DesktopReport {
  std::string session;
  std::string family;
  std::map<std::string, CapabilityReport> capabilities;
  friend bool operator==(const DesktopReport&, const DesktopReport&) = default;
};

struct GrantedShortcutReport {
  std::string name;
  std::optional<std::string> trigger;
  friend bool operator==(const GrantedShortcutReport&, const GrantedShortcutReport&) = default;
};

struct ListenerReport {
  bool running = false;
  std::string status;
  std::vector<GrantedShortcutReport> shortcuts;  // written only when not empty
  friend bool operator==(const ListenerReport&, const ListenerReport&) = default;
};

enum class CaptureState : std::uint8_t { idle, recording, transcribing, unknown };
constexpr auto json_words(base::json::For<CaptureState>) {
  return base::json::words<CaptureState>("CaptureState", "idle", "recording", "transcribing", "unknown");
}

// What the listener records. Read by its exact word: any other makes the whole reply invalid.
enum class RecordingKind : std::uint8_t { dictation, service };
constexpr auto json_words(base::json::For<RecordingKind>) {
  return base::json::words<RecordingKind>("RecordingKind", "dictation", "service");
}

struct CaptureReport {
  CaptureState state = CaptureState::idle;
  std::optional<RecordingKind> recording;  // none: nothing records
  std::uint64_t pending_jobs = 0;
  friend bool operator==(const CaptureReport&, const CaptureReport&) = default;
};

struct MeetingReport {
  std::string state = "idle";  // "idle", "starting", "recording" or "transcribing"
  std::optional<std::string> title;
  std::optional<std::uint64_t> elapsed_seconds;
  friend bool operator==(const MeetingReport&, const MeetingReport&) = default;
};

struct MarvexCaptureOutcome {
  std::string bundle;  // a path
  std::string stage;
  std::optional<std::uint64_t> words;
  std::optional<std::uint64_t> gaps;
  std::optional<std::string> missing_transcript;
  friend bool operator==(const MarvexCaptureOutcome&, const MarvexCaptureOutcome&) = default;
};

struct MarvexCaptureSummary {
  std::string id;
  std::string bundle;  // a path
  std::uint64_t created_at_ms = 0;
  std::uint64_t duration_ms = 0;
  std::string mode;
  std::optional<std::string> app;
  std::uint64_t words = 0;
  std::optional<std::string> interrupted;  // why the capture was rebuilt after the app died
  friend bool operator==(const MarvexCaptureSummary&, const MarvexCaptureSummary&) = default;
};

// --- Paths ---------------------------------------------------------------------------------
// A path travels as its text (kept here as the bytes of the path); one that is not UTF-8 cannot
// be written ("path contains invalid UTF-8 characters") rather than being sent as another path.
namespace path_json {
base::json::Result<base::json::Value> write(const std::string& path);
base::json::Result<base::json::Value> write_optional(const std::optional<std::string>& path);
base::json::Result<base::json::Value> write_list(const std::vector<std::string>& paths);
}  // namespace path_json

// --- JSON declarations ---------------------------------------------------------------------

const base::json::Record<ModelReport>& json_record(base::json::For<ModelReport>);
const base::json::Record<FeatureReport>& json_record(base::json::For<FeatureReport>);
const base::json::Record<PermissionReport>& json_record(base::json::For<PermissionReport>);
const base::json::Record<WindowReport>& json_record(base::json::For<WindowReport>);
const base::json::Record<CapabilityReport>& json_record(base::json::For<CapabilityReport>);
const base::json::Record<DesktopReport>& json_record(base::json::For<DesktopReport>);
const base::json::Record<GrantedShortcutReport>& json_record(base::json::For<GrantedShortcutReport>);
const base::json::Record<ListenerReport>& json_record(base::json::For<ListenerReport>);
const base::json::Record<CaptureReport>& json_record(base::json::For<CaptureReport>);
const base::json::Record<MeetingReport>& json_record(base::json::For<MeetingReport>);
const base::json::Record<MarvexCaptureOutcome>& json_record(base::json::For<MarvexCaptureOutcome>);
const base::json::Record<MarvexCaptureSummary>& json_record(base::json::For<MarvexCaptureSummary>);

}  // namespace tavrin::control
