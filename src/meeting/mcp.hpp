#pragma once
// The meetings MCP server's tools as far as this build has them: the search_transcripts call,
// from its arguments to its tool result, around the meeting search report.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/report.hpp"
#include "dictation/vocabulary.hpp"

namespace tavrin::meeting::mcp {

struct SearchTranscriptsArgs {
  std::string query;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> meeting_id;
  std::optional<std::string> speaker;
  std::optional<std::uint32_t> limit;
  std::optional<bool> fuzzy;
  std::optional<bool> include_in_progress;
  friend bool operator==(const SearchTranscriptsArgs&, const SearchTranscriptsArgs&) = default;
};
const base::json::Record<SearchTranscriptsArgs>& json_record(base::json::For<SearchTranscriptsArgs>);

// One text content item and the explicit error flag.
struct ToolResult {
  std::string text;
  bool is_error = false;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};
ToolResult tool_result(const base::Result<std::string>& outcome);

// The meeting search report over the meetings, given the arguments with their defaults filled
// in, the vocabulary terms and the current time in Unix milliseconds.
using SearchReport = std::function<base::Result<std::string>(
    const SearchTranscriptsArgs& args, const std::vector<dictation::vocabulary::VocabularyTerm>& vocabulary,
    std::uint64_t now_ms)>;

// The search_transcripts tool: arguments that do not fit give the protocol's failure
// "failed to deserialize parameters: …"; everything after that becomes the tool's result.
base::Result<ToolResult> search_transcripts(const std::optional<base::json::Value>& arguments,
                                            const SearchReport& search_report);

// Runs one MCP session over standard input and output on the meetings in `meetings_dir`, to its
// end, on the calling thread.
base::Result<void> run(const std::filesystem::path& meetings_dir);

}  // namespace tavrin::meeting::mcp
