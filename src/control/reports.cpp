#include "control/reports.hpp"

#include "base/unicode_text.hpp"

namespace tavrin::control {

namespace json = base::json;

PermissionReport permission_report(std::string microphone, std::string accessibility, bool transcription_model) {
  const bool ready = microphone == PERMISSION_READY && accessibility == PERMISSION_READY && transcription_model;
  return PermissionReport{ready, std::move(microphone), std::move(accessibility), transcription_model};
}

namespace path_json {

json::Result<json::Value> write(const std::string& path) {
  if (!base::unicode::is_valid_utf8(path)) return std::unexpected(json::Error("path contains invalid UTF-8 characters"));
  return json::Value(path);
}

json::Result<json::Value> write_optional(const std::optional<std::string>& path) {
  if (!path) return json::Value(nullptr);
  return write(*path);
}

json::Result<json::Value> write_list(const std::vector<std::string>& paths) {
  json::Value out = json::Value::array();
  for (const std::string& path : paths) {
    auto one = write(path);
    if (!one) return one;
    out.push_back(std::move(*one));
  }
  return out;
}

}  // namespace path_json
}  // namespace tavrin::control
