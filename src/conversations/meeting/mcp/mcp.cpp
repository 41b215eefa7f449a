#include "meeting/mcp/mcp.hpp"

#include "app_paths/app_paths.hpp"
#include "base/json_record.hpp"
#include "base/wall_clock.hpp"
#include "history/document.hpp"

namespace tavrin::meeting::mcp {

ToolResult tool_result(const base::Result<std::string>& outcome) {
  if (outcome) return {*outcome, false};
  return {outcome.error().message(), true};
}

base::Result<ToolResult> search_transcripts(const std::optional<base::json::Value>& arguments,
                                            const SearchReport& search_report) {
  auto args = base::json::read_value<SearchTranscriptsArgs>(arguments.value_or(base::json::Value::object()));
  if (!args) return std::unexpected(base::Report("failed to deserialize parameters: " + args.error().text()));
  args->limit = args->limit.value_or(10);
  args->include_in_progress = args->include_in_progress.value_or(true);
  args->fuzzy = args->fuzzy.value_or(true);
  // The vocabulary only helps the ranking: without a data folder or readable settings the
  // search runs without it.
  std::vector<dictation::vocabulary::VocabularyTerm> vocabulary;
  if (auto data_dir = app_paths::app_data_dir()) vocabulary = dictation::vocabulary::read_from_settings(*data_dir);
  return tool_result(search_report(*args, vocabulary, base::unix_time_ms()));
}

const base::json::Record<SearchTranscriptsArgs>& json_record(base::json::For<SearchTranscriptsArgs>) {
  using base::json::field;
  using A = SearchTranscriptsArgs;
  static const auto record = base::json::record<A>(
      "SearchTranscriptsArgs", field("query", &A::query).required(), field("since", &A::since).skip_if_none(),
      field("until", &A::until).skip_if_none(), field("meeting_id", &A::meeting_id).skip_if_none(),
      field("speaker", &A::speaker).skip_if_none(), field("limit", &A::limit).skip_if_none(),
      field("fuzzy", &A::fuzzy).skip_if_none(), field("include_in_progress", &A::include_in_progress).skip_if_none());
  return record;
}

}  // namespace tavrin::meeting::mcp
