#pragma once
// The meetings MCP server: five read-only tools over the meeting folders, one Markdown resource
// per meeting, and the session over standard input and output.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/report.hpp"
#include "dictation/vocabulary.hpp"

namespace tavrin::meeting::query {
class MeetingCatalogue;
}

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

struct ListMeetingsArgs {
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> query;
  std::optional<std::uint32_t> limit;
  std::optional<bool> include_in_progress;
};
const base::json::Record<ListMeetingsArgs>& json_record(base::json::For<ListMeetingsArgs>);

// A transcript offset as a client gives it: a number of seconds, or a text (mm:ss, h:mm:ss, s).
struct Offset : std::variant<double, std::string> {
  using variant::variant;
};
base::json::Result<Offset> json_read(base::json::For<Offset>, const base::json::Node& node);
base::json::Result<base::json::Value> json_write(base::json::For<Offset>, const Offset& offset);

struct GetTranscriptArgs {
  std::string meeting_id;
  std::optional<Offset> start;
  std::optional<Offset> end;
  std::optional<Offset> from;
  std::optional<Offset> to;
  std::optional<std::string> speaker;
  std::optional<std::uint32_t> max_chars;
  std::optional<std::string> cursor;
};
const base::json::Record<GetTranscriptArgs>& json_record(base::json::For<GetTranscriptArgs>);

struct MeetingIdArgs {
  std::string meeting_id;
};
const base::json::Record<MeetingIdArgs>& json_record(base::json::For<MeetingIdArgs>);

// The one of two offsets that was given, as text; "Give either {} or {}, not both." for both.
base::Result<std::optional<std::string>> either_offset(const std::optional<Offset>& first, std::string_view first_name,
                                                       const std::optional<Offset>& second, std::string_view second_name);

// One tool as tools/list shows it; `call` gets the arguments and gives the tool result, or the
// failure to decode them.
struct ToolEntry {
  std::string name;
  std::string description;
  base::json::Value input_schema;
  std::function<base::Result<ToolResult>(const std::optional<base::json::Value>& arguments)> call;
};

// The server over one meetings folder: the catalogue of tools and the meeting resources.
class MeetingsServer {
 public:
  explicit MeetingsServer(std::filesystem::path meetings_dir);

  base::json::Value get_info() const;  // capabilities, serverInfo and instructions
  const std::vector<ToolEntry>& tools() const { return tools_; }  // ordered by name

  base::Result<ToolResult> list_meetings(const std::optional<base::json::Value>& arguments) const;
  base::Result<ToolResult> search_transcripts(const std::optional<base::json::Value>& arguments) const;
  base::Result<ToolResult> get_transcript(const std::optional<base::json::Value>& arguments) const;
  base::Result<ToolResult> get_meeting_notes(const std::optional<base::json::Value>& arguments) const;
  base::Result<ToolResult> get_chapters(const std::optional<base::json::Value>& arguments) const;

  // A resource error carries its JSON-RPC code: -32603 for a folder that cannot be listed,
  // -32002 for a resource that is not there.
  struct ResourceError {
    int code = 0;
    std::string message;
  };
  std::expected<base::json::Value, ResourceError> list_resources() const;
  base::json::Value list_resource_templates() const;
  std::expected<base::json::Value, ResourceError> read_resource(const std::string& uri) const;

 private:
  std::filesystem::path meetings_dir_;
  // Kept for the whole session, so that a call reads again only the folders that changed.
  std::shared_ptr<const query::MeetingCatalogue> catalogue_;
  std::vector<ToolEntry> tools_;
};

// The catalogue of the five tools bound to a server, in the order they are built.
std::vector<ToolEntry> tool_router(const MeetingsServer& server);

// Runs one MCP session over standard input and output on the meetings in `meetings_dir`, to its
// end, on the calling thread.
base::Result<void> run(const std::filesystem::path& meetings_dir);

}  // namespace tavrin::meeting::mcp
