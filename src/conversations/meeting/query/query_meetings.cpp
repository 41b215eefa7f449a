// The meeting readers behind `tavrin meetings` and the search: folders loaded without writing,
// lookups, listings, transcript pages, chapters and a ranked word search.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cctype>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "base/wav.hpp"
#include "durable/durable.hpp"
#include "meeting/lock.hpp"
#include "meeting/query/query.hpp"
#include "meeting/query/search_index.hpp"
#include "meeting/speakers.hpp"
#include "meeting/store.hpp"

namespace tavrin::meeting::query {

namespace fs = std::filesystem;

std::string_view source_word(TranscriptSource source) {
  switch (source) {
    case TranscriptSource::final_transcript: return "final";
    case TranscriptSource::rolling: return "rolling";
    case TranscriptSource::missing: break;
  }
  return "missing";
}

namespace {

bool recording_status(MeetingStatus status) {
  return status == MeetingStatus::starting || status == MeetingStatus::recording;
}

// The lines of one transcript file, with a warning for a file that cannot be read and one for
// the lines that do not read; none when the file is not there.
template <class Read>
std::vector<TranscriptEntry> read_lines_of(const fs::path& file, std::vector<std::string>& warnings, Read read) {
  auto text = durable::read_file(file);
  const std::string name = file.filename().string();
  if (!text) {
    if (text.error().code() == std::errc::no_such_file_or_directory) return {};
    warnings.push_back("could not read " + name + ": " + text.error().code().message());
    return {};
  }
  CountedEntries lines = read(*text);
  if (lines.unreadable > 0) {
    warnings.push_back("skipped " + std::to_string(lines.unreadable) + " unreadable lines in " + name);
  }
  return std::move(lines.entries);
}

// The transcript that counts and the status a reader shows: nobody records the folder, so the
// final transcript when it is there; while it records, only a published pair of files. True when
// the final transcript counts.
bool final_transcript_counts(const FolderLook& look, LoadedMeeting& meeting) {
  const bool final_there = look.has(kFinalFile);
  if (meeting.in_progress) return final_there && look.has(kFinalMarkdownFile);
  meeting.status = implied_status(meeting.status, final_there).value_or(meeting.status);
  return final_there;
}

// The longest of the tracks from the recording's start, by the whole frames their files hold.
std::uint64_t held_duration_ms(const fs::path& folder, const MeetingManifest& manifest) {
  std::uint64_t longest = 0;
  for (const TrackManifest* track : {&manifest.system, &manifest.microphone}) {
    if (track->file.empty()) continue;
    const auto held = base::wav::frames_held(folder / track->file);
    if (!held || held->format.rate == 0) continue;
    longest = std::max(longest, track->first_arrival_us.value_or(0) / 1000 + held->frames * 1000 / held->format.rate);
  }
  return longest;
}

// The transcript's lines as a catalogue keeps them: blank lines left out, in order of start.
// `read_any` tells whether the file held any line, blank ones included.
std::vector<TranscriptEntry> transcript_lines(const fs::path& folder, bool final_read, std::vector<std::string>& warnings,
                                              bool* read_any = nullptr) {
  std::vector<TranscriptEntry> lines =
      final_read ? read_lines_of(folder / "transcript.ndjson", warnings, read_entry_lines_counted)
                 : read_lines_of(folder / "transcript.rolling.ndjson", warnings, read_rolling_entries_counted);
  if (read_any != nullptr) *read_any = !lines.empty();
  std::erase_if(lines, [](const TranscriptEntry& e) { return base::unicode::trim(e.text).empty(); });
  std::ranges::stable_sort(lines, [](const TranscriptEntry& a, const TranscriptEntry& b) {
    return a.start_ms < b.start_ms;
  });
  return lines;
}

void load_lines(const fs::path& folder, LoadedMeeting& meeting, bool final_read) {
  bool read_any = false;
  meeting.entries = transcript_lines(folder, final_read, meeting.warnings, &read_any);
  if (final_read) {
    meeting.source = TranscriptSource::final_transcript;
  } else {
    meeting.source = read_any ? TranscriptSource::rolling : TranscriptSource::missing;
  }
}

}  // namespace

// A meeting's transcript read once, when a listing's row first asks for it.
class UnreadTranscript {
 public:
  struct Read {
    std::vector<TranscriptEntry> lines;
    TranscriptFacts facts;
  };
  UnreadTranscript(fs::path folder, bool final_read) : folder_(std::move(folder)), final_read_(final_read) {}
  const Read& read() const {
    std::call_once(once_, [this] {
      LoadedMeeting meeting;
      load_lines(folder_, meeting, final_read_);
      read_.lines = std::move(meeting.entries.lines());
      read_.facts = {meeting.source, std::move(meeting.warnings)};
    });
    return read_;
  }
  const fs::path& folder() const { return folder_; }
  bool final_read() const { return final_read_; }
  // The lines for the meeting's entries, which keep them from then on: handed over rather than
  // kept here as a second copy. A second call (an entry copied before it was read) reads them
  // again.
  std::vector<TranscriptEntry> take_lines() const {
    (void)read();
    {
      std::lock_guard lock(take_mutex_);
      if (!taken_) {
        taken_ = true;
        return std::move(read_.lines);
      }
    }
    LoadedMeeting meeting;
    load_lines(folder_, meeting, final_read_);
    return std::move(meeting.entries.lines());
  }

 private:
  fs::path folder_;
  bool final_read_ = false;
  mutable std::once_flag once_;
  mutable Read read_;
  mutable std::mutex take_mutex_;
  mutable bool taken_ = false;  // guarded by take_mutex_
};

TranscriptFacts transcript_facts(const LoadedMeeting& meeting) {
  if (meeting.unread) return meeting.unread->read().facts;
  return {meeting.source, meeting.warnings};
}

namespace {

// The first lines of `lines` (in order of start) with the latest end of them all.
TranscriptHead head_of(const std::vector<TranscriptEntry>& lines, std::size_t count, TranscriptFacts facts) {
  TranscriptHead head;
  head.facts = std::move(facts);
  head.whole = true;
  head.lines.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size())));
  for (const auto& line : lines) head.latest_end_ms = std::max(head.latest_end_ms, line.end_ms);
  return head;
}

}  // namespace

TranscriptHead transcript_head(const LoadedMeeting& meeting, std::size_t count, std::size_t max_bytes) {
  const UnreadTranscript* unread = meeting.unread.get();
  if (!unread || meeting.entries.is_read()) {
    const auto lines = meeting.entries.in_use();
    return head_of(*lines, count, transcript_facts(meeting));
  }
  const bool final_read = unread->final_read();
  const fs::path file = unread->folder() / (final_read ? "transcript.ndjson" : "transcript.rolling.ndjson");
  const std::string name = file.filename().string();
  TranscriptHead head;
  head.facts.source = final_read ? TranscriptSource::final_transcript : TranscriptSource::missing;
  const auto fail = [&](const std::error_code& code) {
    // The same words as a whole read's: a file that went away since the listing read nothing.
    if (code != std::errc::no_such_file_or_directory) head.facts.warnings.push_back("could not read " + name + ": " + code.message());
    head.whole = true;
    return head;
  };
  auto fd = base::file::open(file, O_RDONLY | O_NOCTTY);
  if (!fd) return fail(fd.error().code());
  struct stat info{};
  if (::fstat(fd->get(), &info) != 0) return fail(std::error_code(errno, std::generic_category()));
  if (!S_ISREG(info.st_mode)) return fail(std::make_error_code(std::errc::is_a_directory));
  // One byte past the limit tells a file that ends there from one that goes on.
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, size)) + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    auto some = base::file::read_some(fd->get(), std::span(text).subspan(got));
    if (!some) return fail(some.error().code());
    if (*some == 0) break;
    got += *some;
  }
  // The file ended before the buffer filled: it was read to its end (one that grew since its size
  // was taken fills the buffer, and is read as cut).
  head.whole = got < text.size();
  // A cut head ends at its last whole line; a first line longer than the head gives none.
  const std::size_t cut = head.whole ? got : text.rfind('\n', got - 1);
  text.resize(head.whole ? got : (cut == std::string::npos ? 0 : cut + 1));
  CountedEntries read = final_read ? read_entry_lines_counted(text) : read_rolling_entries_counted(text);
  // A rolling transcript counts once it holds a line, blank ones included: one cut before its
  // first line holds more than was read.
  if (!final_read && (!read.entries.empty() || !head.whole)) head.facts.source = TranscriptSource::rolling;
  if (read.unreadable > 0) {
    head.facts.warnings.push_back("skipped " + std::to_string(read.unreadable) + " unreadable lines in " + name);
  }
  std::erase_if(read.entries, [](const TranscriptEntry& e) { return base::unicode::trim(e.text).empty(); });
  std::ranges::stable_sort(read.entries, [](const TranscriptEntry& a, const TranscriptEntry& b) { return a.start_ms < b.start_ms; });
  const bool whole = head.whole;
  head = head_of(read.entries, count, std::move(head.facts));
  head.whole = whole;
  if (!whole) head.latest_end_ms = 0;
  return head;
}

namespace {

// The summary of the meeting's own passages (its title, its stored notes), as many as it has.
PassageSummary own_summary(const MeetingManifest& manifest) {
  MeetingPassages own;
  add_meeting_documents(manifest, own);
  PassageSummary summary;
  std::unordered_map<StemId, std::uint32_t> holding;
  for (const SearchDocument& d : own.documents) {
    ++summary.passages;
    summary.tokens += d.token_count;
    for (const auto& [id, n] : d.term_counts) ++holding[id];
  }
  summary.stems.assign(holding.begin(), holding.end());
  std::ranges::sort(summary.stems);
  return summary;
}

// A finished meeting whose entry is in the index: its lines and passages are read again only
// for a meeting a search or a report uses, from the transcript the entry was counted from.
void read_on_use(LoadedMeeting& meeting, const fs::path& folder, bool final_read,
                 const std::shared_ptr<const SearchIndex>& index, const Fingerprint& stamps,
                 std::uint64_t latest_end_ms, std::shared_ptr<const PassageSummary> summary) {
  const std::string name = folder.filename().string();
  meeting.entries = MeetingLines::deferred(latest_end_ms, [folder, final_read] {
    std::vector<std::string> warnings;
    return transcript_lines(folder, final_read, warnings);
  });
  meeting.passages = nullptr;
  // Without an index the passages are built again from the lines.
  if (!index) {
    meeting.lazy_passages = std::make_shared<const LazyPassages>(std::move(summary), own_summary(meeting.manifest), nullptr);
    return;
  }
  // A search ranks from the entry alone, and reads the transcript for the hits it shows only,
  // trusting its lines while the files are those the entry counted.
  auto counted = [index, name, stamps](bool order, const SearchedStems& searched) -> std::optional<MeetingPassages> {
    auto entry = index->read(name, stamps, order ? IndexRead::passages : IndexRead::counts, &searched);
    if (!entry) return std::nullopt;
    return held_passages(std::move(*entry));
  };
  auto counted_lines = [folder, final_read, stamps]() -> std::optional<std::vector<TranscriptEntry>> {
    std::vector<std::string> warnings;
    std::vector<TranscriptEntry> lines = transcript_lines(folder, final_read, warnings);
    if (fingerprint_of(folder) != stamps) return std::nullopt;
    return lines;
  };
  meeting.lazy_passages = std::make_shared<const LazyPassages>(
      std::move(summary), own_summary(meeting.manifest),
      [index, name, stamps, folder, final_read]() -> std::optional<MeetingPassages> {
        auto entry = index->read(name, stamps, IndexRead::passages);
        LoadedMeeting read;
        bool read_any = false;
        std::vector<TranscriptEntry> lines = transcript_lines(folder, final_read, read.warnings, &read_any);
        // The counts fit only the transcript they were made from: the files read must still be
        // those of the entry's stamps.
        if (fingerprint_of(folder) != stamps) return std::nullopt;
        if (entry) return passages_over(std::move(*entry), lines);
        // An entry gone, damaged or of an older format is built again from the lines just read,
        // as a load that met it would have: the next search reads it.
        read.source = final_read ? TranscriptSource::final_transcript
                                 : (read_any ? TranscriptSource::rolling : TranscriptSource::missing);
        auto passages = std::make_shared<const MeetingPassages>(meeting_passages(lines, MeetingManifest{}));
        read.entries = std::move(lines);
        read.passages = passages;
        index->write(name, stamps, read);
        return *passages;
      },
      std::move(counted), std::move(counted_lines));
}

// What the ranking's statistics need of the transcript passages, the notes left out.
PassageSummary summary_of(const MeetingPassages& passages) {
  PassageSummary summary;
  summary.passages = passages.first_line.size();
  std::unordered_map<StemId, std::uint32_t> holding;
  for (std::size_t d = 0; d < summary.passages; ++d) {
    const SearchDocument& doc = passages.documents[d];
    summary.tokens += doc.token_count;
    for (const auto& [id, n] : doc.term_counts) ++holding[id];
  }
  summary.stems.assign(holding.begin(), holding.end());
  std::ranges::sort(summary.stems);
  return summary;
}

// What a read of a folder takes from the folder file, and what it gives for the next one.
struct FolderReading {
  FolderRecord* record = nullptr;  // the folder is as this record saw it: none of its files is read
  std::optional<FolderTimes> times;  // taken before the folder was looked at, for a record made now
  std::optional<FolderRecord> made;  // the record of a finished meeting read from its files
};

// A folder read into a meeting, or the reason it was set aside. `stamps` are the folder's as the
// listing saw them, before anything was read.
// `look` tells which files are there: one that is not is never opened. `entry_there` tells
// whether the index holds an entry for the folder.
std::variant<SharedMeetings::Ptr, std::string> read_folder(const fs::path& folder, bool active,
                                                           const std::shared_ptr<const SearchIndex>& index,
                                                           const FolderLook& look, bool entry_there,
                                                           TranscriptReading reading, FolderReading& kept_files) {
  const Fingerprint& stamps = look.stamps;
  const FolderRecord* record = kept_files.record;
  // A record is made only of a folder whose small files all read.
  bool whole = true;
  std::string manifest_text;
  if (record) {
    manifest_text = record->manifest;
  } else {
    if (!look.has(kManifestFile)) return std::string("no manifest.json");
    auto text = durable::read_file(folder / "manifest.json");
    if (!text) {
      if (text.error().code() == std::errc::no_such_file_or_directory) return std::string("no manifest.json");
      return "could not read manifest.json: " + text.error().code().message();
    }
    manifest_text = std::move(*text);
  }
  auto manifest = parse_manifest(manifest_text);
  if (!manifest) return "could not decode manifest.json: " + manifest.error().message();
  auto meeting = std::make_shared<LoadedMeeting>();
  meeting->manifest = std::move(*manifest);
  // The folder's name is the meeting's id everywhere a meeting is shown or asked for.
  const std::string name = folder.filename().string();
  meeting->manifest.id = name;
  meeting->in_progress = active;
  meeting->status = meeting->manifest.status;
  // The live transcription's failure is what the recording process last wrote beside the
  // transcript; without that file there is none, whatever the manifest kept.
  meeting->manifest.live_transcription_error.reset();
  std::optional<std::string> rolling_error;
  if (record) {
    rolling_error = record->rolling_error;
  } else if (look.has(kRollingErrorFile)) {
    if (auto error = durable::read_file(folder / "transcript.rolling.error.txt")) {
      rolling_error = std::move(*error);
    } else {
      whole = false;
    }
  }
  if (rolling_error) meeting->manifest.live_transcription_error = std::string(base::unicode::trim(*rolling_error));
  // A meeting whose recorder died has no duration yet: it lasted as long as its tracks' files
  // hold, which a reader tells without repairing anything.
  if (!active && !meeting->manifest.duration_ms && recording_status(meeting->manifest.status)) {
    meeting->manifest.duration_ms = held_duration_ms(folder, meeting->manifest);
  }
  const bool final_read = final_transcript_counts(look, *meeting);
  if (reading == TranscriptReading::on_use) {
    auto unread = std::make_shared<const UnreadTranscript>(folder, final_read);
    meeting->entries = MeetingLines::deferred([unread] { return unread->take_lines(); });
    meeting->unread = std::move(unread);
    return meeting;
  }
  // Only a meeting nobody records is kept in the index: a recording one changes by the second.
  // The stamps hold every file read here, so an entry of the same stamps is what reading the
  // transcript again would give.
  const bool indexed = index != nullptr && !active;
  // What the folder's record keeps of its transcript, for a record made now.
  std::optional<FolderRecord> made;
  if (indexed && !record && !look.lock_file && kept_files.times) {
    made.emplace();
    made->name = name;
    made->times = *kept_files.times;
    made->stamps = stamps;
  }
  if (record) {
    meeting->warnings = record->warnings;
    meeting->source = record->source;
    read_on_use(*meeting, folder, final_read, index, stamps, record->latest_end_ms, record->summary);
  } else if (auto kept = indexed && entry_there ? index->read(name, stamps, IndexRead::summary) : std::nullopt) {
    auto summary = std::make_shared<const PassageSummary>(std::move(kept->summary));
    if (made) {
      made->source = kept->source;
      made->warnings = kept->warnings;
      made->latest_end_ms = kept->latest_end_ms;
      made->summary = summary;
    }
    meeting->warnings = std::move(kept->warnings);
    meeting->source = kept->source;
    read_on_use(*meeting, folder, final_read, index, stamps, kept->latest_end_ms, std::move(summary));
  } else {
    load_lines(folder, *meeting, final_read);
    meeting->passages = std::make_shared<const MeetingPassages>(meeting_passages(*meeting));
    if (indexed) index->write(name, stamps, *meeting);
    if (indexed || reading == TranscriptReading::counted) {
      // The lines and passages just built leave memory like those of a meeting taken from the
      // index: a first load holds one meeting per reader thread, not the whole folder.
      auto summary = std::make_shared<const PassageSummary>(summary_of(*meeting->passages));
      const std::uint64_t latest_end_ms = meeting->entries.latest_end_ms();
      if (made) {
        made->source = meeting->source;
        made->warnings = meeting->warnings;
        made->latest_end_ms = latest_end_ms;
        made->summary = summary;
      }
      read_on_use(*meeting, folder, final_read, indexed ? index : nullptr, stamps, latest_end_ms, std::move(summary));
    }
  }
  std::optional<std::string> speakers;
  if (record) {
    speakers = record->speakers;
  } else if (look.has(kSpeakersFile)) {
    if (auto text = durable::read_file(folder / "speakers.json")) {
      speakers = std::move(*text);
    } else {
      whole = false;
    }
  }
  if (speakers) meeting->roster = roster::roster_from_text(*speakers, folder);
  if (made && whole) {
    made->manifest = std::move(manifest_text);
    made->rolling_error = std::move(rolling_error);
    made->speakers = std::move(speakers);
    kept_files.made = std::move(made);
  }
  return meeting;
}

}  // namespace

MeetingLines MeetingLines::deferred(std::uint64_t latest_end_ms, Read read) {
  MeetingLines out;
  out.read_ = std::move(read);
  out.latest_end_ms_ = latest_end_ms;
  out.ready_.store(false, std::memory_order_relaxed);
  return out;
}

MeetingLines MeetingLines::deferred(Read read) {
  MeetingLines out;
  out.read_ = std::move(read);
  out.ready_.store(false, std::memory_order_relaxed);
  return out;
}

MeetingLines::MeetingLines(const MeetingLines& other) {
  const std::scoped_lock lock(other.mutex_);
  lines_ = other.lines_;
  read_ = other.read_;
  latest_end_ms_ = other.latest_end_ms_;
  ready_.store(other.ready_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// Moves are for whoever builds the meeting, when nobody else holds it.
MeetingLines::MeetingLines(MeetingLines&& other) noexcept
    : ready_(other.ready_.load(std::memory_order_relaxed)),
      lines_(std::move(other.lines_)),
      read_(std::move(other.read_)),
      latest_end_ms_(other.latest_end_ms_) {
  other.lines_.clear();
  other.read_ = nullptr;
  other.ready_.store(true, std::memory_order_relaxed);
}

MeetingLines& MeetingLines::operator=(const MeetingLines& other) {
  if (this == &other) return *this;
  MeetingLines copy(other);
  return *this = std::move(copy);
}

MeetingLines& MeetingLines::operator=(MeetingLines&& other) noexcept {
  if (this == &other) return *this;
  lines_ = std::move(other.lines_);
  read_ = std::move(other.read_);
  latest_end_ms_ = other.latest_end_ms_;
  ready_.store(other.ready_.load(std::memory_order_relaxed), std::memory_order_release);
  other.lines_.clear();
  other.read_ = nullptr;
  other.ready_.store(true, std::memory_order_relaxed);
  return *this;
}

void MeetingLines::read_now() const {
  const std::scoped_lock lock(mutex_);
  if (ready_.load(std::memory_order_relaxed)) return;
  lines_ = read_ ? read_() : std::vector<TranscriptEntry>();
  read_ = nullptr;
  ready_.store(true, std::memory_order_release);
}

std::shared_ptr<const std::vector<TranscriptEntry>> MeetingLines::in_use() const {
  Read read;
  {
    const std::scoped_lock lock(mutex_);
    // Held lines are never changed through a const path: a pointer that owns nothing is enough.
    if (ready_.load(std::memory_order_relaxed)) return {std::shared_ptr<void>(), &lines_};
    read = read_;
  }
  return std::make_shared<const std::vector<TranscriptEntry>>(read ? read() : std::vector<TranscriptEntry>());
}

std::uint64_t MeetingLines::latest_end_ms() const {
  if (!is_read() && latest_end_ms_) return *latest_end_ms_;
  std::uint64_t end = 0;
  for (const TranscriptEntry& e : lines()) end = std::max(end, e.end_ms);
  return end;
}

namespace {

// The progress of a load that builds the search index's entries anew (the index an older release
// wrote, a damaged one, or none yet), logged: such a start reads every transcript, and may take a
// while for a large folder.
class IndexBuildLog {
 public:
  IndexBuildLog(std::size_t meetings, SearchIndex::FileState state)
      : total_(state == SearchIndex::FileState::whole ? 0 : meetings), step_(std::max<std::size_t>(meetings / 10, 100)) {
    if (total_ == 0) return;
    const char* reason = state == SearchIndex::FileState::older     ? "written by an older release"
                         : state == SearchIndex::FileState::damaged ? "damaged"
                                                                    : "missing";
    BASE_INFO("tavrin::meeting", "building the meeting search index", {"meetings", total_}, {"index", reason});
  }
  void read_one() {
    if (total_ == 0) return;
    const std::size_t done = ++done_;
    if (done % step_ == 0 && done < total_) {
      BASE_INFO("tavrin::meeting", "building the meeting search index", {"read", done}, {"meetings", total_});
    }
  }
  ~IndexBuildLog() {
    if (total_ == 0) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun_);
    BASE_INFO("tavrin::meeting", "built the meeting search index", {"meetings", total_}, {"ms", ms.count()});
  }
  IndexBuildLog(const IndexBuildLog&) = delete;
  IndexBuildLog& operator=(const IndexBuildLog&) = delete;

 private:
  std::size_t total_;
  std::size_t step_;
  std::atomic<std::size_t> done_{0};
  std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
};

}  // namespace

struct MeetingCatalogue::Cache {
  struct Entry {
    Fingerprint fingerprint;
    bool active = false;
    SharedMeetings::Ptr meeting;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  // The records of the index's folder file as the last load left them, read from the file by
  // the first load.
  FolderFile records;
  bool records_read = false;
  SearchIndex::FileState records_state = SearchIndex::FileState::whole;  // as the first load found the file
};

MeetingCatalogue::MeetingCatalogue(fs::path meetings, std::shared_ptr<const SearchIndex> index,
                                   TranscriptReading reading)
    : meetings_(std::move(meetings)), cache_(std::make_unique<Cache>()), index_(std::move(index)), reading_(reading) {}
MeetingCatalogue::~MeetingCatalogue() = default;

base::Result<LoadedMeetings> MeetingCatalogue::load_meetings() const {
  LoadedMeetings loaded;
  const auto folders = meeting_folders_in(meetings_);
  if (!folders) {
    return std::unexpected(base::Report("could not read the meetings folder " + meetings_.string() + ": " +
                                        folders.error().message()));
  }
  const std::scoped_lock lock(cache_->mutex);
  // A finished meeting the folder file holds as it still is costs a look at its folder and its
  // files, and no read of any of them.
  if (index_ && !cache_->records_read) {
    cache_->records_read = true;
    if (auto file = index_->read_folder_file(&cache_->records_state)) cache_->records = std::move(*file);
  }
  FolderFile& known = cache_->records;
  // Before any folder is looked at: a record made by this load is trusted by the next one only
  // for files whose times are before this.
  const auto looked_at = file_clock_now();
  struct Listed {
    std::string name;
    FolderLook look;
    bool active = false;
    std::variant<SharedMeetings::Ptr, std::string> read;
    FolderReading files;
  };
  std::vector<Listed> listed;
  std::vector<std::size_t> changed;
  // A listing or a one-shot search reads every folder afresh and keeps nothing.
  const bool cached_loads = reading_ == TranscriptReading::at_load;
  std::size_t recorded = 0;  // folders the folder file holds a record of
  for (const fs::path& folder : *folders) {
    Listed entry{folder.filename().string(), {}, false, {}, {}};
    if (index_) {
      const auto at = std::ranges::lower_bound(known.records, entry.name, {}, &FolderRecord::name);
      if (at != known.records.end() && at->name == entry.name) {
        entry.files.record = &*at;
        ++recorded;
      }
    }
    listed.push_back(std::move(entry));
  }
  // Looking at the folders, and reading those the folder file holds as they are, is most of a
  // warm cold start: the folders are looked at side by side, each from the meetings folder held
  // for this load.
  const base::Fd meetings_dir(::open(meetings_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::vector<char> unread(listed.size(), 0);
  base::for_each_index(listed.size(), std::min<std::size_t>(listed.size() / 64 + 1, 8), "meeting-reader", [&](std::size_t i) {
    Listed& entry = listed[i];
    const fs::path folder = meetings_ / entry.name;
    if (auto same = entry.files.record ? unchanged_look(meetings_dir.get(), *entry.files.record, known.looked_at) : std::nullopt) {
      entry.look = std::move(*same);
    } else {
      entry.files.record = nullptr;
      if (index_) entry.files.times = folder_times(folder);
      // One read of the folder's listing tells which files to stamp and to open: a meeting
      // without a lock file, speakers or a live transcription's failure costs no failed open for
      // them.
      entry.look = look_at_folder(folder);
    }
    entry.active = entry.look.lock_file && is_recording_locked(folder) == LockState::Locked;
    const auto cached = cache_->entries.find(entry.name);
    if (cached_loads && cached != cache_->entries.end() && cached->second.active == entry.active &&
        cached->second.fingerprint == entry.look.stamps) {
      entry.read = cached->second.meeting;
    } else if (entry.files.record) {
      entry.read = read_folder(folder, entry.active, index_, entry.look, true, reading_, entry.files);
    } else {
      unread[i] = 1;
    }
  });
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (unread[i]) changed.push_back(i);
  }
  // A meeting folder that is gone takes its index entry with it: a deleted meeting's words do not
  // stay behind in the cache. Only a load that met a folder the index may not hold, or fewer
  // folders than the last one or the folder file knew, looks.
  std::vector<std::string> entries;  // the index's, in order
  if (index_ && (!changed.empty() || listed.size() < cache_->entries.size() || recorded < known.records.size())) {
    std::vector<std::string> names;
    names.reserve(listed.size());
    for (const Listed& entry : listed) names.push_back(entry.name);
    entries = index_->keep_only(std::move(names));
  }
  // Reading the changed folders is most of a first start: they are read side by side.
  const std::size_t workers = std::min<std::size_t>(changed.size() / 8 + 1, 8);
  {
    // Only the load that found the folder file missing, older or damaged tells of its progress.
    IndexBuildLog progress(index_ && recorded == 0 ? changed.size() : 0, cache_->records_state);
    cache_->records_state = SearchIndex::FileState::whole;
    base::for_each_index(changed.size(), workers, "meeting-reader", [&](std::size_t i) {
      Listed& entry = listed[changed[i]];
      entry.read = read_folder(meetings_ / entry.name, entry.active, index_, entry.look,
                               std::ranges::binary_search(entries, entry.name), reading_, entry.files);
      progress.read_one();
    });
  }
  // The folder file again when a record was made, or one it held no longer fits its folder.
  if (index_) {
    FolderFile next{looked_at, {}};
    std::size_t carried = 0;
    bool made = false;
    for (Listed& entry : listed) {
      if (std::holds_alternative<std::string>(entry.read)) continue;
      if (entry.files.record) {
        next.records.push_back(std::move(*entry.files.record));
        ++carried;
      } else if (entry.files.made) {
        next.records.push_back(std::move(*entry.files.made));
        made = true;
      }
    }
    std::ranges::sort(next.records, {}, &FolderRecord::name);
    if (made || carried != known.records.size()) index_->write_folder_file(next);
    known = std::move(next);
  }
  std::unordered_map<std::string, Cache::Entry> kept;
  for (Listed& entry : listed) {
    if (auto* failed = std::get_if<std::string>(&entry.read)) {
      loaded.skipped.push_back({entry.name, std::move(*failed)});
      continue;
    }
    auto& meeting = std::get<SharedMeetings::Ptr>(entry.read);
    loaded.meetings.push_back(meeting);
    if (cached_loads) kept.emplace(std::move(entry.name), Cache::Entry{entry.look.stamps, entry.active, std::move(meeting)});
  }
  // Folders that failed or are gone leave the cache.
  cache_->entries = std::move(kept);
  std::ranges::stable_sort(loaded.meetings.shared(), [](const SharedMeetings::Ptr& a, const SharedMeetings::Ptr& b) {
    return a->manifest.created_at_ms > b->manifest.created_at_ms;
  });
  std::ranges::sort(loaded.skipped, {}, &SkippedFolder::id);
  return loaded;
}

base::Result<LoadedMeetings> load_meetings(const fs::path& meetings, std::shared_ptr<const SearchIndex> index) {
  return MeetingCatalogue(meetings, std::move(index)).load_meetings();
}

base::Result<LoadedMeetings> load_listing(const fs::path& meetings) {
  return MeetingCatalogue(meetings, nullptr, TranscriptReading::on_use).load_meetings();
}

base::Result<LoadedMeetings> load_counted(const fs::path& meetings) {
  return MeetingCatalogue(meetings, nullptr, TranscriptReading::counted).load_meetings();
}

base::Result<const LoadedMeeting*> find_meeting(const LoadedMeetings& loaded, std::string_view given,
                                                std::size_t shortest_prefix) {
  const std::string_view id = base::unicode::trim(given);
  for (const LoadedMeeting& m : loaded.meetings) {
    if (m.manifest.id == id) return &m;
  }
  // A client's prefix needs six bytes, so that a few characters never pick a meeting by chance.
  // Only ids of meetings already listed are compared: a client's text never becomes a path.
  std::vector<const LoadedMeeting*> prefixed;
  if (!id.empty() && id.size() >= shortest_prefix) {
    for (const LoadedMeeting& m : loaded.meetings) {
      if (m.manifest.id.starts_with(id)) prefixed.push_back(&m);
    }
  }
  if (prefixed.size() == 1) return prefixed.front();
  if (prefixed.size() > 1) {
    return std::unexpected(base::Report("The id prefix " + std::string(id) + " matches " +
                                        std::to_string(prefixed.size()) + " meetings; use the full id."));
  }
  return std::unexpected(base::Report("No meeting with id " + std::string(id) + ". Use list_meetings to find meeting ids."));
}

std::uint64_t meeting_duration_ms(const LoadedMeeting& meeting, std::uint64_t now_ms) {
  if (meeting.manifest.duration_ms) return *meeting.manifest.duration_ms;
  if (meeting.in_progress && recording_status(meeting.status)) {
    return now_ms > meeting.manifest.created_at_ms ? now_ms - meeting.manifest.created_at_ms : 0;
  }
  return meeting.entries.latest_end_ms();
}

namespace {

// mm:ss, h:mm:ss or whole seconds.
std::optional<std::uint64_t> parse_offset(std::string_view text) {
  text = base::unicode::trim(text);
  std::uint64_t total = 0;
  std::size_t parts = 0;
  while (true) {
    const auto colon = text.find(':');
    const std::string_view part = text.substr(0, colon);
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
    if (parts > 0 && (part.size() != 2 || value > 59)) return std::nullopt;
    if (total > (std::uint64_t{1} << 40)) return std::nullopt;
    total = total * 60 + value;
    ++parts;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (parts > 3) return std::nullopt;
  return total * 1'000;
}

base::Result<std::optional<std::uint64_t>> offset_bound(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::uint64_t>();
  if (auto ms = parse_offset(*text)) return std::optional(*ms);
  return std::unexpected(base::Report("Could not read the offset " + base::unicode::debug_quoted(*text) +
                                      "; use mm:ss, h:mm:ss, or seconds."));
}

}  // namespace

base::Result<OffsetRange> parse_offset_range(const std::optional<std::string>& from, const std::optional<std::string>& to) {
  OffsetRange range{BASE_TRY(offset_bound(from)), BASE_TRY(offset_bound(to))};
  if (range.from_ms && range.to_ms && *range.from_ms >= *range.to_ms) {
    return std::unexpected(base::Report("The range start " + elapsed_label(*range.from_ms) +
                                        " must be earlier than its end " + elapsed_label(*range.to_ms) + "."));
  }
  return range;
}

base::Result<void> check_range(const OffsetRange& range, const LoadedMeeting& meeting, std::uint64_t now_ms) {
  const std::uint64_t end = meeting_duration_ms(meeting, now_ms);
  if (range.from_ms && *range.from_ms > end) {
    return std::unexpected(base::Report("The range starts at " + elapsed_label(*range.from_ms) +
                                        ", after the meeting's end at " + elapsed_label(end) +
                                        (meeting.in_progress ? " so far" : "") + "."));
  }
  return {};
}

bool SpeakerSelection::matches(MeetingSource source, const std::optional<std::string>& speaker,
                               const std::optional<std::string>& name) const {
  switch (kind) {
    case Kind::you: return source == MeetingSource::microphone;
    case Kind::them: return source == MeetingSource::system;
    case Kind::all: return true;
    case Kind::speaker: break;
  }
  return std::ranges::any_of(speakers, [&](const SpeakerTriple& t) {
    return t.source == source && t.speaker == speaker && t.name == name;
  });
}

namespace speaker {

std::string speaker_number(std::string_view id) { return speakers::shown_number(id); }

std::string normalize_key(std::string_view text) {
  std::string joined;
  for (const std::string_view piece : base::unicode::split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined.append(piece);
  }
  return lowercase_word(joined);
}

base::Result<std::optional<SpeakerSelection>> select_speaker(std::string_view text,
                                                             std::span<const TranscriptEntry> lines) {
  using Kind = SpeakerSelection::Kind;
  std::vector<SpeakerTriple> triples;
  for (const TranscriptEntry& e : lines) {
    SpeakerTriple t{e.source, e.speaker, e.name};
    if (std::ranges::find(triples, t) == triples.end()) triples.push_back(std::move(t));
  }
  const std::string key = normalize_key(text);
  std::string number_key = key;
  if (key.starts_with("speaker")) number_key = std::string(base::unicode::trim(std::string_view(key).substr(7)));
  const SpeakerLabels shown(lines);
  const auto label_of = [&shown](const SpeakerTriple& t) { return shown(t.source, t.speaker, t.name); };
  const auto pick = [&](auto&& matches) -> std::optional<SpeakerSelection> {
    SpeakerSelection selection{Kind::speaker, "", {}};
    std::vector<std::string> labels;
    for (const SpeakerTriple& t : triples) {
      if (!matches(t)) continue;
      selection.speakers.push_back(t);
      if (std::string label = label_of(t); std::ranges::find(labels, label) == labels.end()) labels.push_back(label);
    }
    if (selection.speakers.empty()) return std::nullopt;
    for (const std::string& l : labels) selection.label += (selection.label.empty() ? "" : ", ") + l;
    return selection;
  };
  if (auto s = pick([&](const SpeakerTriple& t) { return t.name && normalize_key(*t.name) == key; })) return s;
  if (auto s = pick([&](const SpeakerTriple& t) { return t.speaker && normalize_key(*t.speaker) == key; })) return s;
  if (auto s = pick([&](const SpeakerTriple& t) {
        return t.speaker && normalize_key(speaker_number(*t.speaker)) == number_key;
      })) {
    return s;
  }
  const auto one_of = [&](std::initializer_list<std::string_view> words) {
    return std::ranges::find(words, std::string_view(key)) != words.end();
  };
  if (one_of({"", "all", "any", "both"})) return std::optional<SpeakerSelection>();
  if (one_of({"me", "you", "mic", "local", "microphone"})) return std::optional(SpeakerSelection{Kind::you, "You", {}});
  if (one_of({"them", "other", "others", "remote", "system", "computer"})) {
    return std::optional(SpeakerSelection{Kind::them, "Them", {}});
  }
  std::string error = "Unknown speaker " + std::string(base::unicode::trim(text)) + ".";
  if (!lines.empty()) {
    std::vector<std::string> labels;
    for (const SpeakerTriple& t : triples) {
      if (std::string label = label_of(t); std::ranges::find(labels, label) == labels.end()) labels.push_back(label);
    }
    std::string joined;
    for (const std::string& l : labels) joined += (joined.empty() ? "" : ", ") + l;
    error += " This meeting's speakers: " + joined + ". Give one of them, ";
  } else {
    error += " This meeting has no transcript yet. Give ";
  }
  const auto diarized = std::ranges::find_if(triples, [](const SpeakerTriple& t) { return t.speaker.has_value(); });
  if (diarized != triples.end()) {
    error += "a speaker's number (\"" + speaker_number(*diarized->speaker) + "\"), Tavrin's label (\"" +
             *diarized->speaker + "\"), ";
  }
  return std::unexpected(base::Report(error + "\"you\", \"them\" or \"all\"."));
}

}  // namespace speaker

base::Result<SpeakerSelection> speaker_selection(std::string_view text, const LoadedMeeting& meeting) {
  auto selection = BASE_TRY(speaker::select_speaker(text, meeting.entries));
  if (!selection) return SpeakerSelection{SpeakerSelection::Kind::all, "All", {}};
  return std::move(*selection);
}

base::Result<ChapterView> chapter_by_number(const LoadedMeeting& meeting, std::uint64_t number, std::uint64_t now_ms) {
  const auto& chapters = meeting.manifest.chapters;
  if (chapters.empty()) return std::unexpected(base::Report("Meeting " + meeting.manifest.id + " has no chapters."));
  if (number == 0 || number > chapters.size()) {
    return std::unexpected(base::Report("Meeting " + meeting.manifest.id + " has chapters 1 to " +
                                        std::to_string(chapters.size()) + "; there is no chapter " +
                                        std::to_string(number) + "."));
  }
  const Chapter& c = chapters[number - 1];
  ChapterView view{number, c.title, c.summary, c.start_ms, 0, {}};
  const bool last = number == chapters.size();
  // Stored starts may be out of order: a chapter never ends before it starts, but its lines stop
  // where the next chapter starts.
  view.end_ms = std::max(c.start_ms, last ? meeting_duration_ms(meeting, now_ms) : chapters[number].start_ms);
  for (const TranscriptEntry& e : meeting.entries) {
    if (e.start_ms >= c.start_ms && (last || e.start_ms < chapters[number].start_ms)) view.entries.push_back(e);
  }
  return view;
}

// ---- Ranking -------------------------------------------------------------------------------

base::Result<std::vector<RankHit>> rank_texts(std::span<const std::vector<std::string>> documents,
                                              std::string_view query, std::span<const std::string> terms) {
  std::vector<VocabularyEntry> vocabulary;
  for (const std::string& t : terms) vocabulary.push_back({t, {}});
  // Plain snippets: the history listing shows them as text, without highlight marks.
  std::vector<RankHit> hits;
  for (TextHit& hit : BASE_TRY(search_text_groups(documents, query, vocabulary, false))) {
    hits.push_back({hit.group, std::move(hit.snippet), hit.score});
  }
  return hits;
}

}  // namespace tavrin::meeting::query
