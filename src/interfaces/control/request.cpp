#include "control/request.hpp"

#include "base/json_record.hpp"

namespace tavrin::control {

namespace json = base::json;

ControlCommand::ControlCommand() = default;
ControlCommand::ControlCommand(const ControlCommand&) = default;
ControlCommand::ControlCommand(ControlCommand&&) noexcept = default;
ControlCommand& ControlCommand::operator=(const ControlCommand&) = default;
ControlCommand& ControlCommand::operator=(ControlCommand&&) noexcept = default;
ControlCommand::~ControlCommand() = default;

json::Result<ControlRequest> json_read(json::For<ControlRequest>, const json::Node& node) {
  if (!node.is_object()) return std::unexpected(node.invalid_type("struct ControlRequest"));
  auto version = envelope::read_version(node);
  if (!version) return std::unexpected(std::move(version).error());
  auto command = json::read<ControlCommand>(node);
  if (!command) return std::unexpected(std::move(command).error());
  return ControlRequest{*version, std::move(*command)};
}

json::Result<json::Value> json_write(json::For<ControlRequest>, const ControlRequest& request) {
  return envelope::with_version(request.version, json::write_value(request.command));
}

std::string to_json(const ControlRequest& request) {
  // Every field is a string, a number, a flag or JSON already held, so writing cannot fail.
  return json::to_text(*json::write_value(request), json::Style::compact);
}

json::Result<ControlRequest> read_request(std::string_view body) { return json::read_text<ControlRequest>(body); }

ControlBody read_control_body(std::string_view body) {
  auto request = read_request(body);
  if (request) {
    if (request->version == CONTROL_VERSION) return std::move(*request);
    return VersionMismatch{request->version};
  }
  // A client of another version may send a command this one cannot read: tell it the real cause.
  if (auto tree = json::parse_tree(body); tree && tree->is_object()) {
    const json::Node* version = tree->find("version");
    if (version && version->is_number() && version->number_kind() == json::Node::Number::unsigned_ &&
        version->as_unsigned() != CONTROL_VERSION) {
      return VersionMismatch{version->as_unsigned()};
    }
  }
  return InvalidRequest{request.error().text()};
}

bool waits_for_transcript(const ControlRequest& request) {
  const auto* dictation = std::get_if<command::Dictation>(static_cast<const ControlCommand::variant*>(&request.command));
  return dictation != nullptr && dictation->print;
}

}  // namespace tavrin::control

namespace tavrin::control::command {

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

const base::json::Record<Quit>& json_record(base::json::For<Quit>) {
  static const auto record = base::json::record<Quit>("Quit", field("force", &Quit::force));
  return record;
}

const base::json::Record<Restart>& json_record(base::json::For<Restart>) {
  static const auto record = base::json::record<Restart>("Restart", field("force", &Restart::force));
  return record;
}

const base::json::Record<Dictation>& json_record(base::json::For<Dictation>) {
  static const auto record = base::json::record<Dictation>("Dictation", field("action", &Dictation::action).required(),
                                                           field("print", &Dictation::print).skip_if_false());
  return record;
}

const base::json::Record<Screenshot>& json_record(base::json::For<Screenshot>) {
  static const auto record =
      base::json::record<Screenshot>("Screenshot", field("pick", &Screenshot::pick).skip_if_false());
  return record;
}

const base::json::Record<MeetingRecord>& json_record(base::json::For<MeetingRecord>) {
  static const auto record =
      base::json::record<MeetingRecord>("MeetingRecord", field("title", &MeetingRecord::title),
                                        field("in_person", &MeetingRecord::in_person).skip_if_false());
  return record;
}

const base::json::Record<SettingsGet>& json_record(base::json::For<SettingsGet>) {
  static const auto record = base::json::record<SettingsGet>("SettingsGet", field("key", &SettingsGet::key));
  return record;
}

const base::json::Record<SettingsSet>& json_record(base::json::For<SettingsSet>) {
  static const auto record = base::json::record<SettingsSet>("SettingsSet", field("key", &SettingsSet::key).required(),
                                                             field("value", &SettingsSet::value).required());
  return record;
}

const base::json::Record<SettingsApply>& json_record(base::json::For<SettingsApply>) {
  static const auto record =
      base::json::record<SettingsApply>("SettingsApply", field("values", &SettingsApply::values).required());
  return record;
}

const base::json::Record<ModelUse>& json_record(base::json::For<ModelUse>) {
  static const auto record = base::json::record<ModelUse>("ModelUse", field("model", &ModelUse::model).required(),
                                                          field("language", &ModelUse::language));
  return record;
}

const base::json::Record<WindowShow>& json_record(base::json::For<WindowShow>) {
  static const auto record = base::json::record<WindowShow>("WindowShow", field("pane", &WindowShow::pane));
  return record;
}

const base::json::Record<WindowStory>& json_record(base::json::For<WindowStory>) {
  static const auto record =
      base::json::record<WindowStory>("WindowStory", field("story", &WindowStory::story).required(),
                                      field("variant", &WindowStory::variant), field("play", &WindowStory::play));
  return record;
}

const base::json::Record<LaunchAtLogin>& json_record(base::json::For<LaunchAtLogin>) {
  static const auto record =
      base::json::record<LaunchAtLogin>("LaunchAtLogin", field("enabled", &LaunchAtLogin::enabled));
  return record;
}

const base::json::Record<VocabularyAdd>& json_record(base::json::For<VocabularyAdd>) {
  static const auto record =
      base::json::record<VocabularyAdd>("VocabularyAdd", field("term", &VocabularyAdd::term).required(),
                                        field("sounds_like", &VocabularyAdd::sounds_like));
  return record;
}

const base::json::Record<VocabularyRemove>& json_record(base::json::For<VocabularyRemove>) {
  static const auto record =
      base::json::record<VocabularyRemove>("VocabularyRemove", field("term", &VocabularyRemove::term).required());
  return record;
}

const base::json::Record<ReplacementsAdd>& json_record(base::json::For<ReplacementsAdd>) {
  static const auto record =
      base::json::record<ReplacementsAdd>("ReplacementsAdd", field("heard", &ReplacementsAdd::heard).required(),
                                          field("pasted", &ReplacementsAdd::pasted).required());
  return record;
}

const base::json::Record<ReplacementsRemove>& json_record(base::json::For<ReplacementsRemove>) {
  static const auto record = base::json::record<ReplacementsRemove>(
      "ReplacementsRemove", field("heard", &ReplacementsRemove::heard).required());
  return record;
}

const base::json::Record<MarvexCapture>& json_record(base::json::For<MarvexCapture>) {
  static const auto record =
      base::json::record<MarvexCapture>("MarvexCapture", field("action", &MarvexCapture::action).required());
  return record;
}

const base::json::Record<MarvexCaptureList>& json_record(base::json::For<MarvexCaptureList>) {
  static const auto record =
      base::json::record<MarvexCaptureList>("MarvexCaptureList", field("limit", &MarvexCaptureList::limit));
  return record;
}

const base::json::Record<MarvexCaptureShow>& json_record(base::json::For<MarvexCaptureShow>) {
  static const auto record = base::json::record<MarvexCaptureShow>(
      "MarvexCaptureShow", field("capture", &MarvexCaptureShow::capture).required());
  return record;
}

}  // namespace tavrin::control::command

namespace tavrin::control {

const base::json::Union<ControlCommand>& json_union(base::json::For<ControlCommand>) {
  static const auto union_ = base::json::tagged<ControlCommand>(
      "ControlCommand", "command", "status", "quit", "restart", "dictation", "paste-last", "screenshot",
      "meeting-record", "meeting-stop", "meeting-copy-last", "settings-get", "settings-set", "settings-apply",
      "model-use", "window-show", "window-hide", "onboarding-reset", "window-story", "history-clear",
      "check-for-updates", "launch-at-login", "vocabulary-list", "vocabulary-add", "vocabulary-remove",
      "replacements-list", "replacements-add", "replacements-remove", "marvex-capture", "marvex-capture-list",
      "marvex-capture-show");
  return union_;
}

json::Result<ControlCommand> json_read(json::For<ControlCommand>, const json::Node& node) {
  return envelope::read_union<ControlCommand>(node);
}

}  // namespace tavrin::control
