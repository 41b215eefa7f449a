#pragma once
// A meeting's transcript lines: the entry record, its one-line JSON form in "transcript.ndjson",
// the reader of complete lines, turns of one speaker, and the published pair of files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/report.hpp"
#include "meeting/manifest.hpp"

namespace tavrin::meeting {

struct TranscriptEntry {
  MeetingSource source = MeetingSource::system;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;
  std::optional<std::string> speaker;
  std::optional<std::string> name;
  friend bool operator==(const TranscriptEntry&, const TranscriptEntry&) = default;
};
const base::json::Record<TranscriptEntry>& json_record(base::json::For<TranscriptEntry>);

// How far the live transcript has covered each track, in milliseconds.
struct RollingCoverage {
  std::optional<std::uint64_t> system;
  std::optional<std::uint64_t> microphone;
  friend bool operator==(const RollingCoverage&, const RollingCoverage&) = default;
};
const base::json::Record<RollingCoverage>& json_record(base::json::For<RollingCoverage>);
struct CoverageLine {
  RollingCoverage covered_ms;
  friend bool operator==(const CoverageLine&, const CoverageLine&) = default;
};
const base::json::Record<CoverageLine>& json_record(base::json::For<CoverageLine>);
// One line of "transcript.rolling.ndjson": the coverage (tried first) or a transcript line.
struct RollingLine : std::variant<CoverageLine, TranscriptEntry> {
  using variant::variant;
};
const base::json::Union<RollingLine>& json_union(base::json::For<RollingLine>);
base::Result<RollingLine> parse_rolling_line(std::string_view line);
std::string rolling_line_text(const RollingLine& line);

// The compact one-line JSON of an entry, without its line end.
std::string entry_line(const TranscriptEntry& entry);
// One line of "transcript.ndjson".
base::Result<TranscriptEntry> parse_entry_line(std::string_view line);
// Every complete line of `text`: what follows the last line feed (a write cut short) is left
// out, blank lines are skipped, and the first line that does not parse fails the whole read.
base::Result<std::vector<TranscriptEntry>> parse_transcript_entries(std::string_view text);
// The same for a file; "could not read {}" when it cannot be read.
base::Result<std::vector<TranscriptEntry>> read_transcript_entries(const std::filesystem::path& path);
// The lines of a rolling transcript that the caller has already cut to its complete lines:
// empty lines are skipped and the first line that does not parse fails the whole read.
base::Result<std::vector<RollingLine>> read_rolling_lines(std::string_view complete_lines);
// The readers of a catalogue, where a file that is still being written must not hide the rest:
// every complete line (what follows the last line feed is left out), blank lines (only spaces,
// tabs, carriage returns, line feeds or form feeds) skipped, and a line that does not read
// counted and skipped.
struct CountedEntries {
  std::vector<TranscriptEntry> entries;
  std::size_t unreadable = 0;
};
CountedEntries read_entry_lines_counted(std::string_view text);
// The same for a rolling transcript; its coverage records are dropped.
CountedEntries read_rolling_entries_counted(std::string_view text);
// The last coverage (a later one replaces an earlier one) and the transcript lines in order.
struct RollingSplit {
  std::optional<RollingCoverage> coverage;
  std::vector<TranscriptEntry> entries;
};
RollingSplit split_rolling_lines(std::vector<RollingLine> lines);

// "{:02}:{:02}" of whole minutes (not wrapped at an hour) and seconds.
std::string elapsed_label(std::uint64_t ms);
// The name, else "Speaker N" from the id's trailing digits plus one (the whole id when it has
// none), else "Them" (system) or "You" (microphone).
std::string speaker_label(MeetingSource source, const std::optional<std::string>& speaker,
                          const std::optional<std::string>& name);

// The labels of one transcript's speakers. Each track is diarized on its own, so two people can
// come back under the same id (or ids that number alike), one per track: a speaker is its track
// and its id, and an unnamed speaker whose label a speaker of the other track also shows is told
// apart by its track, as "Speaker 1 (system audio)" and "Speaker 1 (microphone)".
class SpeakerLabels {
 public:
  SpeakerLabels() = default;
  explicit SpeakerLabels(std::span<const TranscriptEntry> entries);
  void add(MeetingSource source, const std::optional<std::string>& speaker, const std::optional<std::string>& name);
  // Whether the speaker's plain label is one a speaker of the other track shows too.
  bool shared(MeetingSource source, const std::optional<std::string>& speaker,
              const std::optional<std::string>& name) const;
  // The label in the files and requests the app writes.
  std::string operator()(MeetingSource source, const std::optional<std::string>& speaker,
                         const std::optional<std::string>& name) const;
  std::string operator()(const TranscriptEntry& entry) const { return (*this)(entry.source, entry.speaker, entry.name); }
  // The same in the interface language: `plain` with the track's translated mark when shared.
  std::string shown(std::string plain, MeetingSource source, const std::optional<std::string>& speaker,
                    const std::optional<std::string>& name) const;

 private:
  // Each unnamed diarized label with the tracks (bit 0 system, bit 1 microphone) that show it.
  std::map<std::string, unsigned, std::less<>> tracks_;
};

namespace transcript {
// Consecutive lines of one track, speaker and name become one turn while each starts at most
// 3000 ms after the turn ends.
std::vector<TranscriptEntry> merge_turns(std::span<const TranscriptEntry> entries);
std::vector<TranscriptEntry> merge_turns(std::vector<TranscriptEntry>&& entries);
}  // namespace transcript

namespace publish {
// "**{elapsed} {speaker}**  {text}" of one entry, its speaker labelled among the transcript's.
std::string markdown_line(const TranscriptEntry& entry, const SpeakerLabels& labels = {});
// Writes "transcript.ndjson" and "transcript.md" (titled by the manifest's shown title) through
// ".tmp" siblings made 0600 at their creation, synced, then renamed NDJSON first.
base::Result<void> publish_transcript(const std::filesystem::path& folder, const MeetingManifest& manifest,
                                      std::span<const TranscriptEntry> entries);
}  // namespace publish

namespace delta {
// Turns as "**{label}** · {elapsed}\n{text}", separated by a blank line, no final line end.
std::string markdown_paragraphs(std::span<const TranscriptEntry> entries,
                                const std::function<std::string(const TranscriptEntry&)>& label);
}  // namespace delta

}  // namespace tavrin::meeting
