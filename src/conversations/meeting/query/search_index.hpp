#pragma once
// What reading a finished meeting's transcript produced, kept on disk between processes: the
// warnings, which transcript counted, how many lines it held and each search passage's counted
// words with their stems in order. A cold `tavrin mcp` or `tavrin meetings` reads this in place
// of analysing every transcript again, and a search ranks from it alone; the texts are the
// transcript's own, read again for the hits a search shows. It is a cache and nothing more: an
// entry is used only when the folder's file stamps are those it was built from, and a damaged,
// stale or older-format entry is read as absent.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meeting/query/query.hpp"

namespace tavrin::meeting::query {

// What tells a folder's files apart from the last time it was read: each file's length and
// modification time, or that its metadata could not be read.
inline constexpr std::array<std::string_view, 6> kStampedFiles = {
    "speakers.json", "manifest.json", "transcript.rolling.error.txt", "transcript.ndjson", "transcript.md",
    "transcript.rolling.ndjson"};
struct FileStamp {
  std::uint64_t length = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> modified;  // seconds, nanoseconds
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
using Fingerprint = std::array<std::optional<FileStamp>, kStampedFiles.size()>;
Fingerprint fingerprint_of(const std::filesystem::path& folder);
// A meeting folder as one read of its listing shows it: the stamps of the files a load reads,
// taken only for the files that are there, and whether a recording lock file is there. A folder
// that cannot be listed is looked at file by file, its lock taken as there.
struct FolderLook {
  Fingerprint stamps;
  bool lock_file = false;
  bool has(std::size_t stamped) const { return stamps[stamped].has_value(); }
};
FolderLook look_at_folder(const std::filesystem::path& folder);
// Positions in kStampedFiles.
inline constexpr std::size_t kSpeakersFile = 0, kManifestFile = 1, kRollingErrorFile = 2, kFinalFile = 3,
                             kFinalMarkdownFile = 4, kRollingFile = 5;

// One meeting folder's transcript as read, with the passages' counts. The lines themselves are
// not stored: they are the transcript's, which the stamps say is unchanged.
struct IndexedTranscript {
  TranscriptSource source = TranscriptSource::missing;
  std::vector<std::string> warnings;
  std::size_t line_count = 0;       // as the catalogue keeps them: no blank lines, by start
  std::uint64_t latest_end_ms = 0;  // the latest end among the lines
  PassageSummary summary;           // of the transcript passages, never the notes
  // Read with IndexRead::counts: per transcript passage, its first line, its tokens and its
  // stems' counts; with IndexRead::passages its stems in order besides.
  std::vector<std::size_t> first_line;
  std::vector<std::uint32_t> token_counts;
  std::vector<TermCounts> term_counts;
  std::vector<std::vector<StemId>> stems;
};
// How much of an entry a read builds: what a load keeps of every meeting; that and each
// passage's counts; or those and each passage's stems in order (for phrases and adjacent words).
enum class IndexRead : std::uint8_t { summary, counts, passages };
// The transcript passages of an entry read with its counts, their texts taken from `lines`, the
// transcript's lines as the catalogue keeps them; none when they are not the lines counted.
std::optional<MeetingPassages> passages_over(IndexedTranscript&& entry, std::span<const TranscriptEntry> lines);
// The transcript passages of an entry read with its counts, without their texts, speakers and
// times (`MeetingPassages::counted_only`): what a search ranks by.
MeetingPassages counted_passages(IndexedTranscript&& entry);
// As `counted_passages`, with documents only for the passages that hold a counted stem
// (`MeetingPassages::held`): an entry read for a search counts only the stems it looks for, and
// a passage without any is never a hit.
MeetingPassages held_passages(IndexedTranscript&& entry);

// When a meeting folder's own listing last changed: a file made, removed or renamed in it moves
// both times on, so that equal times tell the same files are there without listing them.
struct FolderTimes {
  std::pair<std::int64_t, std::int64_t> modified{}, changed{};  // seconds, nanoseconds
  friend bool operator==(const FolderTimes&, const FolderTimes&) = default;
};
std::optional<FolderTimes> folder_times(const std::filesystem::path& folder);

// What a load keeps of one finished meeting folder in the folder file: the small files it reads
// as they were, and what its transcript's entry sums up, so that a later load opens none of the
// folder's files for a meeting it does not show.
struct FolderRecord {
  std::string name;
  FolderTimes times;
  Fingerprint stamps;
  std::string manifest;                      // the bytes of manifest.json
  std::optional<std::string> rolling_error;  // of transcript.rolling.error.txt, when there
  std::optional<std::string> speakers;       // of speakers.json, when there
  TranscriptSource source = TranscriptSource::missing;
  std::vector<std::string> warnings;
  std::uint64_t latest_end_ms = 0;
  // Of the transcript passages, never the notes; shared with the meeting read from the record.
  std::shared_ptr<const PassageSummary> summary = std::make_shared<const PassageSummary>();
};
// The records of every finished meeting of the folder, by name, and the time (of the clock file
// times are taken from) before the load that made them looked at any folder: a record whose
// files' times are not before it may have changed within the same tick, and is not trusted.
struct FolderFile {
  std::pair<std::int64_t, std::int64_t> looked_at{};
  std::vector<FolderRecord> records;  // by name
};
// The clock file times come from, as a load's looked_at.
std::pair<std::int64_t, std::int64_t> file_clock_now();
// The record's look at its folder when the folder's listing and every file it names are as the
// record saw them, taken with one look at each of those files; none when anything differs or
// could have changed unseen. `meetings` is a descriptor of the meetings folder (opened with
// O_PATH is enough) that holds the folder `record.name`.
std::optional<FolderLook> unchanged_look(int meetings, const FolderRecord& record,
                                         std::pair<std::int64_t, std::int64_t> looked_at);

// The entries of one meetings folder, one file per meeting folder under
// "<app data>/caches/meeting-search/<folder key>/", and beside them one file for the folder
// ("folder.records") that a load reads in place of each meeting's small files.
class SearchIndex {
 public:
  // The index of `meetings` in the app data folder; none when there is no app data folder.
  static std::shared_ptr<const SearchIndex> of_meetings(const std::filesystem::path& meetings);
  // The index of `meetings` in the app data folder `data`.
  static std::shared_ptr<const SearchIndex> in_data(const std::filesystem::path& data,
                                                    const std::filesystem::path& meetings);
  SearchIndex(std::filesystem::path folder, std::filesystem::path meetings);
  const std::filesystem::path& folder() const { return folder_; }

  // The entry of the meeting folder `name` when it was built from exactly these stamps; the
  // passages are always summed up, and their counts kept when `what` asks.
  std::optional<IndexedTranscript> read(std::string_view name, const Fingerprint& stamps,
                                        IndexRead what = IndexRead::passages,
                                        const SearchedStems* searched = nullptr) const;
  // Replaces the entry by a rename, so that a reader or another writer never meets half a file.
  // A failure leaves no entry behind and is otherwise only logged: the next load reads again.
  // `meeting` holds the transcript as read and its passages, the notes' document last if any.
  void write(std::string_view name, const Fingerprint& stamps, const LoadedMeeting& meeting) const;

  // Removes the entries of meeting folders not among `names`; gives the names of those left, in
  // order, so that a load opens only entries that are there (none without an index folder).
  std::vector<std::string> keep_only(std::vector<std::string> names) const;

  // The bytes of an entry and their reading, for the tests of damaged entries.
  std::string encode(std::string_view name, const Fingerprint& stamps, const LoadedMeeting& meeting) const;
  std::optional<IndexedTranscript> decode(std::string_view bytes, std::string_view name, const Fingerprint& stamps,
                                          IndexRead what = IndexRead::passages,
                                          const SearchedStems* searched = nullptr) const;
  std::filesystem::path entry_path(std::string_view name) const;

  // The folder file, when it is whole and of this meetings folder; `state` tells why not.
  enum class FileState : std::uint8_t { whole, missing, older, damaged };
  std::optional<FolderFile> read_folder_file(FileState* state = nullptr) const;
  // Replaces it by a rename; a failure is only logged.
  void write_folder_file(const FolderFile& file) const;
  std::string encode_folder_file(const FolderFile& file) const;
  std::optional<FolderFile> decode_folder_file(std::string_view bytes) const;
  std::filesystem::path folder_file_path() const;

 private:
  std::filesystem::path folder_;
  std::string meetings_;  // the meetings folder the entries belong to, stored in each of them
};

}  // namespace tavrin::meeting::query
