#pragma once
// Control replies: exactly one per control request, the body of the local API's 200 answer. A
// versioned object whose "status" names one of ten payloads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_settings/replacements.hpp"
#include "base/json.hpp"
#include "control/envelope.hpp"
#include "control/reports.hpp"
#include "control/setting_value.hpp"

namespace tavrin::control {

struct StatusReport {
  std::string app_version;
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> memory_footprint_bytes;
  ListenerReport listener;
  CaptureReport capture;
  MeetingReport meeting;
  ModelReport model;
  std::string speech_detector;
  FeatureReport features;
  PermissionReport permissions;
  WindowReport window;
  std::string update;
  std::vector<std::string> labs;
  std::map<std::string, bool> capabilities;  // written in ascending byte order of the keys
  // The desktop session and what each facility does in it; none from an app that does not say.
  std::optional<DesktopReport> desktop;
  friend bool operator==(const StatusReport&, const StatusReport&) = default;
};

// A vocabulary term with its sounds-like spellings; read from a bare string too.
struct VocabularyEntry {
  std::string term;
  std::vector<std::string> sounds_like;
  friend bool operator==(const VocabularyEntry&, const VocabularyEntry&) = default;
};

enum class MarvexCaptureState : std::uint8_t { idle, recording };
constexpr auto json_words(base::json::For<MarvexCaptureState>) {
  return base::json::words<MarvexCaptureState>("MarvexCaptureState", "idle", "recording");
}

struct MarvexCaptureStatus {
  bool changed = false;
  MarvexCaptureState state = MarvexCaptureState::idle;
  std::optional<std::string> bundle;
  std::optional<std::uint64_t> elapsed_ms;
  std::vector<std::string> finishing;
  std::optional<MarvexCaptureOutcome> last;
  friend bool operator==(const MarvexCaptureStatus&, const MarvexCaptureStatus&) = default;
};

// A capture in full: the summary's seven keys directly in the object, then the rest.
struct MarvexCaptureDetail {
  MarvexCaptureSummary summary;
  std::optional<std::string> window_title;
  std::string transcript;
  std::optional<std::string> note;
  std::optional<std::string> missing_transcript;
  std::uint64_t marks = 0;
  std::uint64_t keyframes = 0;
  std::optional<std::string> video;
  std::optional<std::string> audio;
  std::optional<std::string> contact_sheet;
  friend bool operator==(const MarvexCaptureDetail&, const MarvexCaptureDetail&) = default;
};

namespace payload {
struct Done {
  std::string message;
  bool changed = false;
  friend bool operator==(const Done&, const Done&) = default;
};
struct Settings {
  std::vector<SettingValue> settings;
  friend bool operator==(const Settings&, const Settings&) = default;
};
struct Vocabulary {
  std::vector<VocabularyEntry> entries;
  friend bool operator==(const Vocabulary&, const Vocabulary&) = default;
};
struct Replacements {
  std::vector<app_settings::TextReplacement> replacements;
  friend bool operator==(const Replacements&, const Replacements&) = default;
};
struct MarvexCaptures {
  std::vector<MarvexCaptureSummary> captures;
  friend bool operator==(const MarvexCaptures&, const MarvexCaptures&) = default;
};
struct Transcript {
  std::string text;
  friend bool operator==(const Transcript&, const Transcript&) = default;
};
struct Error {
  std::string code;  // kebab-case, for programs
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace payload

// The ten payloads; their order is part of the format (a reader takes the index for the name).
struct ControlPayload
    : std::variant<payload::Done, StatusReport, payload::Settings, payload::Vocabulary, payload::Replacements,
                   MarvexCaptureStatus, payload::MarvexCaptures, MarvexCaptureDetail, payload::Transcript,
                   payload::Error> {
  using variant::variant;
  // Out of line (response.cpp), as a command's are.
  ControlPayload();
  ControlPayload(const ControlPayload&);
  ControlPayload(ControlPayload&&) noexcept;
  ControlPayload& operator=(const ControlPayload&);
  ControlPayload& operator=(ControlPayload&&) noexcept;
  ~ControlPayload();
};

struct ControlResponse {
  std::uint32_t version = CONTROL_VERSION;
  ControlPayload payload;
  friend bool operator==(const ControlResponse& a, const ControlResponse& b) {
    return a.version == b.version &&
           static_cast<const ControlPayload::variant&>(a.payload) == static_cast<const ControlPayload::variant&>(b.payload);
  }
};

// The reply of a failed command, from either side.
ControlResponse error_reply(std::string code, std::string message);
// "this tavrin speaks control version {}, but the running Tavrin speaks {}; ..." with "version-mismatch".
ControlResponse version_mismatch_reply(std::uint64_t request_version);
// The command line's exit status for a reply: 4 "no-speech", 3 "not-running", 1 any other error, else 0.
int exit_status(const ControlResponse& response);

// Compact JSON for the local API, or the pretty layout of the command line's JSON output. Fails
// only on a path that is not UTF-8.
base::json::Result<std::string> to_json(const ControlResponse& response,
                                        base::json::Style style = base::json::Style::compact);
base::json::Result<ControlResponse> read_response(std::string_view body);

// --- JSON declarations ---------------------------------------------------------------------

base::json::Result<VocabularyEntry> json_read(base::json::For<VocabularyEntry>, const base::json::Node& node);
base::json::Result<base::json::Value> json_write(base::json::For<VocabularyEntry>, const VocabularyEntry& entry);

base::json::Result<MarvexCaptureState> json_read(base::json::For<MarvexCaptureState>, const base::json::Node& node);

const base::json::Record<MarvexCaptureDetail>& json_record(base::json::For<MarvexCaptureDetail>);

const base::json::Record<StatusReport>& json_record(base::json::For<StatusReport>);

const base::json::Record<MarvexCaptureStatus>& json_record(base::json::For<MarvexCaptureStatus>);

namespace payload {
const base::json::Record<Done>& json_record(base::json::For<Done>);
const base::json::Record<Settings>& json_record(base::json::For<Settings>);
const base::json::Record<Vocabulary>& json_record(base::json::For<Vocabulary>);
const base::json::Record<Replacements>& json_record(base::json::For<Replacements>);
const base::json::Record<MarvexCaptures>& json_record(base::json::For<MarvexCaptures>);
const base::json::Record<Transcript>& json_record(base::json::For<Transcript>);
const base::json::Record<Error>& json_record(base::json::For<Error>);
}  // namespace payload

const base::json::Union<ControlPayload>& json_union(base::json::For<ControlPayload>);
base::json::Result<ControlPayload> json_read(base::json::For<ControlPayload>, const base::json::Node& node);

base::json::Result<ControlResponse> json_read(base::json::For<ControlResponse>, const base::json::Node& node);
base::json::Result<base::json::Value> json_write(base::json::For<ControlResponse>, const ControlResponse& response);

}  // namespace tavrin::control
