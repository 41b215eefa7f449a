#pragma once
// Control requests: what another program (the command line, most often) asks the running app to
// do, as one JSON object posted to "/control". Reading is pure and strict; a rejected body runs
// nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "control/envelope.hpp"

namespace tavrin::control {

enum class DictationAction : std::uint8_t { start, stop, toggle, cancel };
constexpr auto json_words(base::json::For<DictationAction>) {
  return base::json::words<DictationAction>("DictationAction", "start", "stop", "toggle", "cancel");
}

// Cancel comes before toggle here, unlike DictationAction; the positions are part of the format.
enum class CaptureAction : std::uint8_t { start, stop, cancel, toggle, status, replay };
constexpr auto json_words(base::json::For<CaptureAction>) {
  return base::json::words<CaptureAction>("CaptureAction", "start", "stop", "cancel", "toggle", "status", "replay");
}

enum class WindowPane : std::uint8_t { dictation, settings, history, meetings, guide };
constexpr auto json_words(base::json::For<WindowPane>) {
  return base::json::words<WindowPane>("WindowPane", "dictation", "settings", "history", "meetings", "guide");
}

namespace command {

struct Status {};
struct Quit {
  bool force = false;
};
struct Restart {
  bool force = false;
};
struct Dictation {
  DictationAction action = DictationAction::start;
  bool print = false;  // with stop: wait for the transcript and return it instead of pasting
};
struct PasteLast {};
struct Screenshot {
  bool pick = false;
};
struct MeetingRecord {
  std::optional<std::string> title;
  bool in_person = false;
};
struct MeetingStop {};
struct MeetingCopyLast {};
struct SettingsGet {
  std::optional<std::string> key;
};
struct SettingsSet {
  std::string key;
  std::string value;
};
struct SettingsApply {
  // Ordered by the bytes of the keys; a key repeated in the object keeps its last value.
  std::map<std::string, base::json::Value> values;
};
struct ModelUse {
  std::string model;
  std::optional<std::string> language;  // none: keep the current language
};
struct WindowShow {
  std::optional<WindowPane> pane;
};
struct WindowHide {};
struct OnboardingReset {};
struct WindowStory {
  std::string story;
  std::optional<std::string> variant;
  bool play = false;
};
struct HistoryClear {};
struct CheckForUpdates {};
struct LaunchAtLogin {
  std::optional<bool> enabled;  // none: only report the state
};
struct VocabularyList {};
struct VocabularyAdd {
  std::string term;
  std::vector<std::string> sounds_like;
};
struct VocabularyRemove {
  std::string term;
};
struct ReplacementsList {};
struct ReplacementsAdd {
  std::string heard;
  std::string pasted;
};
struct ReplacementsRemove {
  std::string heard;
};
struct MarvexCapture {
  CaptureAction action = CaptureAction::status;
};
struct MarvexCaptureList {
  std::optional<std::uint64_t> limit;  // none: the app's choice (20)
};
struct MarvexCaptureShow {
  std::string capture;  // a bundle name, a path or "latest"
};

}  // namespace command

// The 29 commands; their order is part of the format (a reader takes the position for the name).
struct ControlCommand
    : std::variant<command::Status, command::Quit, command::Restart, command::Dictation, command::PasteLast,
                   command::Screenshot, command::MeetingRecord, command::MeetingStop, command::MeetingCopyLast,
                   command::SettingsGet, command::SettingsSet, command::SettingsApply, command::ModelUse,
                   command::WindowShow, command::WindowHide, command::OnboardingReset, command::WindowStory,
                   command::HistoryClear, command::CheckForUpdates, command::LaunchAtLogin, command::VocabularyList,
                   command::VocabularyAdd, command::VocabularyRemove, command::ReplacementsList,
                   command::ReplacementsAdd, command::ReplacementsRemove, command::MarvexCapture,
                   command::MarvexCaptureList, command::MarvexCaptureShow> {
  using variant::variant;
  // Out of line (request.cpp): a copy, move or destruction of 29 alternatives is compiled once,
  // not in every file that passes a command on.
  ControlCommand();
  ControlCommand(const ControlCommand&);
  ControlCommand(ControlCommand&&) noexcept;
  ControlCommand& operator=(const ControlCommand&);
  ControlCommand& operator=(ControlCommand&&) noexcept;
  ~ControlCommand();
};

struct ControlRequest {
  std::uint32_t version = CONTROL_VERSION;
  ControlCommand command;
};

// Compact JSON: "version", "command", then the command's fields.
std::string to_json(const ControlRequest& request);
// Reads one request body; the version is not compared here.
base::json::Result<ControlRequest> read_request(std::string_view body);

// What a "/control" body turns out to be: a request of this protocol version, a request (or an
// object) of another version, or something to refuse.
struct VersionMismatch {
  std::uint64_t version = 0;  // wider than the field: 4294967296 is still named in the answer
};
struct InvalidRequest {
  std::string reason;  // for diagnostics only
};
using ControlBody = std::variant<ControlRequest, VersionMismatch, InvalidRequest>;
ControlBody read_control_body(std::string_view body);

// Whether the reply to this request waits for a transcript (a printing dictation stop).
bool waits_for_transcript(const ControlRequest& request);

// --- JSON declarations ---------------------------------------------------------------------

namespace command {

const base::json::Record<Quit>& json_record(base::json::For<Quit>);
const base::json::Record<Restart>& json_record(base::json::For<Restart>);
const base::json::Record<Dictation>& json_record(base::json::For<Dictation>);
const base::json::Record<Screenshot>& json_record(base::json::For<Screenshot>);
const base::json::Record<MeetingRecord>& json_record(base::json::For<MeetingRecord>);
const base::json::Record<SettingsGet>& json_record(base::json::For<SettingsGet>);
const base::json::Record<SettingsSet>& json_record(base::json::For<SettingsSet>);
const base::json::Record<SettingsApply>& json_record(base::json::For<SettingsApply>);
const base::json::Record<ModelUse>& json_record(base::json::For<ModelUse>);
const base::json::Record<WindowShow>& json_record(base::json::For<WindowShow>);
const base::json::Record<WindowStory>& json_record(base::json::For<WindowStory>);
const base::json::Record<LaunchAtLogin>& json_record(base::json::For<LaunchAtLogin>);
const base::json::Record<VocabularyAdd>& json_record(base::json::For<VocabularyAdd>);
const base::json::Record<VocabularyRemove>& json_record(base::json::For<VocabularyRemove>);
const base::json::Record<ReplacementsAdd>& json_record(base::json::For<ReplacementsAdd>);
const base::json::Record<ReplacementsRemove>& json_record(base::json::For<ReplacementsRemove>);
const base::json::Record<MarvexCapture>& json_record(base::json::For<MarvexCapture>);
const base::json::Record<MarvexCaptureList>& json_record(base::json::For<MarvexCaptureList>);
const base::json::Record<MarvexCaptureShow>& json_record(base::json::For<MarvexCaptureShow>);
}  // namespace command

const base::json::Union<ControlCommand>& json_union(base::json::For<ControlCommand>);
base::json::Result<ControlCommand> json_read(base::json::For<ControlCommand>, const base::json::Node& node);

base::json::Result<ControlRequest> json_read(base::json::For<ControlRequest>, const base::json::Node& node);
base::json::Result<base::json::Value> json_write(base::json::For<ControlRequest>, const ControlRequest& request);

}  // namespace tavrin::control
