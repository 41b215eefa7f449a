// The meetings server's tool catalogue: the five read-only tools, their input schemas, their
// argument records and defaults, and the meeting resources.

#include <algorithm>
#include <charconv>

#include "base/json_record.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "meeting/mcp/mcp.hpp"
#include "meeting/query/query.hpp"
#include "meeting/query/search_index.hpp"

namespace tavrin::meeting::mcp {

using base::json::Value;

namespace {

constexpr std::string_view kUriPrefix = "tavrin-meeting://";
constexpr std::string_view kMeetingIdText = "The meeting id from list_meetings or search_transcripts.";

Value optional_of(std::string_view type, std::string_view description) {
  Value v = Value::object();
  v["description"] = description;
  v["type"] = Value::array({type, "null"});
  v["default"] = nullptr;
  return v;
}

Value optional_u32(std::string_view description) {
  Value v = optional_of("integer", description);
  v["format"] = "uint32";
  v["minimum"] = 0;
  return v;
}

Value required_text(std::string_view description) {
  Value v = Value::object();
  v["description"] = description;
  v["type"] = "string";
  return v;
}

Value offset_property(std::string_view description) {
  Value v = Value::object();
  v["anyOf"] = Value::array({Value{{"$ref", "#/$defs/Offset"}}, Value{{"type", "null"}}});
  v["description"] = description;
  return v;
}

Value schema_root(Value properties, std::vector<std::string> required) {
  Value root = Value::object();
  root["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  root["type"] = "object";
  root["properties"] = std::move(properties);
  if (!required.empty()) root["required"] = required;
  return root;
}

Value list_meetings_schema() {
  Value p = Value::object();
  p["since"] = optional_of("string",
                           "Only meetings overlapping this time or later: `2026-10-15`, `2026-10-15T14:00`,\nRFC 3339, "
                           "`today`, `yesterday`, or relative `7d`/`36h`.");
  p["until"] = optional_of("string", "Only meetings starting before this time; a date alone includes that whole day.");
  p["query"] = optional_of("string", "Words that must all appear in the title or app (case- and accent-insensitive).");
  p["limit"] = optional_u32("Maximum meetings to return (default 20, maximum 200).");
  p["include_in_progress"] = optional_of("boolean", "Include a meeting that is being recorded right now (default true).");
  return schema_root(std::move(p), {});
}

Value search_transcripts_schema() {
  Value p = Value::object();
  p["query"] = required_text(
      "Words to find. BM25-ranked; tolerant of misspellings and sound-alikes unless\nfuzzy is false. Wrap words in "
      "double quotes to require an exact phrase.");
  p["since"] = optional_of("string", "Only meetings overlapping this time or later (same formats as list_meetings).");
  p["until"] = optional_of("string", "Only meetings starting before this time.");
  p["meeting_id"] = optional_of("string", "Search a single meeting.");
  p["speaker"] = optional_of(
      "string",
      "Only passages this speaker said, as get_transcript's `speaker` takes\nthem: `you`, `them`, a name (`Nela Varro`) "
      "or, within one meeting, a\nnumber or label. Searched in every meeting that has such a speaker;\nstored notes are "
      "left out. A speaker no meeting has is an error\nthat lists the names the meetings have.");
  p["limit"] = optional_u32("Maximum passages to return (default 10, maximum 50).");
  p["fuzzy"] = optional_of("boolean", "Match prefixes, small misspellings, and sound-alike names (default true).");
  p["include_in_progress"] = optional_of("boolean", "Include a meeting that is being recorded right now (default true).");
  return schema_root(std::move(p), {"query"});
}

Value get_transcript_schema() {
  Value p = Value::object();
  p["meeting_id"] = required_text(kMeetingIdText);
  p["start"] = offset_property(
      "Start offset into the meeting: `mm:ss`, `h:mm:ss`, or seconds.\nEntries overlapping start–end are returned whole.");
  p["end"] = offset_property("End offset into the meeting: `mm:ss`, `h:mm:ss`, or seconds.");
  p["from"] = offset_property("Same as `start`; give one or the other.");
  p["to"] = offset_property("Same as `end`; give one or the other.");
  p["speaker"] = optional_of(
      "string",
      "Whose lines to return: `all` (default), `you` (the microphone),\n`them` (everyone else), or one speaker of this "
      "meeting by name\n(`Nela Varro`; case and accents don't matter), by number (`Speaker 2`\nor `2`), or by Tavrin's "
      "label (`SPEAKER_01`). A name several\nspeakers share returns all of them. An unknown speaker is an error\nthat "
      "lists the meeting's speakers.");
  p["max_chars"] = optional_u32("Maximum transcript characters to return (default 20000).");
  p["cursor"] = optional_of("string", "`next_cursor` from a previous call, to continue where it stopped.");
  Value root = schema_root(std::move(p), {"meeting_id"});
  Value offset = Value::object();
  offset["anyOf"] = Value::array({Value{{"type", "number"}, {"format", "double"}}, Value{{"type", "string"}}});
  offset["description"] = "A transcript offset: `mm:ss`, `h:mm:ss`, or seconds.";
  root["$defs"] = Value{{"Offset", std::move(offset)}};
  return root;
}

Value meeting_id_schema() {
  Value p = Value::object();
  p["meeting_id"] = required_text(kMeetingIdText);
  return schema_root(std::move(p), {"meeting_id"});
}

template <class T>
base::Result<T> decode(const std::optional<Value>& arguments) {
  auto args = base::json::read_value<T>(arguments.value_or(Value::object()));
  if (!args) return std::unexpected(base::Report("failed to deserialize parameters: " + args.error().text()));
  return std::move(*args);
}

// The folders may have changed since the last call: the catalogue looks at every one again.
base::Result<query::LoadedMeetings> load(const query::MeetingCatalogue& catalogue) { return catalogue.load_meetings(); }

}  // namespace

base::json::Result<Offset> json_read(base::json::For<Offset>, const base::json::Node& node) {
  if (node.is_number()) return Offset(node.as_double());
  if (node.is_string()) return Offset(node.string());
  return std::unexpected(base::json::Error("data did not match any variant of untagged enum Offset"));
}

base::json::Result<Value> json_write(base::json::For<Offset>, const Offset& offset) {
  if (const auto* seconds = std::get_if<double>(&offset)) return Value(*seconds);
  return Value(std::get<std::string>(offset));
}

const base::json::Record<ListMeetingsArgs>& json_record(base::json::For<ListMeetingsArgs>) {
  using base::json::field;
  using A = ListMeetingsArgs;
  static const auto record = base::json::record<A>(
      "ListMeetingsArgs", field("since", &A::since).skip_if_none(), field("until", &A::until).skip_if_none(),
      field("query", &A::query).skip_if_none(), field("limit", &A::limit).skip_if_none(),
      field("include_in_progress", &A::include_in_progress).skip_if_none());
  return record;
}

const base::json::Record<GetTranscriptArgs>& json_record(base::json::For<GetTranscriptArgs>) {
  using base::json::field;
  using A = GetTranscriptArgs;
  static const auto record = base::json::record<A>(
      "GetTranscriptArgs", field("meeting_id", &A::meeting_id).required(), field("start", &A::start).skip_if_none(),
      field("end", &A::end).skip_if_none(), field("from", &A::from).skip_if_none(), field("to", &A::to).skip_if_none(),
      field("speaker", &A::speaker).skip_if_none(), field("max_chars", &A::max_chars).skip_if_none(),
      field("cursor", &A::cursor).skip_if_none());
  return record;
}

const base::json::Record<MeetingIdArgs>& json_record(base::json::For<MeetingIdArgs>) {
  using base::json::field;
  static const auto record =
      base::json::record<MeetingIdArgs>("MeetingIdArgs", field("meeting_id", &MeetingIdArgs::meeting_id).required());
  return record;
}

base::Result<std::optional<std::string>> either_offset(const std::optional<Offset>& first, std::string_view first_name,
                                                       const std::optional<Offset>& second, std::string_view second_name) {
  if (first && second) {
    return std::unexpected(
        base::Report("Give either " + std::string(first_name) + " or " + std::string(second_name) + ", not both."));
  }
  const std::optional<Offset>& given = first ? first : second;
  if (!given) return std::optional<std::string>();
  if (const auto* text = std::get_if<std::string>(&*given)) return std::optional(*text);
  // The shortest decimal that reads back as the same number, never in exponent form.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(*given), std::chars_format::fixed);
  if (ec != std::errc()) return std::optional<std::string>("NaN");
  return std::optional(std::string(buffer, end));
}

std::vector<ToolEntry> tool_router(const MeetingsServer& server) {
  std::vector<ToolEntry> tools;
  tools.push_back({"list_meetings",
                   "List recorded meetings, newest first: id, title (generated title when present), start time, "
                   "duration, status, transcript kind, participants, and whether notes exist.",
                   list_meetings_schema(), [&server](const auto& a) { return server.list_meetings(a); }});
  tools.push_back({"search_transcripts",
                   "Full-text search across meeting transcripts and stored notes. Returns ranked passages with meeting "
                   "id, title, speaker, mm:ss offset, absolute time, and a snippet with surrounding lines, plus match "
                   "counts per meeting. Case- and accent-insensitive, stemmed, and fuzzy for speech-recognition errors "
                   "(Brix/BRIX/Bricks). Optionally only what one speaker said (speaker: a name, `you`, or `them`).",
                   search_transcripts_schema(), [&server](const auto& a) { return server.search_transcripts(a); }});
  tools.push_back({"get_transcript",
                   "Read a meeting transcript as merged speaker turns with mm:ss offsets and local clock times. "
                   "Optionally limit to a time range (start/end, or the same as from/to, as mm:ss, h:mm:ss, or "
                   "seconds; entries overlapping it are included, and a start not before the end or after the "
                   "meeting's end is an error) or to one speaker (speaker: a name, `Speaker 2`, `you`, or `them`; an "
                   "unknown one is an error that lists the meeting's speakers). Long results stop at max_chars and "
                   "return next_cursor to continue.",
                   get_transcript_schema(), [&server](const auto& a) { return server.get_transcript(a); }});
  tools.push_back({"get_meeting_notes",
                   "The stored title and summary (at most two sentences) that Tavrin or an agent wrote for a meeting. Only a "
                   "short overview: read the transcript with get_transcript or search_transcripts for details, "
                   "decisions, and action items. Never generates notes; when none are stored it says so.",
                   meeting_id_schema(), [&server](const auto& a) { return server.get_meeting_notes(a); }});
  tools.push_back({"get_chapters",
                   "A meeting's chapters: the topics it moved through, each with a short model-written name, one line, "
                   "and its mm:ss start and end, for reading one part with get_transcript. Only meetings recorded with "
                   "live chapters have them. Never generates chapters; when none are stored it says so.",
                   meeting_id_schema(), [&server](const auto& a) { return server.get_chapters(a); }});
  return tools;
}

MeetingsServer::MeetingsServer(std::filesystem::path meetings_dir)
    : meetings_dir_(std::move(meetings_dir)), catalogue_(std::make_shared<const query::MeetingCatalogue>(meetings_dir_,
                                                                query::SearchIndex::of_meetings(meetings_dir_))) {
  tools_ = tool_router(*this);
  std::ranges::sort(tools_, {}, &ToolEntry::name);
}

Value MeetingsServer::get_info() const {
  Value info = Value::object();
  info["capabilities"] = Value{{"tools", Value::object()}, {"resources", Value::object()}};
  info["serverInfo"] = Value{{"name", "tavrin-meetings"}, {"title", "Tavrin Meetings"}, {"version", "1.0.4"}};
  info["instructions"] =
      "The user's meetings, recorded on this computer by Tavrin Desktop. Speakers are `You` (the user's microphone) "
      "and `Them` (everyone else, system audio) while a meeting records. Once it is finished and Tavrin told its "
      "speakers apart, the others are `Speaker 1`, `Speaker 2`, or the names the user gave them; get_transcript and "
      "search_transcripts take `speaker` to read or search one of them alone. Transcripts come from speech "
      "recognition and contain misheard words, so search is stemmed and fuzzy by default. Typical flow: list_meetings "
      "or search_transcripts to find a meeting and timestamp, then get_transcript around it, and get_meeting_notes for "
      "a stored title and two-sentence summary, and get_chapters for the topics a meeting moved through with their "
      "time spans, when it has any. Details, decisions, and action items are only in the transcript. Everything is "
      "read-only and stays on the machine.";
  return info;
}

base::Result<ToolResult> MeetingsServer::list_meetings(const std::optional<Value>& arguments) const {
  const ListMeetingsArgs args = BASE_TRY(decode<ListMeetingsArgs>(arguments));
  const std::uint64_t now = base::unix_time_ms();
  auto loaded = load(*catalogue_);
  if (!loaded) return tool_result(std::unexpected(loaded.error()));
  return tool_result(query::list_report(
      *loaded, {args.since, args.until, args.query, args.limit.value_or(20), args.include_in_progress.value_or(true)}, now));
}

base::Result<ToolResult> MeetingsServer::search_transcripts(const std::optional<Value>& arguments) const {
  return mcp::search_transcripts(arguments, [this](const SearchTranscriptsArgs& args, const auto& vocabulary,
                                                   std::uint64_t now) -> base::Result<std::string> {
    const auto loaded = BASE_TRY(load(*catalogue_));
    query::SearchRequest request{args.query,     args.since, args.until, args.speaker, args.limit.value_or(10),
                                 args.meeting_id, args.fuzzy.value_or(true), args.include_in_progress.value_or(true)};
    return query::search_report(loaded, request, vocabulary, now);
  });
}

base::Result<ToolResult> MeetingsServer::get_transcript(const std::optional<Value>& arguments) const {
  const GetTranscriptArgs args = BASE_TRY(decode<GetTranscriptArgs>(arguments));
  const std::uint64_t now = base::unix_time_ms();
  auto page = [&]() -> base::Result<std::string> {
    auto from = BASE_TRY(either_offset(args.start, "start", args.from, "from"));
    auto to = BASE_TRY(either_offset(args.end, "end", args.to, "to"));
    const auto loaded = BASE_TRY(load(*catalogue_));
    return query::transcript::transcript_report(
        loaded, {args.meeting_id, std::move(from), std::move(to), args.speaker, args.cursor, args.max_chars.value_or(20'000)},
        now);
  };
  return tool_result(page());
}

base::Result<ToolResult> MeetingsServer::get_meeting_notes(const std::optional<Value>& arguments) const {
  const MeetingIdArgs args = BASE_TRY(decode<MeetingIdArgs>(arguments));
  auto report = [&]() -> base::Result<std::string> {
    const auto loaded = BASE_TRY(load(*catalogue_));
    return query::notes_report(*BASE_TRY(query::find_meeting(loaded, args.meeting_id)));
  };
  return tool_result(report());
}

base::Result<ToolResult> MeetingsServer::get_chapters(const std::optional<Value>& arguments) const {
  const MeetingIdArgs args = BASE_TRY(decode<MeetingIdArgs>(arguments));
  const std::uint64_t now = base::unix_time_ms();
  auto report = [&]() -> base::Result<std::string> {
    const auto loaded = BASE_TRY(load(*catalogue_));
    return query::chapters_report(loaded, *BASE_TRY(query::find_meeting(loaded, args.meeting_id)), now);
  };
  return tool_result(report());
}

std::expected<Value, MeetingsServer::ResourceError> MeetingsServer::list_resources() const {
  auto loaded = load(*catalogue_);
  if (!loaded) return std::unexpected(ResourceError{-32603, loaded.error().message()});
  Value resources = Value::array();
  for (const query::LoadedMeeting& m : loaded->meetings) {
    Value r = Value::object();
    r["uri"] = std::string(kUriPrefix) + m.manifest.id;
    r["name"] = m.manifest.id;
    r["title"] = m.manifest.display_title();
    r["description"] = "Meeting transcript and notes, started " + query::format_local_time(m.manifest.created_at_ms);
    r["mimeType"] = "text/markdown";
    resources.push_back(std::move(r));
  }
  return Value{{"resources", std::move(resources)}};
}

Value MeetingsServer::list_resource_templates() const {
  Value t = Value::object();
  t["uriTemplate"] = std::string(kUriPrefix) + "{meeting_id}";
  t["name"] = "meeting";
  t["title"] = "Meeting Markdown";
  t["description"] = "A meeting's metadata, stored notes, and transcript";
  t["mimeType"] = "text/markdown";
  return Value{{"resourceTemplates", Value::array({std::move(t)})}};
}

std::expected<Value, MeetingsServer::ResourceError> MeetingsServer::read_resource(const std::string& uri) const {
  if (!uri.starts_with(kUriPrefix)) return std::unexpected(ResourceError{-32002, "unknown resource " + uri});
  std::string_view id = std::string_view(uri).substr(kUriPrefix.size());
  while (id.ends_with('/')) id.remove_suffix(1);
  const std::uint64_t now = base::unix_time_ms();
  // The id is only ever compared with the ids of the listed meetings, never joined to a path.
  auto document = [&]() -> base::Result<std::string> {
    const auto loaded = BASE_TRY(load(*catalogue_));
    return query::meeting_document(loaded, id, {}, std::nullopt, now);
  }();
  if (!document) return std::unexpected(ResourceError{-32002, document.error().message()});
  Value item = Value::object();
  item["uri"] = uri;
  item["mimeType"] = "text/markdown";
  item["text"] = std::move(*document);
  return Value{{"contents", Value::array({std::move(item)})}};
}

}  // namespace tavrin::meeting::mcp
