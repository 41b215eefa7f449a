#include "control/transcript_cli/history_settings.hpp"

#include "base/json_record.hpp"

namespace tavrin::control::transcript_cli {

base::json::Result<Settings> read_history_settings(std::string_view bytes) {
  return base::json::read_text<Settings>(bytes);
}

const base::json::Record<Settings>& json_record(base::json::For<Settings>) {
  static const auto record = base::json::record<Settings>(
      "Settings", base::json::field("history_retention", &Settings::history_retention));
  return record;
}

}  // namespace tavrin::control::transcript_cli
