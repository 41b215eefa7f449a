#include "kivra_ui/meetings_host/meetings_host.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <ctime>
#include <mutex>
#include <thread>
#include <system_error>

#include "app_paths/app_paths.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "desktop/i18n.hpp"
#include "kivra_ui/state/day_label.hpp"
#include "meeting/edit.hpp"
#include "meeting/notes/job.hpp"
#include "meeting/playback.hpp"
#include "meeting/query/query.hpp"
#include "meeting/roster/roster.hpp"
#include "meeting/roster/speaker_rows.hpp"
#include "meeting/storage.hpp"
#include "meeting/store.hpp"
#include "meeting/stream/registry.hpp"
#include "meeting/titles.hpp"
#include "meeting/transcribe_again.hpp"
#include "platform/file_watch.hpp"
#include "vision/webcam.hpp"

namespace tavrin::kivra_ui::meetings_host {

std::optional<std::string> camera_notice() {
  // Only a camera watch's outcome: a recording with the camera switch off has no notice.
  const auto camera = vision::webcam::status();
  if (std::holds_alternative<vision::webcam::PermissionDenied>(camera)) {
    return std::string(desktop::i18n::translate(
        "Camera access was not granted; recording audio only. Allow camera access in system settings to identify "
        "in-person speakers visually."));
  }
  if (std::holds_alternative<vision::webcam::Failed>(camera)) {
    return std::string(desktop::i18n::translate("No camera was available for this meeting; recording audio only."));
  }
  return std::nullopt;
}

namespace fs = std::filesystem;
using meeting::MeetingStatus;
using meeting::query::LoadedMeeting;

MeetingsFeed::MeetingsFeed() = default;
MeetingsFeed::~MeetingsFeed() = default;
MeetingsFeed::MeetingsFeed(MeetingsFeed&&) noexcept = default;
MeetingsFeed& MeetingsFeed::operator=(MeetingsFeed&&) noexcept = default;

namespace {

std::string language_code() {
  switch (desktop::i18n::UI_LANGUAGE.load(std::memory_order_relaxed)) {
    case desktop::i18n::UiLanguage::estonian: return "et";
    case desktop::i18n::UiLanguage::russian: return "ru";
    default: return "en";
  }
}

bool has_samples(const meeting::MeetingManifest& manifest) {
  return manifest.system.samples != 0 || manifest.microphone.samples != 0;
}

// A complete meeting plays only from a track whose text was made from its audio.
bool complete_audio(const meeting::MeetingManifest& manifest) {
  for (const auto* track : {&manifest.system, &manifest.microphone}) {
    if (track->samples != 0 && track->text) return true;
  }
  return false;
}

}  // namespace

namespace {

// Evidence as the chip's badge reads it: bit 0 voice, bit 1 face, bit 2 a screen name.
std::uint8_t evidence_bits(std::optional<meeting::roster::Evidence> evidence) {
  using meeting::roster::Evidence;
  if (!evidence) return 0;
  switch (*evidence) {
    case Evidence::voice: return 1;
    case Evidence::face: return 2;
    case Evidence::screen_name: return 4;
    case Evidence::voice_and_face: return 3;
    case Evidence::voice_and_screen_name: return 5;
    case Evidence::face_and_screen_name: return 6;
    case Evidence::all_three: return 7;
  }
  return 0;
}

// The meeting's speakers as the roster's speaker list orders them, with what the roster keeps of
// each: a recognition is the chip's automatic name with its evidence and confidence.
std::vector<ListedSpeaker> listed_speakers(const meeting::roster::Roster& roster, const std::vector<meeting::TranscriptEntry>& lines) {
  std::vector<ListedSpeaker> speakers;
  for (const auto& row : meeting::roster::speaker_list(roster, lines)) {
    ListedSpeaker speaker;
    speaker.source = row.source == meeting::roster::Source::microphone ? meeting::MeetingSource::microphone : meeting::MeetingSource::system;
    if (!row.label.empty()) speaker.speaker = row.label;
    speaker.name = row.name;
    if (row.recognized) {
      speaker.auto_named = true;
      speaker.evidence = evidence_bits(row.recognized->evidence);
      const float percent = std::clamp(row.recognized->confidence, 0.0F, 1.0F) * 100.0F;
      speaker.confidence = static_cast<std::uint8_t>(std::lround(percent));
    }
    speaker.tile_name = row.shared_tile_name;
    speaker.saved_id = row.saved;
    speaker.voiceprint = row.voiceprint;
    speaker.faceprint = row.faceprint;
    if (row.conflict) speaker.conflict = {{row.conflict->voice_name, row.conflict->face_name, row.conflict->screen_name}};
    speakers.push_back(std::move(speaker));
  }
  return speakers;
}

}  // namespace

namespace {

std::string joined_warnings(const std::vector<std::string>& warnings) {
  std::string joined;
  for (const auto& warning : warnings) {
    if (!joined.empty()) joined += '\n';
    joined += warning;
  }
  return joined;
}

// What a row that is not open keeps of its meeting's transcript: its first lines, or why it
// could not be read. They come from the head of the transcript alone, so that a list of a
// thousand meetings opens without reading a thousand transcripts; only a meeting without a
// duration, which lasted to its latest line, is read to its end. Nothing read is kept by the
// catalogue.
MeetingsFeed::RowLines row_lines(const LoadedMeeting& loaded) {
  auto head = meeting::query::transcript_head(loaded, kRowPreviewLines, kRowHeadBytes);
  if (!head.whole && !loaded.manifest.duration_ms) {
    head = meeting::query::transcript_head(loaded, kRowPreviewLines, std::numeric_limits<std::size_t>::max() - 1);
  }
  const auto& facts = head.facts;
  MeetingsFeed::RowLines row;
  row.rolling = facts.source == meeting::query::TranscriptSource::rolling;
  row.final_transcript = facts.source == meeting::query::TranscriptSource::final_transcript;
  if (head.lines.empty() && !facts.warnings.empty()) {
    row.preview = joined_warnings(facts.warnings);
    return row;
  }
  std::vector<PreviewLine> preview;
  preview.reserve(head.lines.size());
  for (auto& line : head.lines) preview.push_back({std::move(line.text), std::move(line.name)});
  row.preview = std::move(preview);
  row.latest_end_ms = head.latest_end_ms;
  return row;
}

// A row's item, with the lines `row` kept of it, or the opened meeting's item with its whole
// transcript. The transcript is read for the item alone: the catalogue keeps no transcript.
// Whether a transcript holds `search` (lower-cased) as the window's search reads a meeting's
// lines: each speaker's name and text after a space.
bool transcript_holds(const LoadedMeeting& loaded, std::string_view search) {
  const auto lines = loaded.entries.in_use();
  std::string haystack;
  for (const auto& line : *lines) {
    haystack += ' ';
    if (line.name) haystack += *line.name;
    haystack += ' ';
    haystack += line.text;
  }
  return base::unicode::to_lower(haystack).find(search) != std::string::npos;
}

MeetingListItem build_item(const LoadedMeeting& shared, const fs::path& meetings, std::uint64_t now_ms,
                           const MeetingsFeed::RowLines* row) {
  std::optional<LoadedMeeting> opened;
  if (!row) {
    opened.emplace(shared);
    opened->entries = meeting::query::MeetingLines(*shared.entries.in_use());
  }
  const LoadedMeeting& loaded = opened ? *opened : shared;
  const auto& manifest = loaded.manifest;
  MeetingListItem item;
  item.id = manifest.id;
  item.title = manifest.display_title();
  item.day = day_label(manifest.created_at_ms, now_ms);
  item.clock = meeting::clock_label(manifest.created_at_ms);
  // A meeting without a duration lasted to its latest line, which the row's read kept.
  const bool recording_now = loaded.in_progress && loaded.status <= MeetingStatus::recording;
  item.duration_ms = row && !manifest.duration_ms && !recording_now ? row->latest_end_ms
                                                                    : meeting::query::meeting_duration_ms(loaded, now_ms);
  item.status = static_cast<std::uint8_t>(loaded.status);
  item.active = loaded.in_progress;
  bool rolling = false;
  bool final_transcript = false;
  if (row) {
    item.preview = row->preview;
    rolling = row->rolling;
    final_transcript = row->final_transcript;
  } else {
    item.transcript_read = true;
    item.lines = loaded.entries.lines();
    const auto facts = meeting::query::transcript_facts(loaded);
    rolling = facts.source == meeting::query::TranscriptSource::rolling;
    final_transcript = facts.source == meeting::query::TranscriptSource::final_transcript;
    if (item.lines.empty() && !facts.warnings.empty()) {
      item.preview = joined_warnings(facts.warnings);
    } else {
      std::vector<PreviewLine> preview;
      preview.reserve(item.lines.size());
      for (const auto& line : item.lines) preview.push_back({line.text, line.name});
      item.preview = std::move(preview);
    }
  }
  const fs::path folder = meetings / manifest.id;
  if (auto exported = meeting::existing_export(manifest)) {
    item.open_target = {0, *exported};
  } else {
    item.open_target = {1, folder};
  }
  if (item.transcript_read) {
    // Only a finished meeting's roster speaks for its lines.
    meeting::roster::Roster roster;
    if (loaded.status == MeetingStatus::complete) roster = meeting::roster::read_roster(folder);
    item.speakers_note = roster.problem;
    if (!rolling) item.speakers = listed_speakers(roster, item.lines);
    for (std::uint64_t number = 1; number <= manifest.chapters.size(); ++number) {
      auto chapter = meeting::query::chapter_by_number(loaded, number, now_ms);
      if (!chapter) continue;
      item.chapters.push_back({chapter->number, chapter->title, chapter->summary, chapter->start_ms, chapter->end_ms});
    }
  }
  item.app = manifest.app;
  item.vision_unused = manifest.vision_unused;
  if (manifest.notes && !manifest.notes->summary.empty()) item.notes_text = manifest.notes->summary;
  item.error = manifest.error;
  item.incomplete = manifest.incomplete;
  item.live_transcription_error = manifest.live_transcription_error;
  item.export_error = manifest.export_error;
  item.notes_error = manifest.notes_error;
  item.retried_at_ms = manifest.retried_at_ms;
  item.notes_writing = meeting::notes::is_writing(manifest.id);
  if (loaded.status > MeetingStatus::recording) item.stopped_for_space = manifest.stopped_for_space;
  item.system_missing = manifest.system.missing;
  item.microphone_missing = manifest.microphone.missing;
  switch (loaded.status) {
    case MeetingStatus::interrupted:
    case MeetingStatus::failed: item.has_audio = has_samples(manifest); break;
    case MeetingStatus::complete: item.has_audio = complete_audio(manifest); break;
    default: break;
  }
  item.live_transcript_off = manifest.live_transcript_off;
  // A recording of this process reports the languages its preview runs with now.
  if (loaded.status <= MeetingStatus::recording) item.live_languages = meeting::stream::preview_snapshot(manifest.id);
  item.kind = static_cast<std::uint8_t>(manifest.kind);
  item.complete_final = loaded.status == MeetingStatus::complete && !loaded.in_progress &&
                        final_transcript;
  std::error_code error;
  item.has_original_transcript = fs::exists(folder / "transcript.original.ndjson", error);
  item.finished_with_audio = loaded.status >= MeetingStatus::complete && !loaded.in_progress && has_samples(manifest);
  item.retry_offered = loaded.status >= MeetingStatus::complete && !loaded.in_progress &&
                       meeting::transcribe_again::fallback_status(manifest, meeting::has_published_transcript(folder)).has_value();
  if (loaded.status <= MeetingStatus::recording && loaded.in_progress) {
    if (const auto low = meeting::low_disk_free_bytes.load(std::memory_order_relaxed); low > 0) item.low_space = low;
  }
  if (loaded.status == MeetingStatus::recording && loaded.in_progress && (item.kind & 1U) != 0) {
    item.camera_on = std::holds_alternative<vision::webcam::Running>(vision::webcam::status());
    item.camera_notice = camera_notice();
  }
  return item;
}

}  // namespace

MeetingListItem list_item(const LoadedMeeting& loaded, const fs::path& meetings, std::uint64_t now_ms, bool whole) {
  if (whole) return build_item(loaded, meetings, now_ms, nullptr);
  const auto row = row_lines(loaded);
  return build_item(loaded, meetings, now_ms, &row);
}

struct FeedSearch::Shared {
  std::function<void()> wake;
  mutable std::mutex mutex;
  std::optional<Ask> next;    // guarded by mutex
  std::optional<Found> done;  // guarded by mutex
  bool running = false;       // guarded by mutex
  // Raised by every ask and by the end: the search under way stops looking once it has passed.
  std::atomic<std::uint64_t> generation{0};
  std::jthread thread;  // the owner's thread only

  void serve() {
    for (;;) {
      Ask job;
      std::uint64_t mine = 0;
      {
        std::lock_guard lock(mutex);
        if (!next) {
          running = false;
          return;
        }
        job = std::move(*next);
        next.reset();
        mine = generation.load(std::memory_order_acquire);
      }
      std::vector<char> found(job.look.size(), 0);
      const auto superseded = [&] { return generation.load(std::memory_order_acquire) != mine; };
      base::for_each_index(job.look.size(), std::min<std::size_t>(job.look.size() / 8 + 1, 8), "meeting-search",
                           [&](std::size_t i) {
                             if (!superseded()) found[i] = transcript_holds(*job.look[i], job.search) ? 1 : 0;
                           });
      Found answer{std::move(job.search), {}};
      answer.hits.reserve(job.look.size() + job.without.size());
      for (std::size_t i = 0; i < job.look.size(); ++i) answer.hits.emplace_back(std::move(job.look[i]), found[i] != 0);
      for (auto& meeting : job.without) answer.hits.emplace_back(std::move(meeting), false);
      {
        std::lock_guard lock(mutex);
        // A newer search asked meanwhile: this answer is for nobody.
        if (superseded()) continue;
        done = std::move(answer);
      }
      if (wake) wake();
    }
  }
};

FeedSearch::FeedSearch(std::function<void()> wake) : shared_(std::make_shared<Shared>()) {
  shared_->wake = std::move(wake);
}

FeedSearch::~FeedSearch() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->next.reset();
    shared_->generation.fetch_add(1, std::memory_order_acq_rel);
  }
  if (shared_->thread.joinable()) shared_->thread.join();
}

void FeedSearch::ask(Ask ask) {
  bool start = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->next = std::move(ask);
    shared_->done.reset();
    shared_->generation.fetch_add(1, std::memory_order_acq_rel);
    start = !shared_->running;
    if (start) shared_->running = true;
  }
  if (!start) return;
  // The last thread said it had nothing left: it is ending, if it has not ended.
  if (shared_->thread.joinable()) shared_->thread.join();
  auto started = base::try_spawn("meeting-search", [shared = shared_.get()] { shared->serve(); });
  if (started) {
    shared_->thread = std::move(*started);
    return;
  }
  // No thread: the search is looked for here, as without a searcher.
  shared_->serve();
}

std::optional<FeedSearch::Found> FeedSearch::take() {
  std::lock_guard lock(shared_->mutex);
  auto answer = std::move(shared_->done);
  shared_->done.reset();
  return answer;
}

bool FeedSearch::busy() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

namespace {

// The local calendar day of `unix_ms`, as the list's day labels count days.
int local_day(std::uint64_t unix_ms) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local.tm_year * 400 + local.tm_yday;
}

// Whether this poll reads the folder again: a forced reload or a new language at once; otherwise
// at most once a second, and with a watch only when it saw a change, a meeting records, or a new
// day turned "Today" into "Yesterday".
bool reload_due(MeetingsFeed& feed, std::chrono::steady_clock::time_point now, int day, bool forced, bool new_language) {
  if (forced || new_language || !feed.last) return true;
  if (feed.next_reload && now < *feed.next_reload) return false;
  if (!feed.watch || feed.watch->broken()) return true;
  // The queue is read even when a recording reloads anyway, so that it never fills.
  const bool changed = feed.watch->take_changes();
  return changed || feed.live || day != feed.day;
}

bool any_live(const MeetingsAnswer& answer) {
  const auto* items = std::get_if<std::vector<MeetingListItem>>(&answer);
  if (!items) return false;
  return std::ranges::any_of(*items, [](const MeetingListItem& item) {
    return item.active || item.status <= static_cast<std::uint8_t>(MeetingStatus::transcribing);
  });
}

}  // namespace

namespace {

// The search's hits for the meetings last read. An answer of the searcher for the current search
// is taken first. Then a longer search that holds the last one looks again only in the meetings
// that held that; a meeting read again is looked in anew. With a searcher, what is left to look
// in goes to it (once per search and per read: `asked`), and the hits stay those of `searched`
// until it answers.
void settle_hits(MeetingsFeed& feed, std::optional<FeedSearch::Found> found, bool reread);

// The hits by meeting id for `searched`: those answered for the meetings now listed, else what
// the meeting held before the folder was read again (kept until the searcher answers for it, so
// that a row read again does not leave a search's list meanwhile). `fresh`: a new search.
void remember_by_id(MeetingsFeed& feed, bool fresh) {
  std::unordered_map<std::string, bool> kept;
  for (const auto& meeting : feed.loaded) {
    const std::string& id = meeting->manifest.id;
    if (const auto hit = feed.hits.find(meeting.get()); hit != feed.hits.end()) {
      kept.emplace(id, hit->second);
    } else if (const auto before = feed.hits_by_id.find(id); !fresh && before != feed.hits_by_id.end()) {
      kept.emplace(id, before->second);
    }
  }
  feed.hits_by_id = std::move(kept);
}

void settle_hits(MeetingsFeed& feed, std::optional<FeedSearch::Found> found, bool reread) {
  const std::string before = feed.searched;
  struct Remember {
    MeetingsFeed& feed;
    const std::string& before;
    ~Remember() { remember_by_id(feed, feed.searched != before); }
  } remember{feed, before};
  const auto& meetings = feed.loaded;
  if (reread) {
    // Only the meetings listed now keep their hits: a meeting of an older read is gone, and a new
    // one may be made where it was.
    std::unordered_map<const LoadedMeeting*, bool> listed;
    for (const auto& meeting : meetings) {
      if (const auto hit = feed.hits.find(meeting.get()); hit != feed.hits.end()) listed.emplace(*hit);
    }
    feed.hits = std::move(listed);
  }
  if (feed.search.empty()) {
    feed.hits.clear();
    feed.searched.clear();
    feed.asked.clear();
    return;
  }
  std::unordered_map<const LoadedMeeting*, bool> known;
  if (feed.searched == feed.search) known = feed.hits;
  if (found && found->search == feed.search) {
    // The answer's meetings live in it: a pointer of the list it names is the same meeting.
    std::unordered_map<const LoadedMeeting*, bool> answered;
    for (const auto& [meeting, hit] : found->hits) answered.emplace(meeting.get(), hit);
    for (const auto& meeting : meetings) {
      if (const auto hit = answered.find(meeting.get()); hit != answered.end()) known[meeting.get()] = hit->second;
    }
    feed.searched = feed.search;
  }
  const bool same = feed.searched == feed.search;
  const bool narrower = !same && !feed.searched.empty() && feed.search.find(feed.searched) != std::string::npos;
  std::unordered_map<const LoadedMeeting*, bool> hits;
  std::vector<std::shared_ptr<LoadedMeeting>> look;
  std::vector<std::shared_ptr<LoadedMeeting>> without;
  for (const auto& meeting : meetings) {
    const auto held = (same ? known : feed.hits).find(meeting.get());
    const bool seen = held != (same ? known : feed.hits).end();
    if (same && seen) {
      hits.emplace(meeting.get(), held->second);
    } else if (!same && narrower && seen && !held->second) {
      without.push_back(meeting);  // held no shorter part of it
    } else {
      look.push_back(meeting);
    }
  }
  if (look.empty() || !feed.searcher) {
    std::vector<char> held(look.size(), 0);
    base::for_each_index(look.size(), std::min<std::size_t>(look.size() / 8 + 1, 8), "meeting-search",
                         [&](std::size_t i) { held[i] = transcript_holds(*look[i], feed.search) ? 1 : 0; });
    for (std::size_t i = 0; i < look.size(); ++i) hits.emplace(look[i].get(), held[i] != 0);
    for (const auto& meeting : without) hits.emplace(meeting.get(), false);
    feed.hits = std::move(hits);
    feed.searched = feed.search;
    feed.asked.clear();
    return;
  }
  if (same) feed.hits = std::move(hits);  // those not yet looked in hold nothing until answered
  if (feed.asked == feed.search && !reread) return;
  FeedSearch::Ask ask{feed.search, {look.begin(), look.end()}, {without.begin(), without.end()}};
  if (same) ask.without.clear();
  feed.searcher->ask(std::move(ask));
  feed.asked = feed.search;
}

// Whether the meeting holds `searched`, as far as the feed knows.
bool hit_of(const MeetingsFeed& feed, const LoadedMeeting& meeting) {
  if (const auto hit = feed.hits.find(&meeting); hit != feed.hits.end()) return hit->second;
  const auto kept = feed.hits_by_id.find(meeting.manifest.id);
  return kept != feed.hits_by_id.end() && kept->second;
}

// The last list with its hits settled again; none when none of them changed.
std::optional<MeetingsAnswer> answer_hits(MeetingsFeed& feed, std::optional<FeedSearch::Found> found) {
  settle_hits(feed, std::move(found), false);
  const auto& last = std::get<std::vector<MeetingListItem>>(*feed.last);
  if (last.size() != feed.loaded.size()) return std::nullopt;  // the list came with an error since
  std::optional<std::vector<MeetingListItem>> items;
  for (std::size_t i = 0; i < last.size(); ++i) {
    const bool hit = hit_of(feed, *feed.loaded[i]);
    if (hit == last[i].transcript_hit) continue;
    if (!items) items = last;
    (*items)[i].transcript_hit = hit;
  }
  if (!items) return std::nullopt;
  feed.last = *items;
  return std::move(*items);
}

// The items of the meetings last read: each row with the first lines kept of its transcript
// (read now for a meeting the catalogue read again), the open meeting with its whole transcript.
std::vector<MeetingListItem> items_of(MeetingsFeed& feed, std::uint64_t now_ms, std::optional<FeedSearch::Found> found,
                                      bool reread) {
  const auto& meetings = feed.loaded;
  const std::size_t workers = std::min<std::size_t>(meetings.size() / 8 + 1, 8);
  std::vector<const LoadedMeeting*> unread;
  std::unordered_map<const LoadedMeeting*, MeetingsFeed::RowLines> kept;
  kept.reserve(meetings.size());
  for (const auto& meeting : meetings) {
    if (auto held = feed.row_lines.find(meeting.get()); held != feed.row_lines.end()) {
      kept.emplace(meeting.get(), std::move(held->second));
    } else {
      unread.push_back(meeting.get());
    }
  }
  // Reading the transcripts' first lines is most of a first list: side by side, as the
  // catalogue reads changed folders.
  std::vector<MeetingsFeed::RowLines> read(unread.size());
  base::for_each_index(unread.size(), std::min<std::size_t>(unread.size() / 8 + 1, 8), "meeting-items",
                       [&](std::size_t i) { read[i] = row_lines(*unread[i]); });
  for (std::size_t i = 0; i < unread.size(); ++i) kept.emplace(unread[i], std::move(read[i]));
  feed.row_lines = std::move(kept);
  settle_hits(feed, std::move(found), reread);
  std::vector<MeetingListItem> items(meetings.size());
  const fs::path& folder = feed.load_cache->folder();
  base::for_each_index(meetings.size(), workers, "meeting-items", [&](std::size_t i) {
    const LoadedMeeting& meeting = *meetings[i];
    const bool open = feed.open && *feed.open == meeting.manifest.id;
    items[i] = build_item(meeting, folder, now_ms, open ? nullptr : &feed.row_lines.at(&meeting));
    items[i].transcript_hit = hit_of(feed, meeting);
  });
  return items;
}

}  // namespace

std::optional<MeetingsAnswer> poll_meetings(MeetingsFeed& feed) {
  const auto now = feed.monotonic ? feed.monotonic() : std::chrono::steady_clock::now();
  std::string language = language_code();
  const bool forced = MEETINGS_CHANGED.exchange(false, std::memory_order_acq_rel);
  const std::uint64_t wall = feed.wall_ms ? feed.wall_ms() : base::unix_time_ms();
  const int day = local_day(wall);
  const bool due = reload_due(feed, now, day, forced, feed.language != language);
  // A meeting opened or closed, or a new search, is answered at once from the meetings last read,
  // and so is what the searcher found for the current search.
  auto found = feed.searcher ? feed.searcher->take() : std::nullopt;
  if (found && found->search != feed.search) found.reset();
  const bool new_search = feed.search != feed.searched && (!feed.searcher || feed.search != feed.asked);
  const bool reopened = (feed.open != feed.last_open || new_search || found) && feed.last &&
                        std::holds_alternative<std::vector<MeetingListItem>>(*feed.last);
  if (!due && !reopened) return std::nullopt;
  // Only the search moved on, and the searcher looks for it: the rows stay as they are but for
  // their hits, and the window's thread builds none of them again.
  if (!due && feed.open == feed.last_open && feed.searcher) return answer_hits(feed, std::move(found));
  feed.last_open = feed.open;

  std::optional<MeetingsAnswer> answer;
  if (due) {
    feed.next_reload = now + std::chrono::seconds(1);
    feed.day = day;
    feed.language = std::move(language);
    if (!feed.load_cache) {
      auto data = app_paths::app_data_dir();
      if (!data) {
        answer = data.error().alternate();
      } else {
        feed.load_cache = std::make_unique<meeting::query::MeetingCatalogue>(*data / "meetings", nullptr,
                                                                            meeting::query::TranscriptReading::on_use);
      }
    }
    // The watch starts before the folder is read, so that nothing changed during the read is
    // missed; a folder that does not exist yet is looked for again at each second's reload.
    if (feed.load_cache && (!feed.watch || feed.watch->broken())) {
      feed.watch.reset();
      if (auto started = platform::file_watch::FolderWatch::start(feed.load_cache->folder())) feed.watch = std::move(*started);
    }
    if (!answer) {
      ++feed.reloads;
      auto loaded = feed.load_cache->load_meetings();
      if (!loaded) {
        answer = loaded.error().alternate();
      } else {
        feed.loaded = std::move(loaded->meetings.shared());
      }
    }
  }
  if (!answer) answer = items_of(feed, wall, std::move(found), due);
  feed.live = any_live(*answer);
  if (feed.last == answer) return std::nullopt;
  feed.last = answer;
  return answer;
}

struct FeedWorker::Shared {
  std::function<void()> wake;
  mutable std::mutex mutex;
  std::condition_variable asked_cv;
  // What the window's last poll named, guarded by mutex.
  std::optional<std::string> open;
  std::string search;
  bool asked = false;    // guarded by mutex
  bool looking = false;  // guarded by mutex
  bool stopping = false;  // guarded by mutex
  std::optional<MeetingsAnswer> answer;  // guarded by mutex: made and not taken yet
  std::string searched;                  // guarded by mutex: what the hits of the last answer answer
  std::string taken_searched;            // guarded by mutex: `searched` as the last poll took it
  // The window's thread only: when a poll that names nothing new asks the thread to look again
  // (the feed itself looks at the folder at most once a second), and in which language.
  std::optional<std::chrono::steady_clock::time_point> next_look;
  desktop::i18n::UiLanguage language{};
  MeetingsFeed feed;                     // the thread's own, once it started
  std::jthread thread;                   // the owner's thread only

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      asked_cv.wait(lock, [this] { return asked || stopping; });
      if (stopping) return;
      asked = false;
      looking = true;
      feed.open = open;
      feed.search = search;
      lock.unlock();
      auto made = poll_meetings(feed);
      lock.lock();
      looking = false;
      const bool news = made.has_value() || feed.searched != searched;
      if (made) answer = std::move(*made);
      searched = feed.searched;
      if (news && wake) {
        lock.unlock();
        wake();
        lock.lock();
      }
    }
  }
};

FeedWorker::FeedWorker(std::function<void()> wake) : shared_(std::make_shared<Shared>()) {
  shared_->wake = std::move(wake);
}

FeedWorker::~FeedWorker() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->asked_cv.notify_all();
  if (shared_->thread.joinable()) shared_->thread.join();
  // The search under way ends before the state its answer wakes goes.
  shared_->feed.searcher.reset();
}

std::optional<MeetingsAnswer> FeedWorker::poll(const std::optional<std::string>& open, std::string_view search) {
  auto& shared = *shared_;
  std::optional<MeetingsAnswer> answer;
  // A poll comes with each turn of the window, four a second while it shows and each frame of an
  // animation: the thread is asked only for what may bring something new.
  const auto now = std::chrono::steady_clock::now();
  const auto language = desktop::i18n::UI_LANGUAGE.load(std::memory_order_relaxed);
  bool ask = !shared.next_look || now >= *shared.next_look || language != shared.language ||
             MEETINGS_CHANGED.load(std::memory_order_acquire);
  {
    std::lock_guard lock(shared.mutex);
    ask = ask || open != shared.open || search != shared.search;
    if (ask) {
      shared.open = open;
      shared.search = std::string(search);
      shared.asked = true;
    }
    answer = std::exchange(shared.answer, std::nullopt);
    shared.taken_searched = shared.searched;
  }
  if (ask) {
    shared.next_look = now + std::chrono::seconds(1);
    shared.language = language;
  }
  if (!shared.thread.joinable()) {
    // The searcher answers the feed's thread, which looks again and wakes the window.
    if (!shared.feed.searcher) {
      shared.feed.searcher = std::make_unique<FeedSearch>([raw = &shared] {
        {
          std::lock_guard lock(raw->mutex);
          raw->asked = true;
        }
        raw->asked_cv.notify_one();
      });
    }
    auto started = base::try_spawn("meetings-feed", [raw = &shared] { raw->serve(); });
    if (!started) {
      // No thread: the poll looks here, as the feed does without one. The feed is this thread's
      // alone then, and the lock is not held while it looks: a searcher without a thread of its
      // own answers within the look, and its answer takes the lock.
      {
        std::lock_guard lock(shared.mutex);
        shared.asked = false;
      }
      shared.feed.open = open;
      shared.feed.search = std::string(search);
      auto made = poll_meetings(shared.feed);
      std::lock_guard lock(shared.mutex);
      shared.searched = shared.taken_searched = shared.feed.searched;
      return made ? std::move(made) : std::move(answer);
    }
    shared.thread = std::move(*started);
  }
  if (ask) shared.asked_cv.notify_one();
  return answer;
}

std::string FeedWorker::searched() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->taken_searched;
}

bool FeedWorker::busy() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->asked || shared_->looking;
}

}  // namespace tavrin::kivra_ui::meetings_host

namespace tavrin::kivra_ui::meetings_host {

std::pair<std::string, std::uint64_t> encode_live_languages(const meeting::stream::LiveLanguages& languages) {
  return {languages.microphone_language + '\n' + languages.system_language,
          (languages.microphone_live ? 1U : 0U) | (languages.system_live ? 2U : 0U)};
}

meeting::stream::LiveLanguages decode_live_languages(std::string_view detail, std::uint64_t flags) {
  meeting::stream::LiveLanguages languages;
  const auto cut = detail.find('\n');
  languages.microphone_language = std::string(detail.substr(0, cut));
  languages.system_language = cut == std::string_view::npos ? std::string() : std::string(detail.substr(cut + 1));
  languages.microphone_live = (flags & 1U) != 0;
  languages.system_live = (flags & 2U) != 0;
  return languages;
}

std::pair<std::string, std::uint64_t> encode_speaker_name(const SpeakerName& naming) {
  return {naming.speaker.value_or("") + '\n' + naming.name.value_or(""), (naming.name ? 1U : 0U) | (naming.speaker ? 0U : 2U)};
}

SpeakerName decode_speaker_name(std::string_view detail, std::uint64_t flags, std::uint8_t source) {
  SpeakerName naming;
  const auto cut = detail.find('\n');
  if ((flags & 2U) == 0) naming.speaker = std::string(detail.substr(0, cut));
  if ((flags & 1U) != 0) naming.name = cut == std::string_view::npos ? std::string() : std::string(detail.substr(cut + 1));
  naming.source = source == 1 ? meeting::MeetingSource::microphone : meeting::MeetingSource::system;
  return naming;
}

StoreAnswer store_request(std::uint8_t sub_kind, std::string_view id, std::string_view detail, std::uint64_t position_ms,
                          std::uint8_t value) {
  const auto refused = [](const base::Report& report) { return StoreAnswer{true, report.message()}; };
  const auto changed = [] {
    MEETINGS_CHANGED.store(true, std::memory_order_release);
    return StoreAnswer{true, std::nullopt};
  };
  switch (sub_kind) {
    case 15:
      if (auto deleted = meeting::delete_meeting(id); !deleted) return refused(deleted.error());
      return changed();
    case 16:
      if (auto renamed = meeting::retitle_meeting(id, detail); !renamed) return refused(renamed.error());
      return changed();
    case 14: {
      // An undo that names no meeting has nothing to undo.
      if (!meeting::is_valid_meeting_id(id)) return {true, std::nullopt};
      auto undone = meeting::edit::undo_edit(id);
      if (!undone) return refused(undone.error());
      if (*undone) return changed();
      return {true, std::nullopt};
    }
    case 20:
      if (auto reverted = meeting::edit::revert_edits(id); !reverted) return refused(reverted.error());
      return changed();
    case 17:
      if (auto played = meeting::playback::play(id, position_ms); !played) return refused(played.error());
      return {true, std::nullopt};
    case 18: meeting::playback::pause(); return {true, std::nullopt};
    case 19:
      if (auto resumed = meeting::playback::resume(); !resumed) return refused(resumed.error());
      return {true, std::nullopt};
    case 13: meeting::playback::stop(); return {true, std::nullopt};
    case 22: {
      const auto naming = decode_speaker_name(detail, position_ms, value);
      if (auto named = meeting::edit::name_speaker(id, {naming.speaker, naming.source}, naming.name); !named) return refused(named.error());
      return changed();
    }
    case 21: {
      auto languages = decode_live_languages(detail, position_ms);
      if (auto set = meeting::stream::set_live_languages(std::string(id), std::move(languages)); !set) return refused(set.error());
      return {true, std::nullopt};
    }
    default: return {};
  }
}

}  // namespace tavrin::kivra_ui::meetings_host

#include "kivra_ui/meetings_host/edit_request.hpp"

namespace tavrin::kivra_ui::meetings_host {

std::optional<std::string> apply_transcript_edit(const TranscriptEditRequest& request) {
  if (auto saved = meeting::edit::save_edit(request.id, request.edit); !saved) return saved.error().message();
  MEETINGS_CHANGED.store(true, std::memory_order_release);
  return std::nullopt;
}

}  // namespace tavrin::kivra_ui::meetings_host
