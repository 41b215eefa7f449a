#include "control/request.hpp"

namespace tavrin::control {

namespace json = base::json;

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
