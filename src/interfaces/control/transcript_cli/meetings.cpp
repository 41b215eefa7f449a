#include "control/transcript_cli/meetings.hpp"

#include <algorithm>
#include <cstdio>

#include "app_paths/app_paths.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "control/cli/terminal_text.hpp"
#include "control/transcript_cli/history.hpp"
#include "control/transcript_cli/json_values.hpp"
#include "control/transcript_cli/subtitles.hpp"
#include "desktop/acp/agent_groups.hpp"
#include "desktop/i18n.hpp"
#include "dictation/vocabulary.hpp"
#include "labs/labs.hpp"

namespace tavrin::control::transcript_cli {

namespace fs = std::filesystem;
namespace query = meeting::query;
using base::json::Value;
using meeting::TranscriptEntry;

namespace {

constexpr int kSubtitleExportBit = 11;

Value summary_object(const MeetingSummary& s) {
  Value o = Value::object();
  o["application"] = optional_text(s.application);
  o["duration_ms"] = s.duration_ms;
  o["error"] = optional_text(s.error);
  o["id"] = s.id;
  o["in_progress"] = s.in_progress;
  o["kind"] = std::string(base::json::word_of(s.kind));
  o["status"] = std::string(base::json::word_of(s.status));
  o["timestamp_ms"] = s.timestamp_ms;
  o["title"] = s.title;
  o["transcript_source"] = std::string(query::source_word(s.transcript_source));
  Value warnings = Value::array();
  for (const std::string& w : s.warnings) warnings.push_back(w);
  o["warnings"] = std::move(warnings);
  return o;
}

Value chapter_object(const query::ChapterView& c) {
  Value o = Value::object();
  o["end_ms"] = c.end_ms;
  o["number"] = c.number;
  o["start_ms"] = c.start_ms;
  o["summary"] = c.summary;
  o["title"] = c.title;
  return o;
}

base::Result<Value> entries_array(std::span<const TranscriptEntry> lines) {
  Value out = Value::array();
  for (const TranscriptEntry& e : lines) out.push_back(BASE_TRY(base::json::write_value(e)));
  return out;
}

Value notes_object(const meeting::MeetingManifest& manifest) {
  if (!manifest.notes) return Value(nullptr);
  Value o = Value::object();
  o["generated_at_ms"] = manifest.notes->generated_at_ms;
  o["summary"] = manifest.notes->summary;
  o["title"] = manifest.notes->title;
  return o;
}

base::Result<Value> chapters_array(const query::LoadedMeeting& m, std::uint64_t now_ms) {
  Value out = Value::array();
  for (std::uint64_t n = 1; n <= m.manifest.chapters.size(); ++n) {
    out.push_back(chapter_object(BASE_TRY(query::chapter_by_number(m, n, now_ms))));
  }
  return out;
}

// The transcript object of `show --json`, without "range" and "speaker".
base::Result<Value> transcript_object(const query::LoadedMeeting& m, std::span<const TranscriptEntry> lines,
                                      std::uint64_t now_ms) {
  Value o = Value::object();
  if (!m.manifest.chapters.empty()) o["chapters"] = BASE_TRY(chapters_array(m, now_ms));
  o["entries"] = BASE_TRY(entries_array(lines));
  o["meeting"] = summary_object(summarize_meeting(m, now_ms));
  o["notes"] = notes_object(m.manifest);
  o["version"] = 1;
  return o;
}

base::Result<cli::Printout> show(const cli::meetings_command::Show& args, const MeetingsEnvironment& env,
                               std::uint64_t now_ms) {
  const bool subtitles = args.srt || args.vtt;
  if (subtitles && !env.subtitle_export()) {
    return std::unexpected(base::Report(
        "Subtitle export is a Labs feature and is off. Turn it on with `tavrin labs on subtitle-export` or in "
        "Settings › Labs."));
  }
  const query::OffsetRange range = BASE_TRY(query::parse_offset_range(args.from, args.to));
  const fs::path data = BASE_TRY(env.data_dir());
  // The offline readers read and never write, not even the search index's cache: that is the
  // MCP server's, whose searches come one after another. Of the meetings not shown, only what a
  // load counts is kept.
  const auto loaded = BASE_TRY(query::load_counted(data / "meetings"));
  const query::LoadedMeeting& m = *BASE_TRY(resolve_meeting(loaded, args.id));
  std::optional<query::SpeakerSelection> speaker;
  if (args.speaker) speaker = BASE_TRY(query::speaker_selection(*args.speaker, m));

  if (args.chapter) {
    query::ChapterView chapter = BASE_TRY(query::chapter_by_number(m, *args.chapter, now_ms));
    keep_speaker_lines(chapter.entries, speaker);
    if (subtitles) return subtitles::write_cues(chapter.entries, !args.srt);
    if (!args.json) return query::chapter_report(loaded, m, *args.chapter, speaker, now_ms);
    Value o = BASE_TRY(transcript_object(m, chapter.entries, now_ms));
    o["chapter"] = chapter_object(chapter);
    if (speaker) o["speaker"] = speaker->label;
    return json_text_sorted(o);
  }
  if (!args.json && !subtitles) return query::transcript_report(m, range, speaker, now_ms);
  BASE_TRY(query::check_range(range, m, now_ms));
  const auto lines = lines_in_range(m.entries, range, speaker);
  if (subtitles) return subtitles::write_cues(lines, !args.srt);
  Value o = BASE_TRY(transcript_object(m, lines, now_ms));
  if (range.from_ms || range.to_ms) {
    Value r = Value::object();
    r["from_ms"] = range.from_ms.value_or(0);
    r["to_ms"] = range.to_ms ? Value(*range.to_ms) : Value(nullptr);
    o["range"] = std::move(r);
  }
  if (speaker) o["speaker"] = speaker->label;
  return json_text_sorted(o);
}

base::Result<cli::Printout> list(const cli::meetings_command::List& args, const query::LoadedMeetings& loaded,
                               std::uint64_t now_ms) {
  const query::ListFilter filter{args.since, args.until, std::nullopt, args.limit, true};
  if (!args.json) return query::list_report(loaded, filter, now_ms);
  const query::MeetingList list = BASE_TRY(query::filter_meetings(loaded, filter, now_ms));
  Value meetings = Value::array();
  for (std::size_t i = 0; i < list.meetings.size() && i < args.limit; ++i) {
    meetings.push_back(summary_object(summarize_meeting(*list.meetings[i], now_ms)));
  }
  Value skipped = Value::array();
  for (const query::SkippedFolder& s : list.skipped) {
    Value o = Value::object();
    o["id"] = s.id;
    o["reason"] = s.reason;
    skipped.push_back(std::move(o));
  }
  Value o = Value::object();
  o["meetings"] = std::move(meetings);
  o["skipped"] = std::move(skipped);
  o["truncated"] = list.meetings.size() > args.limit;
  o["version"] = 1;
  return json_text_sorted(o);
}

base::Result<cli::Printout> import(const cli::meetings_command::Import& args, const MeetingsEnvironment& env) {
  const meeting::import::ImportRequest request{args.file, args.title, trimmed_values(args.attendees), args.fps,
                                               !args.no_vision};
  const auto outcome = BASE_TRY(env.import(request));
  if (args.json) {
    Value o = Value::object();
    o["duration_ms"] = outcome.duration_ms ? Value(*outcome.duration_ms) : Value(nullptr);
    o["id"] = outcome.id;
    o["title"] = outcome.title;
    o["version"] = 1;
    o["vision_frames"] = outcome.vision_frames;
    o["vision_warning"] = optional_text(outcome.vision_warning);
    return json_text_sorted(o);
  }
  std::string out = "Imported " + outcome.id + " (" + cli::one_line(outcome.title) + ")\n";
  if (outcome.vision_frames > 0) out += "Vision frames analyzed: " + std::to_string(outcome.vision_frames) + "\n";
  if (outcome.vision_warning) out += "Warning: " + cli::one_line(*outcome.vision_warning) + "\n";
  return out;
}

}  // namespace

MeetingSummary summarize_meeting(const query::LoadedMeeting& m, std::uint64_t now_ms) {
  query::TranscriptFacts facts = query::transcript_facts(m);
  return MeetingSummary{m.manifest.id,
                        m.manifest.display_title(),
                        m.manifest.created_at_ms,
                        query::meeting_duration_ms(m, now_ms),
                        m.manifest.app,
                        m.manifest.kind,
                        m.status,
                        m.in_progress,
                        facts.source,
                        std::move(facts.warnings),
                        m.manifest.error};
}

base::Result<const query::LoadedMeeting*> resolve_meeting(const query::LoadedMeetings& loaded, const std::string& id) {
  if (id == "latest") {
    if (loaded.meetings.empty()) return std::unexpected(base::Report("No meetings found."));
    return &loaded.meetings.front();
  }
  return query::find_meeting(loaded, id, 1);
}

std::vector<TranscriptEntry> lines_in_range(std::span<const TranscriptEntry> lines, const query::OffsetRange& range,
                                            const std::optional<query::SpeakerSelection>& speaker) {
  std::vector<TranscriptEntry> out;
  for (const TranscriptEntry& e : lines) {
    if (range.from_ms && e.end_ms <= *range.from_ms) continue;
    if (range.to_ms && e.start_ms >= *range.to_ms) continue;
    if (speaker && !speaker->matches(e)) continue;
    out.push_back(e);
  }
  return out;
}

void keep_speaker_lines(std::vector<TranscriptEntry>& lines, const std::optional<query::SpeakerSelection>& speaker) {
  if (!speaker) return;
  std::erase_if(lines, [&](const TranscriptEntry& e) { return !speaker->matches(e); });
}

std::vector<std::string> trimmed_values(std::span<const std::string> values) {
  std::vector<std::string> out;
  for (const std::string& v : values) {
    const std::string_view t = base::unicode::trim(v);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::vector<SearchRow> search_rows(std::span<const query::SearchHit> hits, std::size_t limit) {
  std::vector<SearchRow> rows;
  for (std::size_t i = 0; i < hits.size() && i < limit; ++i) {
    const query::SearchHit& hit = hits[i];
    rows.push_back({hit.meeting, hit.line, hit.start_ms, hit.end_ms,
                    hit.score ? std::optional(score_two_decimals(*hit.score)) : std::nullopt, hit.meeting->manifest.id,
                    hit.meeting->manifest.display_title(), hit.snippet, hit.meeting->in_progress});
  }
  return rows;
}

Value sorted_keys(const Value& value) {
  if (value.is_array()) {
    Value out = Value::array();
    for (const Value& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::ranges::sort(keys);
  Value out = Value::object();
  for (const std::string& key : keys) out[key] = sorted_keys(value[key]);
  return out;
}

cli::Printout json_text_sorted(const Value& value) { return cli::json_printout(sorted_keys(value)); }

MeetingsEnvironment reading_environment() {
  return MeetingsEnvironment{
      [] { return app_paths::app_data_dir(); },
      [] { return base::unix_time_ms(); },
      [] { return ((labs::current_mask() >> kSubtitleExportBit) & 1U) != 0; },
      nullptr,
  };
}

MeetingsEnvironment process_environment() {
  auto environment = reading_environment();
  environment.import = [](const meeting::import::ImportRequest& request) -> base::Result<meeting::import::ImportOutcome> {
    // The import writes notes as the app does at a meeting's end, with the writer and the agent
    // of the settings: they are applied here first. The command line keeps the language it chose
    // at its start, so that one command never speaks two languages.
    const auto language = desktop::i18n::UI_LANGUAGE.load(std::memory_order_relaxed);
    auto settings = app_settings::persistence::load_settings();
    desktop::i18n::UI_LANGUAGE.store(language, std::memory_order_relaxed);
    if (!settings) return std::unexpected(std::move(settings).error().context("could not read settings.json"));
    auto outcome = meeting::import::import_recording(request);
    // A coding agent's adapter runs in a process group of its own, which this process's end would
    // leave running.
    desktop::acp::end_agent_groups();
    return outcome;
  };
  return environment;
}

base::Result<cli::Printout> meetings_output(const cli::MeetingsCommand& command, const MeetingsEnvironment& env) {
  namespace mc = cli::meetings_command;
  const std::uint64_t now_ms = env.now_ms();
  if (const auto* c = std::get_if<mc::Show>(&command)) return show(*c, env, now_ms);
  if (const auto* c = std::get_if<mc::Import>(&command)) return import(*c, env);
  const bool reader = std::holds_alternative<mc::List>(command) || std::holds_alternative<mc::Chapters>(command) ||
                      std::holds_alternative<mc::Search>(command);
  if (!reader) return std::unexpected(base::Report("this command needs the running Tavrin"));
  const fs::path data = BASE_TRY(env.data_dir());
  // A listing prints a few rows of many meetings: it opens only the transcripts of its rows.
  if (const auto* c = std::get_if<mc::List>(&command)) {
    return list(*c, BASE_TRY(query::load_listing(data / "meetings")), now_ms);
  }
  if (const auto* c = std::get_if<mc::Chapters>(&command)) {
    const auto loaded = BASE_TRY(query::load_counted(data / "meetings"));
    const query::LoadedMeeting& m = *BASE_TRY(resolve_meeting(loaded, c->id));
    if (!c->json) return query::chapters_report(loaded, m, now_ms);
    Value o = Value::object();
    o["chapters"] = BASE_TRY(chapters_array(m, now_ms));
    o["meeting"] = summary_object(summarize_meeting(m, now_ms));
    o["refined"] = m.manifest.chapters_refined;
    o["version"] = 1;
    return json_text_sorted(o);
  }
  const auto& search = std::get<mc::Search>(command);
  const auto vocabulary = dictation::vocabulary::read_from_settings(data);
  query::SearchArgs request;
  request.query = search.query;
  request.since = search.since;
  request.until = search.until;
  request.speaker = search.speaker;
  request.limit = search.limit;
  // A search of many meetings keeps each one's counts, not its lines and passages.
  return query::search_report(BASE_TRY(query::load_counted(data / "meetings")), request, vocabulary, now_ms);
}

base::Result<void> run_meetings(const cli::MeetingsCommand& command) { return run_meetings(command, process_environment()); }

base::Result<void> run_meetings(const cli::MeetingsCommand& command, const MeetingsEnvironment& env) {
  const cli::Printout out = BASE_TRY(meetings_output(command, env));
  if (!cli::print_answer(stdout, out)) {
    return std::unexpected(base::Report("could not write to standard output"));
  }
  return {};
}

}  // namespace tavrin::control::transcript_cli
