#pragma once
// The `meetings` subcommands answered without the app: list, show, chapters, search and import.
// They read the meeting folders and never write them (an import adds a meeting of its own).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/report.hpp"
#include "control/cli/cli.hpp"
#include "control/cli/terminal_text.hpp"
#include "control/cli/terminal_text.hpp"
#include "meeting/import.hpp"
#include "meeting/query/query.hpp"

namespace tavrin::control::transcript_cli {

struct MeetingSummary {
  std::string id;
  std::string title;
  std::uint64_t timestamp_ms = 0;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> application;
  meeting::MeetingKind kind = meeting::MeetingKind::call;
  meeting::MeetingStatus status = meeting::MeetingStatus::starting;
  bool in_progress = false;
  meeting::query::TranscriptSource transcript_source = meeting::query::TranscriptSource::missing;
  std::vector<std::string> warnings;
  std::optional<std::string> error;  // the manifest's: why the meeting failed
};
MeetingSummary summarize_meeting(const meeting::query::LoadedMeeting& meeting, std::uint64_t now_ms);

// "latest" is the newest meeting; anything else an id or a unique prefix of one.
base::Result<const meeting::query::LoadedMeeting*> resolve_meeting(const meeting::query::LoadedMeetings& loaded,
                                                                    const std::string& id);

// The lines that end after the range's start, start before its end and match the selection.
std::vector<meeting::TranscriptEntry> lines_in_range(std::span<const meeting::TranscriptEntry> lines,
                                                     const meeting::query::OffsetRange& range,
                                                     const std::optional<meeting::query::SpeakerSelection>& speaker);
void keep_speaker_lines(std::vector<meeting::TranscriptEntry>& lines,
                        const std::optional<meeting::query::SpeakerSelection>& speaker);
std::vector<std::string> trimmed_values(std::span<const std::string> values);

// One printed search hit: the meeting, where the line lies, the score rounded to two decimals,
// the meeting's texts and flags. The caller writes the keys.
struct SearchRow {
  const meeting::query::LoadedMeeting* meeting = nullptr;
  std::size_t line = 0;
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
  std::optional<float> score;
  std::string id;
  std::string title;
  std::string snippet;
  bool in_progress = false;
};
// At most `limit` rows, one per hit in order.
std::vector<SearchRow> search_rows(std::span<const meeting::query::SearchHit> hits, std::size_t limit);

// Every object's keys in ascending order, at every depth.
base::json::Value sorted_keys(const base::json::Value& value);
// Two-space indented, keys sorted, one newline after the closing brace.
cli::Printout json_text_sorted(const base::json::Value& value);

// What the commands need from outside; the defaults are this process's.
struct MeetingsEnvironment {
  std::function<base::Result<std::filesystem::path>()> data_dir;
  std::function<std::uint64_t()> now_ms;
  std::function<bool()> subtitle_export;
  std::function<base::Result<meeting::import::ImportOutcome>(const meeting::import::ImportRequest&)> import;
};
MeetingsEnvironment process_environment();
// The same without `import`, which alone needs the codecs, the cloud client and the keyring:
// for the subcommands that read the stored meetings.
MeetingsEnvironment reading_environment();

// The answer's text, or why the command failed.
base::Result<cli::Printout> meetings_output(const cli::MeetingsCommand& command, const MeetingsEnvironment& env);

// Prints the answer on standard output in its own form; the error goes back to the dispatcher, which prints it.
// The subcommands that drive the running app fail with "this command needs the running Tavrin".
base::Result<void> run_meetings(const cli::MeetingsCommand& command);
base::Result<void> run_meetings(const cli::MeetingsCommand& command, const MeetingsEnvironment& env);

}  // namespace tavrin::control::transcript_cli
