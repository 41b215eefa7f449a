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
using base::json::field;

// A command without fields reads from any object (every key ignored) and writes no keys.
template <class T>
concept Unit = std::is_empty_v<T>;
template <Unit T>
base::json::Result<T> json_read(base::json::For<T>, const base::json::Node& node) {
  if (!node.is_object()) return std::unexpected(node.invalid_type("unit variant"));
  return T{};
}
template <Unit T>
base::json::Result<base::json::Value> json_write(base::json::For<T>, const T&) {
  return base::json::Value::object();
}
constexpr auto json_record(base::json::For<Quit>) {
  return base::json::record<Quit>("Quit", field("force", &Quit::force));
}
constexpr auto json_record(base::json::For<Restart>) {
  return base::json::record<Restart>("Restart", field("force", &Restart::force));
}
constexpr auto json_record(base::json::For<Dictation>) {
  return base::json::record<Dictation>("Dictation", field("action", &Dictation::action).required(),
                                       field("print", &Dictation::print).skip_if_false());
}
constexpr auto json_record(base::json::For<Screenshot>) {
  return base::json::record<Screenshot>("Screenshot", field("pick", &Screenshot::pick).skip_if_false());
}
constexpr auto json_record(base::json::For<MeetingRecord>) {
  return base::json::record<MeetingRecord>("MeetingRecord", field("title", &MeetingRecord::title),
                                           field("in_person", &MeetingRecord::in_person).skip_if_false());
}
constexpr auto json_record(base::json::For<SettingsGet>) {
  return base::json::record<SettingsGet>("SettingsGet", field("key", &SettingsGet::key));
}
constexpr auto json_record(base::json::For<SettingsSet>) {
  return base::json::record<SettingsSet>("SettingsSet", field("key", &SettingsSet::key).required(),
                                         field("value", &SettingsSet::value).required());
}
constexpr auto json_record(base::json::For<SettingsApply>) {
  return base::json::record<SettingsApply>("SettingsApply", field("values", &SettingsApply::values).required());
}
constexpr auto json_record(base::json::For<ModelUse>) {
  return base::json::record<ModelUse>("ModelUse", field("model", &ModelUse::model).required(),
                                      field("language", &ModelUse::language));
}
constexpr auto json_record(base::json::For<WindowShow>) {
  return base::json::record<WindowShow>("WindowShow", field("pane", &WindowShow::pane));
}
constexpr auto json_record(base::json::For<WindowStory>) {
  return base::json::record<WindowStory>("WindowStory", field("story", &WindowStory::story).required(),
                                         field("variant", &WindowStory::variant), field("play", &WindowStory::play));
}
constexpr auto json_record(base::json::For<LaunchAtLogin>) {
  return base::json::record<LaunchAtLogin>("LaunchAtLogin", field("enabled", &LaunchAtLogin::enabled));
}
constexpr auto json_record(base::json::For<VocabularyAdd>) {
  return base::json::record<VocabularyAdd>("VocabularyAdd", field("term", &VocabularyAdd::term).required(),
                                           field("sounds_like", &VocabularyAdd::sounds_like));
}
constexpr auto json_record(base::json::For<VocabularyRemove>) {
  return base::json::record<VocabularyRemove>("VocabularyRemove", field("term", &VocabularyRemove::term).required());
}
constexpr auto json_record(base::json::For<ReplacementsAdd>) {
  return base::json::record<ReplacementsAdd>("ReplacementsAdd", field("heard", &ReplacementsAdd::heard).required(),
                                             field("pasted", &ReplacementsAdd::pasted).required());
}
constexpr auto json_record(base::json::For<ReplacementsRemove>) {
  return base::json::record<ReplacementsRemove>("ReplacementsRemove",
                                                field("heard", &ReplacementsRemove::heard).required());
}
constexpr auto json_record(base::json::For<MarvexCapture>) {
  return base::json::record<MarvexCapture>("MarvexCapture", field("action", &MarvexCapture::action).required());
}
constexpr auto json_record(base::json::For<MarvexCaptureList>) {
  return base::json::record<MarvexCaptureList>("MarvexCaptureList", field("limit", &MarvexCaptureList::limit));
}
constexpr auto json_record(base::json::For<MarvexCaptureShow>) {
  return base::json::record<MarvexCaptureShow>("MarvexCaptureShow",
                                               field("capture", &MarvexCaptureShow::capture).required());
}
}  // namespace command

constexpr auto json_union(base::json::For<ControlCommand>) {
  return base::json::tagged("ControlCommand", "command", "status", "quit", "restart", "dictation", "paste-last",
                            "screenshot", "meeting-record", "meeting-stop", "meeting-copy-last", "settings-get",
                            "settings-set", "settings-apply", "model-use", "window-show", "window-hide",
                            "onboarding-reset", "window-story", "history-clear", "check-for-updates",
                            "launch-at-login", "vocabulary-list", "vocabulary-add", "vocabulary-remove",
                            "replacements-list", "replacements-add", "replacements-remove", "marvex-capture",
                            "marvex-capture-list", "marvex-capture-show");
}
inline base::json::Result<ControlCommand> json_read(base::json::For<ControlCommand>, const base::json::Node& node) {
  return envelope::read_union<ControlCommand>(node);
}

base::json::Result<ControlRequest> json_read(base::json::For<ControlRequest>, const base::json::Node& node);
base::json::Result<base::json::Value> json_write(base::json::For<ControlRequest>, const ControlRequest& request);

}  // namespace tavrin::control
