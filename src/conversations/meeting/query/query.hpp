#pragma once
// Reading meetings back: the times they are listed and searched with.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.hpp"
#include "meeting/manifest.hpp"
#include "meeting/query/search_rank.hpp"
#include "meeting/roster/roster.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::query {

// The local date and time with the UTC offset, "2026-12-16T09:05:00+02:00".
std::string format_local_time(std::uint64_t ms_since_epoch);

// A time a user typed, as Unix milliseconds: "now", "today", "yesterday" (local midnights; as an
// upper bound a day reaches to its end), "7d" or "36h ago", 10 digits of Unix seconds or more of
// milliseconds, a local date "2026-10-15" or date-time "2026-10-15T14:00", or one with a zone.
base::Result<std::uint64_t> parse_time_bound(std::string_view text, std::uint64_t now_ms, bool upper);

// ---- Meetings read back from their folders, never written ----------------------------------

enum class TranscriptSource : std::uint8_t { final_transcript, rolling, missing };
std::string_view source_word(TranscriptSource source);  // "final", "rolling", "missing"

// A meeting's search passages: runs of one speaker's lines at most 3000 ms apart and 60 words
// long, then the meeting's own documents: its title when it has one of its own, then the stored
// notes when there are any.
struct MeetingPassages {
  std::vector<SearchDocument> documents;
  std::vector<std::size_t> first_line;  // per transcript passage, the index of its first line
  std::vector<std::uint64_t> end_ms;    // per transcript passage
  bool has_title = false;               // the document after the transcript passages is the title
  bool has_notes = false;               // the last document is the notes
  std::size_t line_count = 0;           // of the transcript lines the passages were built from
  // The transcript passages hold only their counts and stems, taken from the search index: no
  // text, speaker, start or `end_ms` (see `passage_from_lines`).
  bool counted_only = false;
  // When only the transcript passages holding a word searched for are documents (a search's read
  // of the index, see `held_passages`): the passage each of them is, in order. None when every
  // transcript passage is a document.
  std::optional<std::vector<std::uint32_t>> held;
  // The passage a document is: a transcript passage by its number, the title and the notes after
  // the last of them, as when every passage is a document.
  std::size_t passage_of(std::size_t document) const;
};
// The transcript passage of lines [first, last) of a meeting's lines, as `meeting_passages`
// builds it, its counts left out; `end_ms` is the latest end among them.
SearchDocument passage_from_lines(std::span<const TranscriptEntry> lines, std::size_t first, std::size_t last,
                                  std::uint64_t& end_ms);
// What the ranking's statistics need of a meeting's passages, notes included: each stem with the
// number of passages that hold it (by stem number), the passages' tokens and their count.
struct PassageSummary {
  std::vector<std::pair<StemId, std::uint32_t>> stems;
  std::uint64_t tokens = 0;
  std::size_t passages = 0;
};
// A meeting's transcript lines, held as a list of lines. A meeting a catalogue took from its
// search index reads them on first use: a search reports a few meetings, and the lines of all of
// them are most of a cold start's time and of a catalogue's memory. Reading is thread-safe and
// happens once; changing the lines is for whoever builds the meeting, before it is shared.
class MeetingLines {
 public:
  using Read = std::function<std::vector<TranscriptEntry>()>;
  MeetingLines() = default;
  // Implicit, so that lines put together in memory are assigned as they are.
  MeetingLines(std::vector<TranscriptEntry> lines) : lines_(std::move(lines)) {}
  // Lines `read` gives when first used; `latest_end_ms` is the latest end among them.
  static MeetingLines deferred(std::uint64_t latest_end_ms, Read read);
  // Lines `read` gives when first used, their latest end included.
  static MeetingLines deferred(Read read);
  MeetingLines(const MeetingLines& other);
  MeetingLines(MeetingLines&& other) noexcept;
  MeetingLines& operator=(const MeetingLines& other);
  MeetingLines& operator=(MeetingLines&& other) noexcept;
  ~MeetingLines() = default;

  const std::vector<TranscriptEntry>& lines() const { return ready(); }
  std::vector<TranscriptEntry>& lines() { return ready(); }
  // False until a deferred meeting's lines are used.
  bool is_read() const { return ready_.load(std::memory_order_acquire); }
  // The lines for one use: those held (lent for as long as these lines live), else read for this
  // use alone and not kept (a search reads the lines of many meetings, and keeping them would
  // keep most of their text).
  std::shared_ptr<const std::vector<TranscriptEntry>> in_use() const;
  // The latest end of a line (0 without any), known without reading.
  std::uint64_t latest_end_ms() const;

  std::size_t size() const { return lines().size(); }
  bool empty() const { return lines().empty(); }
  const TranscriptEntry* data() const { return lines().data(); }
  const TranscriptEntry* begin() const { return data(); }
  const TranscriptEntry* end() const { return data() + size(); }
  TranscriptEntry* begin() { return lines().data(); }
  TranscriptEntry* end() { return lines().data() + lines().size(); }
  const TranscriptEntry& operator[](std::size_t i) const { return lines()[i]; }
  TranscriptEntry& operator[](std::size_t i) { return lines()[i]; }
  const TranscriptEntry& front() const { return lines().front(); }
  TranscriptEntry& front() { return lines().front(); }
  const TranscriptEntry& back() const { return lines().back(); }
  TranscriptEntry& back() { return lines().back(); }
  void push_back(const TranscriptEntry& line) { lines().push_back(line); }
  void push_back(TranscriptEntry&& line) { lines().push_back(std::move(line)); }

 private:
  const std::vector<TranscriptEntry>& ready() const {
    if (!ready_.load(std::memory_order_acquire)) read_now();
    return lines_;
  }
  std::vector<TranscriptEntry>& ready() {
    if (!ready_.load(std::memory_order_acquire)) read_now();
    return lines_;
  }
  void read_now() const;

  mutable std::mutex mutex_;
  mutable std::atomic<bool> ready_{true};
  mutable std::vector<TranscriptEntry> lines_;  // once `ready_`, never changed through a const path
  mutable Read read_;
  std::optional<std::uint64_t> latest_end_ms_;  // while not read, when known
};
// The stems a search looks for, by text and number. A read of the search index for a search
// keeps the counts of these alone, every other stem of the entry read as `kOtherStem` and left
// out of its summary: a meeting's entry names a thousand stems or more, and a search looks for a
// few.
using SearchedStems = std::vector<std::pair<std::string, StemId>>;
// Never a stem's number, nor the number a ranking gives a stem no text ever had (the largest).
inline constexpr StemId kOtherStem = std::numeric_limits<StemId>::max() - 1;
struct LoadedMeeting;
// Passages read only when a search needs them: most searches find a word in few meetings, and
// the passages of every meeting are most of a catalogue's memory. Reads once for the searches
// that run at the same time; thread-safe.
class LazyPassages {
 public:
  // `read` gives the transcript passages without the meeting's own (title, notes), or none when
  // they must be built from the meeting's lines. The transcript's summary is shared with whoever
  // else keeps it (the folder's records); the own passages' is the meeting's.
  // `counted` gives the transcript passages from the search index alone, counted only (none
  // without an index or a sound entry), and `lines` the transcript's lines when they are still
  // those the entry counted (none when the files changed since).
  using Lines = std::function<std::optional<std::vector<TranscriptEntry>>()>;
  // `counted(order, searched)` gives the passages' stems in order besides their counts when
  // `order` asks, and the counts of `searched` alone.
  using Counted = std::function<std::optional<MeetingPassages>(bool order, const SearchedStems& searched)>;
  LazyPassages(std::shared_ptr<const PassageSummary> transcript, PassageSummary own,
               std::function<std::optional<MeetingPassages>()> read, Counted counted = nullptr, Lines lines = nullptr)
      : transcript_(std::move(transcript)), own_(std::move(own)), read_(std::move(read)),
        counted_(std::move(counted)), lines_(std::move(lines)) {}
  // The summaries of the transcript passages and of the meeting's own, which together are the
  // meeting's.
  std::array<const PassageSummary*, 2> summaries() const { return {transcript_.get(), &own_}; }
  std::shared_ptr<const MeetingPassages> get(const LoadedMeeting& meeting) const;
  // The passages with the transcript's counted only (the counts of `searched` alone), the
  // meeting's own whole when they hold a stem of `searched`, read from the index without the
  // transcript, with their stems in order when `order` asks; none when the index cannot give
  // them.
  std::shared_ptr<const MeetingPassages> counted(const LoadedMeeting& meeting, bool order,
                                                 const SearchedStems& searched) const;
  // The lines counted passages were counted from, for the texts of the hits a search shows.
  std::optional<std::vector<TranscriptEntry>> counted_lines() const;

 private:
  std::shared_ptr<const PassageSummary> transcript_;
  PassageSummary own_;
  std::function<std::optional<MeetingPassages>()> read_;
  Counted counted_;
  Lines lines_;
  mutable std::mutex mutex_;
  // Held only while a search uses them: the passages of every meeting a search met would
  // otherwise stay in memory after its answer.
  mutable std::weak_ptr<const MeetingPassages> read_passages_;
};
// What reading a meeting's transcript says besides its lines.
struct TranscriptFacts {
  TranscriptSource source = TranscriptSource::missing;
  std::vector<std::string> warnings;
};
class UnreadTranscript;
struct LoadedMeeting {
  MeetingManifest manifest;
  MeetingLines entries;  // in time order
  MeetingStatus status = MeetingStatus::starting;
  TranscriptSource source = TranscriptSource::missing;
  bool in_progress = false;  // a live process holds the recording lock
  std::vector<std::string> warnings;
  roster::Roster roster;  // from "speakers.json"; empty without one
  // Built once when the folder is read; a meeting put together in memory has none, and a search
  // builds them for that call.
  std::shared_ptr<const MeetingPassages> passages;
  // In place of `passages` for a meeting a catalogue took from its search index.
  std::shared_ptr<const LazyPassages> lazy_passages;
  // Set by a listing load, which opens a transcript only for a meeting whose row needs it: then
  // `entries` are read on first use, `source` and `warnings` are read through
  // `transcript_facts` alone, and `roster` is left empty (no row shows it).
  std::shared_ptr<const UnreadTranscript> unread;
};
// The meeting's transcript source and reading warnings, read now when its load left them unread.
TranscriptFacts transcript_facts(const LoadedMeeting& meeting);
// The first lines of a meeting's transcript, as a listing's row shows them, read from no more than
// the first `max_bytes` of the transcript file when a listing load left it unread (cut at the
// last whole line): a list of a thousand meetings reads a few kilobytes of each, never whole
// transcripts. Transcripts are written in order of start, so these are the first lines of a whole
// read. Lines already in memory are taken from there.
struct TranscriptHead {
  std::vector<TranscriptEntry> lines;  // the first `count`, blank lines left out, in order of start
  TranscriptFacts facts;               // the warnings of the part read
  // The transcript was read to its end: `latest_end_ms` is the latest end of all its lines.
  bool whole = false;
  std::uint64_t latest_end_ms = 0;
};
TranscriptHead transcript_head(const LoadedMeeting& meeting, std::size_t count, std::size_t max_bytes);
struct SkippedFolder {
  std::string id;
  std::string reason;
};
// Meetings shared with the catalogue that read them, read as a list of meetings. They are not
// changed once read: a later load gives changed folders new ones.
class SharedMeetings {
 public:
  using Ptr = std::shared_ptr<LoadedMeeting>;
  template <class It, class T>
  struct Iterator {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = LoadedMeeting;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;
    It at;
    T& operator*() const { return **at; }
    T* operator->() const { return at->get(); }
    Iterator& operator++() { ++at; return *this; }
    Iterator operator++(int) { Iterator old = *this; ++at; return old; }
    friend bool operator==(const Iterator&, const Iterator&) = default;
  };
  using iterator = Iterator<std::vector<Ptr>::iterator, LoadedMeeting>;
  using const_iterator = Iterator<std::vector<Ptr>::const_iterator, const LoadedMeeting>;

  void push_back(LoadedMeeting meeting) { items_.push_back(std::make_shared<LoadedMeeting>(std::move(meeting))); }
  void push_back(Ptr meeting) { items_.push_back(std::move(meeting)); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  LoadedMeeting& operator[](std::size_t i) { return *items_[i]; }
  const LoadedMeeting& operator[](std::size_t i) const { return *items_[i]; }
  LoadedMeeting& front() { return *items_.front(); }
  const LoadedMeeting& front() const { return *items_.front(); }
  LoadedMeeting& back() { return *items_.back(); }
  const LoadedMeeting& back() const { return *items_.back(); }
  iterator begin() { return {items_.begin()}; }
  iterator end() { return {items_.end()}; }
  const_iterator begin() const { return {items_.begin()}; }
  const_iterator end() const { return {items_.end()}; }
  std::vector<Ptr>& shared() { return items_; }
  const std::vector<Ptr>& shared() const { return items_; }

 private:
  std::vector<Ptr> items_;
};
struct LoadedMeetings {
  SharedMeetings meetings;  // newest first
  std::vector<SkippedFolder> skipped;
};

class SearchIndex;

// The meetings of one meetings folder, kept between loads: a folder is read again only when one
// of its files changed or it started or stopped recording. Loads may come from several threads;
// they run one at a time. With an index, a finished meeting's transcript read before, by this
// process or another, is taken from it.
// When a load reads each meeting's transcript: as it reads the folder; only when a report first
// asks what it holds (a listing shows a few rows of many meetings); or as it reads the folder,
// keeping only the passages' counts and reading the lines again for the meetings a search ranks
// (one search of many meetings).
enum class TranscriptReading : std::uint8_t { at_load, on_use, counted };
class MeetingCatalogue {
 public:
  explicit MeetingCatalogue(std::filesystem::path meetings, std::shared_ptr<const SearchIndex> index = nullptr,
                            TranscriptReading reading = TranscriptReading::at_load);
  ~MeetingCatalogue();
  MeetingCatalogue(const MeetingCatalogue&) = delete;
  MeetingCatalogue& operator=(const MeetingCatalogue&) = delete;
  const std::filesystem::path& folder() const { return meetings_; }
  // Every meeting folder (none when the folder does not exist); folders whose manifest cannot be
  // read are set aside with the reason.
  base::Result<LoadedMeetings> load_meetings() const;

 private:
  struct Cache;
  std::filesystem::path meetings_;
  std::unique_ptr<Cache> cache_;
  std::shared_ptr<const SearchIndex> index_;
  TranscriptReading reading_ = TranscriptReading::at_load;
};

// One load of a catalogue that is not kept, for a caller that asks once.
base::Result<LoadedMeetings> load_meetings(const std::filesystem::path& meetings,
                                           std::shared_ptr<const SearchIndex> index = nullptr);
// One load for a listing: the manifests read, each transcript only when its row is shown, and
// nothing kept for a later load.
base::Result<LoadedMeetings> load_listing(const std::filesystem::path& meetings);
// One load for a command that reads many meetings once (a search, one meeting shown): every
// transcript read, what it says and its passages' counts kept, its lines read again when used,
// and nothing kept for a later load.
base::Result<LoadedMeetings> load_counted(const std::filesystem::path& meetings);
// The meeting with this id (trimmed), else the only one whose id starts with it; a prefix needs
// `shortest_prefix` bytes (the command line, where a person types the id, takes shorter ones).
base::Result<const LoadedMeeting*> find_meeting(const LoadedMeetings& loaded, std::string_view id,
                                                std::size_t shortest_prefix = 6);

// The manifest's duration; while recording, now − created (0 before it); else the last line's end.
std::uint64_t meeting_duration_ms(const LoadedMeeting& meeting, std::uint64_t now_ms);

struct MeetingList {
  std::vector<const LoadedMeeting*> meetings;  // newest first
  std::vector<SkippedFolder> skipped;
};
// "recording", "complete", …; "{} (in progress)" while a process records the meeting.
std::string status_text(bool active, MeetingStatus status);
// "final transcript", "rolling transcript" or "no transcript".
std::string_view transcript_kind_name(TranscriptSource source);
// "{id} \"{title}\" · {start}": how every report names a meeting.
std::string meeting_line(const LoadedMeeting& meeting);

struct ListFilter {
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> query;  // words that must all be in the title, the app or the id
  std::uint32_t limit = 20;          // 0 means 1; at most 200
  bool include_in_progress = true;
};
// The meetings a listing shows, newest first: those not recording unless asked for, ending at or
// after `since`, starting before `until`, and holding every word of the query.
base::Result<MeetingList> filter_meetings(const LoadedMeetings& loaded, const ListFilter& filter, std::uint64_t now_ms);
base::Result<std::string> list_report(const LoadedMeetings& loaded, const ListFilter& filter, std::uint64_t now_ms);

// Offsets from the start of the recording.
struct OffsetRange {
  std::optional<std::uint64_t> from_ms;
  std::optional<std::uint64_t> to_ms;
};
// Each bound as mm:ss, h:mm:ss or seconds.
base::Result<OffsetRange> parse_offset_range(const std::optional<std::string>& from, const std::optional<std::string>& to);
base::Result<void> check_range(const OffsetRange& range, const LoadedMeeting& meeting, std::uint64_t now_ms);

// Who a `speaker` filter keeps: the microphone, the system track, everyone, or a set of
// speakers (source, diarized id, name) of the meeting.
struct SpeakerTriple {
  MeetingSource source = MeetingSource::microphone;
  std::optional<std::string> speaker;
  std::optional<std::string> name;
  friend bool operator==(const SpeakerTriple&, const SpeakerTriple&) = default;
};
struct SpeakerSelection {
  enum class Kind : std::uint8_t { you, them, all, speaker } kind = Kind::all;
  std::string label;  // what the selection is shown as
  std::vector<SpeakerTriple> speakers;  // for Kind::speaker
  bool matches(const TranscriptEntry& entry) const { return matches(entry.source, entry.speaker, entry.name); }
  bool matches(MeetingSource source, const std::optional<std::string>& speaker,
               const std::optional<std::string>& name) const;
};
// The selection of `speaker::select_speaker`, with Kind::all for no filter at all.
base::Result<SpeakerSelection> speaker_selection(std::string_view text, const LoadedMeeting& meeting);
namespace speaker {
// The number shown for a diarized id: its trailing ASCII digits plus one, else the id itself.
std::string speaker_number(std::string_view id);
// White space runs made one space, then lower-cased character by character.
std::string normalize_key(std::string_view text);
// A name, an id, a number ("Speaker 2", "2") or a word for the user or the others; none: no
// filter; an error names the meeting's speakers.
base::Result<std::optional<SpeakerSelection>> select_speaker(std::string_view text,
                                                             std::span<const TranscriptEntry> lines);
}  // namespace speaker
inline bool matches_selection(const SpeakerSelection& selection, const TranscriptEntry& line) {
  return selection.matches(line);
}
using meeting::speaker_label;

struct ChapterView {
  std::uint64_t number = 0;  // from 1
  std::string title;
  std::string summary;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::vector<TranscriptEntry> entries;
};
base::Result<ChapterView> chapter_by_number(const LoadedMeeting& meeting, std::uint64_t number, std::uint64_t now_ms);

base::Result<std::string> transcript_report(const LoadedMeeting& meeting, const OffsetRange& range,
                                            const std::optional<SpeakerSelection>& speaker, std::uint64_t now_ms);
base::Result<std::string> chapter_report(const LoadedMeetings& loaded, const LoadedMeeting& meeting,
                                         std::uint64_t number, const std::optional<SpeakerSelection>& speaker,
                                         std::uint64_t now_ms);
std::string chapters_report(const LoadedMeetings& loaded, const LoadedMeeting& meeting, std::uint64_t now_ms);

// The stored notes, naming the writer that wrote them; never generates any.
std::string notes_report(const LoadedMeeting& meeting);
// The meeting as one Markdown document: its header, stored notes, chapters and transcript.
base::Result<std::string> meeting_document(const LoadedMeetings& loaded, std::string_view id, const OffsetRange& range,
                                           const std::optional<SpeakerSelection>& speaker, std::uint64_t now_ms);

namespace transcript {
struct TranscriptRequest {
  std::string meeting_id;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> speaker;
  std::optional<std::string> cursor;
  std::uint32_t max_chars = 20'000;
};
// One page of speaker turns within the character budget, with the cursor of the next page.
base::Result<std::string> transcript_report(const LoadedMeetings& loaded, const TranscriptRequest& request,
                                            std::uint64_t now_ms);
}  // namespace transcript

// ---- Ranking -------------------------------------------------------------------------------

struct RankHit {
  std::size_t document = 0;
  std::string snippet;
  float score = 0;
};
// At most one hit per document, best first; "The search query has no words." without words.
base::Result<std::vector<RankHit>> rank_texts(std::span<const std::vector<std::string>> documents,
                                              std::string_view query, std::span<const std::string> terms);

struct SearchArgs {
  std::string query;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> speaker;
  std::uint32_t limit = 10;  // 0 means 1; at most 50
  std::optional<std::string> meeting_id;
  bool fuzzy = true;
  bool include_in_progress = true;
};
using SearchRequest = SearchArgs;

// The passages of a meeting's lines and stored notes (what a catalogue builds once per folder).
MeetingPassages meeting_passages(const LoadedMeeting& meeting);
MeetingPassages meeting_passages(std::span<const TranscriptEntry> lines, const MeetingManifest& manifest);
// The meeting's own documents, appended: its title, unless it is the default one made of the app
// and the clock, then the stored notes when the manifest has notes that read.
void add_meeting_documents(const MeetingManifest& manifest, MeetingPassages& passages);

// One passage of a meeting that matched, best first (`line`: its first transcript line; for
// stored notes the line count and no times).
struct SearchHit {
  const LoadedMeeting* meeting = nullptr;
  std::size_t line = 0;  // the position among the meeting's transcript lines
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
  std::optional<float> score;
  std::string snippet;
  std::optional<PassageSpeaker> speaker;  // of a transcript passage
};
// All hits of the query in the meetings of the time bounds and the speaker (meetings without
// that speaker are left out).
base::Result<std::vector<SearchHit>> search_meetings(const LoadedMeetings& loaded, const SearchArgs& args,
                                                     std::span<const VocabularyEntry> vocabulary, std::uint64_t now_ms);
// The ranked passages with their meetings, per-meeting counts, neighbouring lines and hints:
// the text an assistant reads before it calls get_transcript.
base::Result<std::string> search_report(const LoadedMeetings& loaded, const SearchArgs& args,
                                        std::span<const VocabularyEntry> vocabulary, std::uint64_t now_ms);

}  // namespace tavrin::meeting::query
