#include "control/response.hpp"

#include "app_settings/vocabulary_entry.hpp"

namespace tavrin::control {

namespace json = base::json;

namespace {

// The keys of a capture's detail after the summary's seven.
struct DetailRest {
  std::optional<std::string> window_title;
  std::string transcript;
  std::optional<std::string> note;
  std::optional<std::string> missing_transcript;
  std::uint64_t marks = 0;
  std::uint64_t keyframes = 0;
  std::optional<std::string> video;
  std::optional<std::string> audio;
  std::optional<std::string> contact_sheet;
};

constexpr auto detail_rest() {
  using json::field;
  using R = DetailRest;
  return json::record<R>(
      "MarvexCaptureDetail", field("window_title", &R::window_title), field("transcript", &R::transcript).required(),
      field("note", &R::note), field("missing_transcript", &R::missing_transcript),
      field("marks", &R::marks).required(), field("keyframes", &R::keyframes).required(),
      field("video", &R::video).write_with(path_json::write_optional),
      field("audio", &R::audio).write_with(path_json::write_optional),
      field("contact_sheet", &R::contact_sheet)
          
          .write_with(path_json::write_optional));
}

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

json::Result<MarvexCaptureDetail> json_read(json::For<MarvexCaptureDetail>, const json::Node& node) {
  if (!node.is_object()) return std::unexpected(node.invalid_type("struct MarvexCaptureDetail"));
  auto rest = json::detail::read_record<DetailRest>(detail_rest(), node);
  if (!rest) return std::unexpected(std::move(rest).error());
  auto summary = json::read<MarvexCaptureSummary>(node);
  if (!summary) return std::unexpected(std::move(summary).error());
  return MarvexCaptureDetail{std::move(*summary), std::move(rest->window_title), std::move(rest->transcript),
                             std::move(rest->note),    std::move(rest->missing_transcript),
                             rest->marks,              rest->keyframes,
                             std::move(rest->video),   std::move(rest->audio),
                             std::move(rest->contact_sheet)};
}

json::Result<json::Value> json_write(json::For<MarvexCaptureDetail>, const MarvexCaptureDetail& detail) {
  auto out = json::write_value(detail.summary);
  if (!out) return out;
  const DetailRest rest{detail.window_title, detail.transcript, detail.note,  detail.missing_transcript,
                        detail.marks,        detail.keyframes,  detail.video, detail.audio,
                        detail.contact_sheet};
  auto more = json::detail::write_record<DetailRest>(detail_rest(), rest);
  if (!more) return more;
  for (auto& [key, value] : more->items()) (*out)[key] = std::move(value);
  return out;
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

}  // namespace tavrin::control
