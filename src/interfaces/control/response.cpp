#include "control/response.hpp"

#include "app_settings/vocabulary_entry.hpp"
#include "base/json_record.hpp"

namespace tavrin::control {

namespace json = base::json;

ControlPayload::ControlPayload() = default;
ControlPayload::ControlPayload(const ControlPayload&) = default;
ControlPayload::ControlPayload(ControlPayload&&) noexcept = default;
ControlPayload& ControlPayload::operator=(const ControlPayload&) = default;
ControlPayload& ControlPayload::operator=(ControlPayload&&) noexcept = default;
ControlPayload::~ControlPayload() = default;

namespace {

json::Error no_saved_entry() { return json::Error("data did not match any variant of untagged enum SavedEntry"); }

}  // namespace

json::Result<VocabularyEntry> json_read(json::For<VocabularyEntry>, const json::Node& node) {
  // The settings file's two forms: a bare term, or an object with "term". An array would fill
  // the object form by position, which these replies never use.
  if (node.is_array()) return std::unexpected(no_saved_entry().at(node.report_position()));
  auto saved = json::read<app_settings::SavedEntry>(node);
  if (!saved) return std::unexpected(std::move(saved).error());
  return VocabularyEntry{saved->term(), saved->sounds_like()};
}

json::Result<json::Value> json_write(json::For<VocabularyEntry>, const VocabularyEntry& entry) {
  json::Value out = json::Value::object();
  out["term"] = entry.term;
  if (!entry.sounds_like.empty()) out["sounds_like"] = entry.sounds_like;
  return out;
}

json::Result<MarvexCaptureState> json_read(json::For<MarvexCaptureState>, const json::Node& node) {
  constexpr auto words = json::words_of<MarvexCaptureState>();
  if (node.is_number() && node.number_kind() != json::Node::Number::floating) {
    if (node.number_kind() == json::Node::Number::unsigned_ && node.as_unsigned() < words.size()) {
      return static_cast<MarvexCaptureState>(node.as_unsigned());
    }
    return std::unexpected(node.invalid_value("variant index 0 <= i < 2"));
  }
  if (node.is_object()) {
    const auto members = node.members();
    if (members.size() != 1) return std::unexpected(node.invalid_value("map with a single key"));
    const json::Node& value = members[0].value;
    if (!value.is_null() && !(value.is_object() && value.members().empty())) {
      return std::unexpected(value.invalid_type("unit variant"));
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == members[0].key) return static_cast<MarvexCaptureState>(i);
    }
    return std::unexpected(json::unknown_variant(node, members[0].key, words));
  }
  if (!node.is_string()) return std::unexpected(node.invalid_type("enum MarvexCaptureState"));
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == node.string()) return static_cast<MarvexCaptureState>(i);
  }
  return std::unexpected(json::unknown_variant(node, node.string(), words));
}

json::Result<ControlResponse> json_read(json::For<ControlResponse>, const json::Node& node) {
  if (!node.is_object()) return std::unexpected(node.invalid_type("struct ControlResponse"));
  auto version = envelope::read_version(node);
  if (!version) return std::unexpected(std::move(version).error());
  auto payload = json::read<ControlPayload>(node);
  if (!payload) return std::unexpected(std::move(payload).error());
  return ControlResponse{*version, std::move(*payload)};
}

json::Result<json::Value> json_write(json::For<ControlResponse>, const ControlResponse& response) {
  return envelope::with_version(response.version, json::write_value(response.payload));
}

ControlResponse error_reply(std::string code, std::string message) {
  return ControlResponse{CONTROL_VERSION, payload::Error{std::move(code), std::move(message)}};
}

ControlResponse version_mismatch_reply(std::uint64_t request_version) {
  return error_reply("version-mismatch", "this tavrin speaks control version " + std::to_string(request_version) +
                                             ", but the running Tavrin speaks " + std::to_string(CONTROL_VERSION) +
                                             "; use the tavrin inside the running app or restart Tavrin");
}

int exit_status(const ControlResponse& response) {
  const auto* error = std::get_if<payload::Error>(static_cast<const ControlPayload::variant*>(&response.payload));
  if (error == nullptr) return 0;
  if (error->code == "no-speech") return 4;
  if (error->code == "not-running") return 3;
  return 1;
}

json::Result<std::string> to_json(const ControlResponse& response, json::Style style) {
  auto value = json::write_value(response);
  if (!value) return std::unexpected(std::move(value).error());
  return json::to_text(*value, style);
}

json::Result<ControlResponse> read_response(std::string_view body) { return json::read_text<ControlResponse>(body); }

const base::json::Record<StatusReport>& json_record(base::json::For<StatusReport>) {
  using base::json::field;
  using R = StatusReport;
  static const auto record = base::json::record<R>(
      "StatusReport", field("app_version", &R::app_version).required(), field("pid", &R::pid).required(),
      field("memory_footprint_bytes", &R::memory_footprint_bytes), field("listener", &R::listener).required(),
      field("capture", &R::capture).required(), field("meeting", &R::meeting).required(),
      field("model", &R::model).required(), field("speech_detector", &R::speech_detector),
      field("features", &R::features).required(), field("permissions", &R::permissions).required(),
      field("window", &R::window).required(), field("update", &R::update).required(), field("labs", &R::labs),
      field("capabilities", &R::capabilities), field("desktop", &R::desktop).skip_if_none());
  return record;
}

// The summary's seven keys first, in the same object, then the rest.
const base::json::Record<MarvexCaptureDetail>& json_record(base::json::For<MarvexCaptureDetail>) {
  using base::json::field;
  using R = MarvexCaptureDetail;
  static const auto record = base::json::record<R>(
      "MarvexCaptureDetail", base::json::flatten(&R::summary), field("window_title", &R::window_title),
      field("transcript", &R::transcript).required(), field("note", &R::note),
      field("missing_transcript", &R::missing_transcript), field("marks", &R::marks).required(),
      field("keyframes", &R::keyframes).required(), field("video", &R::video).write_with(path_json::write_optional),
      field("audio", &R::audio).write_with(path_json::write_optional),
      field("contact_sheet", &R::contact_sheet).write_with(path_json::write_optional));
  return record;
}

const base::json::Record<MarvexCaptureStatus>& json_record(base::json::For<MarvexCaptureStatus>) {
  using base::json::field;
  using R = MarvexCaptureStatus;
  static const auto record = base::json::record<R>(
      "MarvexCaptureStatus", field("changed", &R::changed).required(), field("state", &R::state).required(),
      field("bundle", &R::bundle).write_with(path_json::write_optional), field("elapsed_ms", &R::elapsed_ms),
      field("finishing", &R::finishing).write_with(path_json::write_list), field("last", &R::last));
  return record;
}

}  // namespace tavrin::control

namespace tavrin::control::payload {

const base::json::Record<Done>& json_record(base::json::For<Done>) {
  using base::json::field;
  static const auto record = base::json::record<Done>("Done", field("message", &Done::message).required(),
                                                      field("changed", &Done::changed).required());
  return record;
}

const base::json::Record<Settings>& json_record(base::json::For<Settings>) {
  static const auto record =
      base::json::record<Settings>("Settings", base::json::field("settings", &Settings::settings).required());
  return record;
}

const base::json::Record<Vocabulary>& json_record(base::json::For<Vocabulary>) {
  static const auto record =
      base::json::record<Vocabulary>("Vocabulary", base::json::field("entries", &Vocabulary::entries).required());
  return record;
}

const base::json::Record<Replacements>& json_record(base::json::For<Replacements>) {
  static const auto record = base::json::record<Replacements>(
      "Replacements", base::json::field("replacements", &Replacements::replacements).required());
  return record;
}

const base::json::Record<MarvexCaptures>& json_record(base::json::For<MarvexCaptures>) {
  static const auto record = base::json::record<MarvexCaptures>(
      "MarvexCaptures", base::json::field("captures", &MarvexCaptures::captures).required());
  return record;
}

const base::json::Record<Transcript>& json_record(base::json::For<Transcript>) {
  static const auto record =
      base::json::record<Transcript>("Transcript", base::json::field("text", &Transcript::text).required());
  return record;
}

const base::json::Record<Error>& json_record(base::json::For<Error>) {
  using base::json::field;
  static const auto record = base::json::record<Error>("Error", field("code", &Error::code).required(),
                                                       field("message", &Error::message).required());
  return record;
}

}  // namespace tavrin::control::payload

namespace tavrin::control {

const base::json::Union<ControlPayload>& json_union(base::json::For<ControlPayload>) {
  static const auto union_ = base::json::tagged<ControlPayload>(
      "ControlPayload", "status", "done", "status", "settings", "vocabulary", "replacements", "marvex-capture",
      "marvex-captures", "marvex-capture-detail", "transcript", "error");
  return union_;
}

base::json::Result<ControlPayload> json_read(base::json::For<ControlPayload>, const base::json::Node& node) {
  return envelope::read_union<ControlPayload>(node);
}

}  // namespace tavrin::control
