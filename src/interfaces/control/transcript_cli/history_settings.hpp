#pragma once
// "settings.json" as the offline history commands read it: only `history_retention`, so that
// they learn the retention without the running app.

#include <string_view>

#include "app_settings/value_sets.hpp"
#include "base/json.hpp"

namespace tavrin::control::transcript_cli {

struct Settings {
  app_settings::HistoryRetention history_retention = app_settings::HistoryRetention::forever;
};
const base::json::Record<Settings>& json_record(base::json::For<Settings>);

// Every other member is skipped whatever it holds; the whole of `bytes` must be one JSON value,
// with nothing but white space after it.
base::json::Result<Settings> read_history_settings(std::string_view bytes);

}  // namespace tavrin::control::transcript_cli
