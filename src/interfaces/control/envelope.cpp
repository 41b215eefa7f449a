#include "control/envelope.hpp"

#include <string>

namespace tavrin::control::envelope {

namespace json = base::json;

json::Result<std::uint32_t> read_version(const json::Node& object) {
  const json::Member* found = nullptr;
  for (const json::Member& member : object.members()) {
    if (member.key != "version") continue;
    if (found) return std::unexpected(json::duplicate_field(member, "version"));
    found = &member;
    auto version = json::read<std::uint32_t>(member.value);
    if (!version) return std::unexpected(std::move(version).error().within(json::Segment::of_key("version")));
  }
  if (!found) return std::unexpected(json::missing_field(object, "version"));
  return *json::read<std::uint32_t>(found->value);
}

json::Result<std::size_t> read_tag(const json::Node& object, std::string_view tag, std::span<const std::string_view> words) {
  const json::Member* found = nullptr;
  for (const json::Member& member : object.members()) {
    if (member.key != tag) continue;
    if (found) return std::unexpected(json::duplicate_field(member, tag));
    found = &member;
  }
  if (!found) return std::unexpected(json::missing_field(object, tag));
  const json::Node& value = found->value;
  if (value.is_string()) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == value.string()) return i;
    }
    return std::unexpected(json::unknown_variant(value, value.string(), words));
  }
  if (value.is_number() && value.number_kind() != json::Node::Number::floating) {
    if (value.number_kind() == json::Node::Number::unsigned_ && value.as_unsigned() < words.size()) {
      return static_cast<std::size_t>(value.as_unsigned());
    }
    return std::unexpected(value.invalid_value("variant index 0 <= i < " + std::to_string(words.size())));
  }
  return std::unexpected(value.invalid_type("variant identifier"));
}

json::Result<json::Value> with_version(std::uint32_t version, json::Result<json::Value> body) {
  if (!body) return body;
  json::Value out = json::Value::object();
  out["version"] = version;
  for (auto& [key, value] : body->items()) out[key] = std::move(value);
  return out;
}

}  // namespace tavrin::control::envelope
