// Lenient reading of "settings.json": a value that cannot be read costs only itself.

#include "app_settings/persistence/persistence.hpp"
#include "base/log.hpp"
#include "app_settings/models.hpp"

namespace tavrin::app_settings::persistence {

namespace {

constexpr const char* kPersistenceReadTarget = "tavrin::app_settings::persistence";

using base::json::Segment;
using base::json::Value;

// A parsed object holds each name once, so the only duplicate left is `keyboard_language` given
// under both of its names. The record reports that against itself, which would discard every
// setting; pointing it at the older name instead drops just that copy and keeps the current one.
void aim_alias_duplicate(const Value& document, base::json::Error& error) {
  if (!error.path().empty() || error.kind() != base::json::Error::Kind::duplicate_field ||
      error.field() != "keyboard_language") {
    return;
  }
  if (!document.contains("keyboard_language") || !document.contains("keyboard_model_switching")) {
    return;
  }
  base::json::Error aimed = std::move(error).within(Segment::of_key("keyboard_model_switching"));
  error = std::move(aimed);
}

}  // namespace

void warn_invalid_setting(std::string_view key, std::string_view reason) {
  BASE_WARN(kPersistenceReadTarget, "invalid setting; using its default in memory", {"key", key},
            {"reason", reason});
}

bool remove_at_path(Value& value, std::span<const Segment> path) {
  if (path.empty()) return false;
  const Segment& head = path.front();
  const auto rest = path.subspan(1);
  if (value.is_array() && head.kind == Segment::Kind::index && head.index < value.size()) {
    if (!remove_at_path(value[head.index], rest)) value.erase(head.index);
    return true;
  }
  if (value.is_object() && head.kind == Segment::Kind::key) {
    auto member = value.find(head.key);
    if (member == value.end()) return false;
    if (remove_at_path(*member, rest)) return true;
    value.erase(member);
    return true;
  }
  return false;
}

LenientRead read_lenient(std::string_view bytes) {
  auto parsed = base::json::parse(bytes);
  if (!parsed) {
    warn_invalid_setting("$", parsed.error().text());
    return {AppSettings::default_(), true};
  }
  Value document = std::move(*parsed);
  if (!document.is_object()) {
    warn_invalid_setting("$", "settings must be a JSON object");
    return {AppSettings::default_(), true};
  }
  bool repaired = false;
  for (;;) {
    auto settings = AppSettings::from_json(document);
    if (settings) return {std::move(*settings), repaired};
    base::json::Error error = std::move(settings).error();
    aim_alias_duplicate(document, error);
    warn_invalid_setting(error.path_text(), error.message());
    repaired = true;
    // Every pass removes an entry, so the document shrinks until it reads.
    if (!remove_at_path(document, error.path())) return {AppSettings::default_(), true};
  }
}

bool stored_needs_backup(std::string_view bytes) {
  // Read from the text, so that a member given twice (which a parsed value would quietly
  // collapse) also counts as something the writer would lose.
  auto settings = AppSettings::from_json(bytes);
  if (!settings) return true;
  if (!duck_volume_valid(settings->recording_duck_volume)) return true;
  return !app_settings::models::model_for_language(settings->transcription.language);
}

}  // namespace tavrin::app_settings::persistence
