#pragma once
// The meetings list as the main window receives it from the running app's host: the host reads
// the meetings folder at most once a second (at once after it changed a meeting itself, or after
// the interface language changed), turns each meeting into a list item, and hands the window a
// new list or error text only when it differs from the one it handed over last. A row carries
// what the list shows and the first lines of its transcript; only the meeting the window has open
// carries its whole transcript, its speakers and chapters, read when it is opened.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "meeting/manifest.hpp"
#include "meeting/stream/live_languages.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::query {
class MeetingCatalogue;
struct LoadedMeeting;
}  // namespace tavrin::meeting::query

namespace platform::file_watch {
class FolderWatch;
}  // namespace platform::file_watch

namespace tavrin::kivra_ui::meetings_host {

struct TranscriptEditRequest;

// Set by the host's request handler right after it changed a meeting (an edit, a rename, a
// revert, a deletion), so that the next poll reloads within the second.
inline std::atomic<bool> MEETINGS_CHANGED{false};

// One line of a meeting's preview: its text and the speaker's name when it has one.
struct PreviewLine {
  std::string text;
  std::optional<std::string> speaker;
  friend bool operator==(const PreviewLine&, const PreviewLine&) = default;
};

// A speaker of a meeting's lines, in the order of the roster's speaker list.
struct ListedSpeaker {
  meeting::MeetingSource source = meeting::MeetingSource::system;
  std::optional<std::string> speaker;
  std::optional<std::string> name;
  // What speaker identification found: a name it gave with its evidence (bit 0 voice, bit 1
  // face, bit 2 a screen name) and confidence in percent, or a name read from a shared tile.
  bool auto_named = false;
  std::uint8_t evidence = 0;
  std::uint8_t confidence = 0;
  std::optional<std::string> tile_name;
  // What the meeting's roster keeps of the speaker: the saved speaker it was remembered as, its
  // prints, and the names voice, face and screen gave when they disagree.
  std::optional<std::string> saved_id;
  bool voiceprint = false;
  bool faceprint = false;
  std::optional<std::array<std::optional<std::string>, 3>> conflict;
  friend bool operator==(const ListedSpeaker&, const ListedSpeaker&) = default;
};

struct ListedChapter {
  std::uint64_t number = 0;
  std::string title;
  std::string summary;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  friend bool operator==(const ListedChapter&, const ListedChapter&) = default;
};

// What opening the meeting opens: its export (tag 0) or its folder (tag 1).
struct OpenTarget {
  std::uint8_t tag = 1;
  std::filesystem::path path;
  friend bool operator==(const OpenTarget&, const OpenTarget&) = default;
};

// How many of a transcript's first lines a row that is not open carries.
inline constexpr std::size_t kRowPreviewLines = 3;
// How much of the head of a transcript a row reads for those lines.
inline constexpr std::size_t kRowHeadBytes = 4 * 1024;

// One meeting as the window shows it. Status: 0 starting, 1 recording, 2 transcribing,
// 3 complete, 4 interrupted, 5 failed.
struct MeetingListItem {
  std::string id;
  std::string title;
  std::string day;    // "Today", "Yesterday" or a date
  std::string clock;  // the start's clock label
  std::uint64_t duration_ms = 0;
  std::uint8_t status = 0;
  // The preview lines (every line of an opened meeting, the first `kRowPreviewLines` of any
  // other), or the read warnings of a meeting whose transcript could not be read.
  std::variant<std::vector<PreviewLine>, std::string> preview;
  // Whether the item holds the whole transcript: its lines, speakers and chapters. Only the
  // opened meeting's item does; the others leave them empty.
  bool transcript_read = false;
  // Whether the transcript (its lines and their speakers' names) holds the feed's search: the
  // window's search finds a row by the lines it does not carry.
  bool transcript_hit = false;
  OpenTarget open_target;
  std::vector<ListedSpeaker> speakers;
  std::vector<ListedChapter> chapters;
  std::vector<meeting::TranscriptEntry> lines;
  std::optional<std::string> app;
  std::optional<std::string> notes_text;
  std::optional<std::string> error;
  std::optional<std::string> incomplete;
  std::optional<std::string> live_transcription_error;
  std::optional<std::string> export_error;
  std::optional<std::string> notes_error;
  // Why the meeting's speakers cannot be remembered (the roster's problem), as written.
  std::optional<std::string> speakers_note;
  // Why the recording's live vision, turned on, took no part in it.
  std::optional<meeting::VisionUnused> vision_unused;
  std::optional<std::uint64_t> retried_at_ms;
  std::optional<std::uint64_t> stopped_for_space;
  // Why a track is not (or was not) recorded: no road to its source opened.
  std::optional<std::string> system_missing;
  std::optional<std::string> microphone_missing;
  // The free bytes while the recording's disk runs low.
  std::optional<std::uint64_t> low_space;
  // The live-transcript languages a recording reports; for an in-person recording, whether its
  // camera is in use and why it records without one.
  std::optional<meeting::stream::LiveLanguages> live_languages;
  bool camera_on = false;
  std::optional<std::string> camera_notice;
  bool notes_writing = false;
  bool has_audio = false;
  bool live_transcript_off = false;
  std::uint8_t kind = 0;  // bit 0: in person
  bool complete_final = false;
  bool has_original_transcript = false;
  bool finished_with_audio = false;
  // A finished meeting whose recorded tracks can be transcribed again.
  bool retry_offered = false;
  bool active = false;  // a process records or finishes the meeting now
  friend bool operator==(const MeetingListItem&, const MeetingListItem&) = default;

  const std::vector<PreviewLine>* preview_lines() const { return std::get_if<std::vector<PreviewLine>>(&preview); }
};

// A poll's answer: the new list, or why the meetings could not be read.
using MeetingsAnswer = std::variant<std::vector<MeetingListItem>, std::string>;

// The window's search through the transcripts, on a "meeting-search" thread of its own: a new
// word over a thousand meetings reads every transcript, which no frame should wait for. The
// latest search wins: a search asked while another waits replaces it, and what a search finds
// that is no longer the one asked is dropped. The thread starts with the first search asked and
// ends once it has none left; `wake` runs on it after each answer, so that the window polls
// again.
class FeedSearch {
 public:
  // Which of the meetings looked in hold the search (and those known not to, as asked).
  struct Found {
    std::string search;
    std::vector<std::pair<std::shared_ptr<const meeting::query::LoadedMeeting>, bool>> hits;
  };
  struct Ask {
    std::string search;
    std::vector<std::shared_ptr<const meeting::query::LoadedMeeting>> look;
    std::vector<std::shared_ptr<const meeting::query::LoadedMeeting>> without;  // known not to hold it
  };
  explicit FeedSearch(std::function<void()> wake);
  FeedSearch(const FeedSearch&) = delete;
  FeedSearch& operator=(const FeedSearch&) = delete;
  // Waits for the search under way, if any.
  ~FeedSearch();

  void ask(Ask ask);
  // The last answer, once; none while none came since.
  std::optional<Found> take();
  // Whether a thread runs a search now or one is waiting (for tests).
  bool busy() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The host's side of the feed, dropped with the host.
struct MeetingsFeed {
  MeetingsFeed();
  ~MeetingsFeed();
  MeetingsFeed(MeetingsFeed&&) noexcept;
  MeetingsFeed& operator=(MeetingsFeed&&) noexcept;

  std::optional<std::chrono::steady_clock::time_point> next_reload;
  std::string language;  // "en", "et" or "ru" at the last reload
  std::unique_ptr<meeting::query::MeetingCatalogue> load_cache;
  // The meeting the window has open, whose item carries its whole transcript; the caller sets it
  // before a poll, and a new one is answered at once.
  std::optional<std::string> open;
  std::optional<std::string> last_open;
  // The meetings of the last read, and the first lines each row read of its transcript, by
  // meeting: a meeting the catalogue did not read again keeps its row's lines.
  std::vector<std::shared_ptr<meeting::query::LoadedMeeting>> loaded;
  struct RowLines {
    std::variant<std::vector<PreviewLine>, std::string> preview;
    bool rolling = false;           // read from the rolling transcript
    bool final_transcript = false;  // read from the final transcript
    std::uint64_t latest_end_ms = 0;  // of every line read
  };
  std::unordered_map<const meeting::query::LoadedMeeting*, RowLines> row_lines;
  // The window's search, lower-cased; the caller sets it before a poll, and a new one is answered
  // at once. Which meetings' transcripts hold it, by meeting, for the search `searched`.
  std::string search;
  std::string searched;
  std::unordered_map<const meeting::query::LoadedMeeting*, bool> hits;
  // Where the search runs; none: within the poll. With it, a new search is answered by a later
  // poll, once the search has come back (`asked` is the one under way), and `searched` stays the
  // search the items' hits answer until then.
  std::unique_ptr<FeedSearch> searcher;
  std::string asked;
  // The hits for `searched` by meeting id, which a meeting read again keeps until it is looked in.
  std::unordered_map<std::string, bool> hits_by_id;
  // The watch of the meetings folder and its meeting folders: a poll reads the folder again only
  // after it reported a change, while a meeting records (its lock says so, not its files), or
  // once the local day changed (the day labels); without a watch, every second.
  std::unique_ptr<platform::file_watch::FolderWatch> watch;
  int day = -1;  // the local day of the last reload
  bool live = false;  // the last list had a meeting that records or finishes
  std::optional<MeetingsAnswer> last;
  // How many times the folder was read: the throttle's witness for tests.
  std::uint64_t reloads = 0;
  // The clocks; tests replace them.
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<std::uint64_t()> wall_ms;
};

// The host's meetings operation: none when nothing changed since the last answer.
std::optional<MeetingsAnswer> poll_meetings(MeetingsFeed& feed);

// The feed on a "meetings-feed" thread of its own, as the running app's window reads it: a poll
// names the open meeting and the search, asks the thread to look, and takes at once what the
// thread answered since, so that no frame of the window waits for the folder, a transcript or a
// search. The thread looks once for each poll that asked, as many polls as came while it was
// looking counting as one; it runs `wake` after a look that brought a new list or answered a
// search, so that the window polls again and takes it. It starts with the first poll and waits,
// without waking, until the next one. Its feed searches the transcripts on a thread of its own
// too, so that a search over a thousand meetings does not hold a newly opened meeting back.
class FeedWorker {
 public:
  explicit FeedWorker(std::function<void()> wake);
  FeedWorker(const FeedWorker&) = delete;
  FeedWorker& operator=(const FeedWorker&) = delete;
  // Waits for the look under way, if any.
  ~FeedWorker();

  std::optional<MeetingsAnswer> poll(const std::optional<std::string>& open, std::string_view search);
  // The search, lower-cased, that the transcript hits of the last answer taken answer.
  std::string searched() const;
  // Whether the thread looks now or a poll waits for it (for tests).
  bool busy() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// One item per loaded meeting, in the loader's order (newest first): with its whole transcript
// when `whole`, else with the first lines of it.
MeetingListItem list_item(const meeting::query::LoadedMeeting& loaded, const std::filesystem::path& meetings,
                          std::uint64_t now_ms, bool whole = true);

}  // namespace tavrin::kivra_ui::meetings_host

namespace tavrin::kivra_ui::meetings_host {

// The meetings requests a host carries out on the meetings store itself, by the host link's
// sub-kinds: delete (15), rename (16, `detail` the title), play (17, from `position_ms`),
// pause (18), resume (19), revert (20), stop playback (13), set the live languages (21, as
// `encode_live_languages` writes them into `detail` and `position_ms`) and name a speaker (22, as
// `encode_speaker_name` writes it). Each id goes through the store's own id
// check. A change raises `MEETINGS_CHANGED`.
struct StoreAnswer {
  bool handled = false;
  std::optional<std::string> refusal;
};
// The live languages as a request carries them: the two codes on two lines, and the flags (bit 0
// the microphone, bit 1 the system audio).
std::pair<std::string, std::uint64_t> encode_live_languages(const meeting::stream::LiveLanguages& languages);
meeting::stream::LiveLanguages decode_live_languages(std::string_view detail, std::uint64_t flags);
// A speaker's naming as a request carries it: `detail` the speaker id, a line feed and the name,
// `number` 1 for a name (0 takes it away, 2 for a speaker without an id, 3 both), `value` the source.
struct SpeakerName {
  std::optional<std::string> speaker;
  meeting::MeetingSource source = meeting::MeetingSource::system;
  std::optional<std::string> name;
  friend bool operator==(const SpeakerName&, const SpeakerName&) = default;
};
std::pair<std::string, std::uint64_t> encode_speaker_name(const SpeakerName& naming);
SpeakerName decode_speaker_name(std::string_view detail, std::uint64_t flags, std::uint8_t source);
StoreAnswer store_request(std::uint8_t sub_kind, std::string_view id, std::string_view detail, std::uint64_t position_ms,
                          std::uint8_t value = 0);

// Why the current in-person recording runs without the camera; none while the camera is off or on.
std::optional<std::string> camera_notice();

}  // namespace tavrin::kivra_ui::meetings_host
