// The plain-text reports of the meeting readers: the list, the meeting as Markdown, its
// chapters, its stored notes and pages of its transcript.

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "base/json.hpp"
#include "base/unicode_text.hpp"
#include "meeting/notes/chapter_text.hpp"
#include "meeting/notes/markdown.hpp"
#include "meeting/notes/notes.hpp"
#include "meeting/query/query.hpp"

namespace tavrin::meeting::query {

namespace {

std::string_view status_name(MeetingStatus status) {
  switch (status) {
    case MeetingStatus::starting: return "starting";
    case MeetingStatus::recording: return "recording";
    case MeetingStatus::transcribing: return "transcribing";
    case MeetingStatus::complete: return "complete";
    case MeetingStatus::interrupted: return "interrupted";
    case MeetingStatus::failed: return "failed";
  }
  return "failed";
}

const std::optional<notes::MeetingNotes>& stored_notes(const LoadedMeeting& m) { return m.manifest.notes; }

// A title, name or message read from a meeting folder, as these reports print it: a control or
// bidirectional character in it must not reach a terminal as it is.
std::string printable(std::string_view text) { return base::unicode::escape_controls(text); }

// Who wrote stored notes, as the notes report credits them.
std::string writer_name(const std::optional<notes::NotesWriter>& writer) {
  if (!writer) return "Stored";
  if (std::holds_alternative<notes::writer::AppleIntelligence>(*writer)) return "Apple Intelligence";
  if (std::holds_alternative<notes::writer::RozoDedu>(*writer)) return "RozoDedu";
  if (const auto* agent = std::get_if<notes::writer::Agent>(&*writer)) return printable(agent->name);
  return "Tavrin";
}

bool in_range(const TranscriptEntry& e, const OffsetRange& range) {
  return (!range.from_ms || e.end_ms > *range.from_ms) && (!range.to_ms || e.start_ms < *range.to_ms);
}

std::string meeting_header(const LoadedMeeting& m, std::uint64_t now_ms) {
  std::string out = "# " + printable(m.manifest.display_title()) + "\n\n- Meeting: " + printable(m.manifest.id) +
                    "\n- Started: " + format_local_time(m.manifest.created_at_ms) + "\n- Duration: " +
                    elapsed_label(meeting_duration_ms(m, now_ms)) + "\n";
  if (m.manifest.app) out += "- App: " + printable(*m.manifest.app) + "\n";
  out += "- Status: " + status_text(m.in_progress, m.status) + " · " + std::string(transcript_kind_name(m.source)) + "\n";
  if (m.manifest.error) out += "- Error: " + printable(*m.manifest.error) + "\n";
  // A notes job that failed says so and why, as the meeting's page in the window does, until
  // notes are written.
  if (m.manifest.notes_error && !stored_notes(m)) {
    out += "- Notes: could not be written: " + printable(*m.manifest.notes_error) + "\n";
  }
  return out;
}

// The meeting's speakers, each its track and its id: one label that both tracks would show names
// its track.
SpeakerLabels labels_of(const LoadedMeeting& m) {
  SpeakerLabels labels;
  for (const TranscriptEntry& e : m.entries) labels.add(e.source, e.speaker, e.name);
  return labels;
}
std::function<std::string(const TranscriptEntry&)> label_with(SpeakerLabels labels) {
  return [labels = std::move(labels)](const TranscriptEntry& e) { return printable(labels(e)); };
}

Chapter shown_chapter(Chapter chapter) {
  chapter.title = printable(chapter.title);
  chapter.summary = printable(chapter.summary);
  return chapter;
}

// The notes section of the exported Markdown without its markers and attribution.
std::string notes_block(const notes::MeetingNotes& n) { return notes::notes_markdown(n); }

}  // namespace

std::string status_text(bool active, MeetingStatus status) {
  const std::string name(status_name(status));
  return active ? name + " (in progress)" : name;
}

std::string_view transcript_kind_name(TranscriptSource source) {
  switch (source) {
    case TranscriptSource::final_transcript: return "final transcript";
    case TranscriptSource::rolling: return "rolling transcript";
    case TranscriptSource::missing: break;
  }
  return "no transcript";
}

std::string meeting_line(const LoadedMeeting& m) {
  return printable(m.manifest.id) + " \"" + printable(m.manifest.display_title()) + "\" · " +
         format_local_time(m.manifest.created_at_ms);
}

base::Result<MeetingList> filter_meetings(const LoadedMeetings& loaded, const ListFilter& filter, std::uint64_t now_ms) {
  std::optional<std::uint64_t> since, until;
  if (filter.since && !base::unicode::trim(*filter.since).empty()) since = BASE_TRY(parse_time_bound(*filter.since, now_ms, false));
  if (filter.until && !base::unicode::trim(*filter.until).empty()) until = BASE_TRY(parse_time_bound(*filter.until, now_ms, true));
  if (since && until && *since >= *until) return std::unexpected(base::Report("since must be earlier than until"));
  std::vector<std::string> words;
  if (filter.query) {
    for (const std::string_view w : base::unicode::split_white_space(*filter.query)) words.push_back(lowercase_word(w));
  }
  MeetingList list;
  for (const LoadedMeeting& m : loaded.meetings) {
    if (m.in_progress && !filter.include_in_progress) continue;
    // A meeting that starts after `since` is kept without its duration, which may need its transcript.
    if (since && m.manifest.created_at_ms < *since && m.manifest.created_at_ms + meeting_duration_ms(m, now_ms) < *since) {
      continue;
    }
    if (until && m.manifest.created_at_ms >= *until) continue;
    const std::string haystack = lowercase_word(m.manifest.display_title() + " " + m.manifest.title + " " +
                                                m.manifest.app.value_or("") + " " + m.manifest.id);
    if (!std::ranges::all_of(words, [&](const std::string& w) { return haystack.find(w) != std::string::npos; })) continue;
    list.meetings.push_back(&m);
  }
  list.skipped = loaded.skipped;
  return list;
}

base::Result<std::string> list_report(const LoadedMeetings& loaded, const ListFilter& filter, std::uint64_t now_ms) {
  const std::vector<const LoadedMeeting*> kept = BASE_TRY(filter_meetings(loaded, filter, now_ms)).meetings;
  const std::size_t limit = filter.limit == 0 ? 1 : std::min<std::size_t>(filter.limit, 200);
  const std::size_t shown = std::min(limit, kept.size());
  std::string out = kept.empty() ? "No meetings match.\n"
                                 : std::to_string(shown) + " of " + std::to_string(kept.size()) + " meetings, newest first:\n";
  for (std::size_t i = 0; i < shown; ++i) {
    const LoadedMeeting& m = *kept[i];
    const TranscriptFacts facts = transcript_facts(m);
    out += "- " + printable(m.manifest.id) + " · \"" + printable(m.manifest.display_title()) + "\" · " +
           format_local_time(m.manifest.created_at_ms) + " · " + elapsed_label(meeting_duration_ms(m, now_ms)) + " · " +
           status_text(m.in_progress, m.status) + " · " + std::string(transcript_kind_name(facts.source)) + " (" +
           std::to_string(meeting::transcript::merge_turns(m.entries).size()) + " turns) · participants: " +
           (m.manifest.app ? "You, Them (" + printable(*m.manifest.app) + ")" : "You, Them") +
           " · notes: " + (stored_notes(m) ? "yes" : "no") + "\n";
    // Why a meeting failed is the one thing its line cannot say.
    if (m.manifest.error) out += "  error: " + printable(*m.manifest.error) + "\n";
    for (const std::string& w : facts.warnings) out += "  warning: " + printable(w) + "\n";
  }
  if (!loaded.skipped.empty()) {
    out += "Skipped " + std::to_string(loaded.skipped.size()) + " unreadable folders:\n";
    for (const SkippedFolder& s : loaded.skipped) out += "- " + printable(s.id) + ": " + printable(s.reason) + "\n";
  }
  return out;
}

base::Result<std::string> chapter_report(const LoadedMeetings&, const LoadedMeeting& meeting, std::uint64_t number,
                                         const std::optional<SpeakerSelection>& speaker, std::uint64_t now_ms) {
  ChapterView view = BASE_TRY(chapter_by_number(meeting, number, now_ms));
  if (speaker) std::erase_if(view.entries, [&](const TranscriptEntry& e) { return !speaker->matches(e); });
  std::string out = meeting_header(meeting, now_ms) + "- Chapter: " + std::to_string(number) + " of " +
                    std::to_string(meeting.manifest.chapters.size()) + " · " + elapsed_label(view.start_ms) + "\u2013" +
                    elapsed_label(view.end_ms) + "\n";
  if (speaker) out += "- Speaker: " + printable(speaker->label) + "\n";
  const Chapter chapter = shown_chapter(meeting.manifest.chapters[number - 1]);
  return out + "\n" + notes::chapter_section(chapter, delta::markdown_paragraphs(view.entries, label_with(labels_of(meeting)))) +
         "\n";
}

std::string chapters_report(const LoadedMeetings&, const LoadedMeeting& meeting, std::uint64_t now_ms) {
  std::string out = meeting_line(meeting) + "\n";
  const auto& chapters = meeting.manifest.chapters;
  if (chapters.empty()) {
    return out + (meeting.in_progress
                      ? "No chapters yet. Chapters appear every few minutes while a meeting records with live chapters on.\n"
                      : "No chapters are stored for this meeting. This read-only reader never generates them; read the "
                        "meeting with get_transcript or `tavrin meetings show`.\n");
  }
  const char* kind = meeting.manifest.chapters_refined ? "boundaries corrected over the whole transcript"
                     : meeting.in_progress             ? "named live while recording"
                                                       : "named live while recording; boundaries not corrected";
  out += std::to_string(chapters.size()) + " chapters, " + kind + ":\n";
  for (std::uint64_t n = 1; n <= chapters.size(); ++n) {
    const auto view = chapter_by_number(meeting, n, now_ms);
    if (!view) continue;
    out += std::to_string(n) + ". " + elapsed_label(view->start_ms) + "\u2013" +
           elapsed_label(std::max(view->end_ms, view->start_ms)) + " · " + printable(view->title) + "\n";
    if (!view->summary.empty()) out += "   " + printable(view->summary) + "\n";
  }
  return out + "\nModel-written names that may be wrong. Read a chapter with get_transcript (start and end as shown) or "
               "`tavrin meetings show " +
         printable(meeting.manifest.id) + " --chapter N`.\n";
}

std::string notes_report(const LoadedMeeting& meeting) {
  std::string out = meeting_line(meeting) + "\n";
  const auto notes = stored_notes(meeting);
  if (!notes) {
    if (meeting.in_progress) {
      return out + "No notes yet: the meeting is still " + std::string(status_name(meeting.status)) +
             ". Tavrin writes a title and summary after it is transcribed.\n";
    }
    out += "No meeting notes are stored for this meeting.\n";
    if (meeting.manifest.notes_error) out += "Last notes attempt failed: " + *meeting.manifest.notes_error + "\n";
    return out + "This read-only server never generates notes. Use get_transcript to read the meeting.\n";
  }
  // The notes name the writer that wrote them: an agent's or the cloud's notes are not the
  // on-device model's.
  out += writer_name(notes->written_by) + " title and summary, generated " + format_local_time(notes->generated_at_ms) +
         (notes->excerpt_chars < notes->transcript_chars ? " from an excerpt of the transcript" : "") + "\n";
  const std::string_view title = base::unicode::trim(notes->title), summary = base::unicode::trim(notes->summary);
  if (!title.empty()) out += "Title: " + printable(title) + "\n";
  out += "Summary: " + (summary.empty() ? std::string("(none)") : std::string(summary)) + "\n";
  return out + "\nThis is only a short model-written overview and may be wrong. Read the transcript with get_transcript "
               "or search_transcripts for details, decisions, and action items.\n";
}

namespace {

std::string markdown_of(const LoadedMeeting& m, const OffsetRange& range, const std::optional<SpeakerSelection>& speaker,
                        std::uint64_t now_ms) {
  std::vector<TranscriptEntry> lines;
  for (const TranscriptEntry& e : m.entries) {
    if (in_range(e, range) && (!speaker || speaker->matches(e))) lines.push_back(e);
  }
  std::string out = meeting_header(m, now_ms);
  if (range.from_ms || range.to_ms) {
    out += "- Range: " + elapsed_label(range.from_ms.value_or(0)) + "\u2013" +
           (range.to_ms ? elapsed_label(*range.to_ms) : std::string("end")) + "\n";
  }
  if (speaker) out += "- Speaker: " + printable(speaker->label) + "\n";
  if (const auto notes = stored_notes(m)) out += "\n" + notes_block(*notes) + "\n";
  if (!m.manifest.chapters.empty()) {
    out += "\n## Chapters\n\n";
    for (std::size_t i = 0; i < m.manifest.chapters.size(); ++i) {
      const Chapter c = shown_chapter(m.manifest.chapters[i]);
      out += std::to_string(i + 1) + ". " + elapsed_label(c.start_ms) + " · " + c.title +
             (c.summary.empty() ? "" : " \u2014 " + c.summary) + "\n";
    }
  }
  std::string body;
  if (!lines.empty() || (!range.from_ms && !range.to_ms && !speaker)) {
    body = delta::markdown_paragraphs(lines, label_with(labels_of(m)));
  } else {
    body = "No transcript entries" + (speaker ? " by " + printable(speaker->label) : std::string()) + " in this range.";
  }
  return out + "\n## Transcript\n\n" + body + "\n";
}

}  // namespace

base::Result<std::string> meeting_document(const LoadedMeetings& loaded, std::string_view id, const OffsetRange& range,
                                           const std::optional<SpeakerSelection>& speaker, std::uint64_t now_ms) {
  const LoadedMeeting& m = *BASE_TRY(find_meeting(loaded, id));
  BASE_TRY(check_range(range, m, now_ms));
  return markdown_of(m, range, speaker, now_ms);
}

base::Result<std::string> transcript_report(const LoadedMeeting& meeting, const OffsetRange& range,
                                            const std::optional<SpeakerSelection>& speaker, std::uint64_t now_ms) {
  BASE_TRY(check_range(range, meeting, now_ms));
  return markdown_of(meeting, range, speaker, now_ms);
}

namespace transcript {

namespace {

struct Key {
  std::uint64_t start = 0;
  std::uint64_t occurrence = 0;
  auto operator<=>(const Key&) const = default;
};

std::optional<Key> read_cursor(std::string_view text) {
  text = base::unicode::trim(text);
  if (!text.starts_with('t')) return std::nullopt;
  text.remove_prefix(1);
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view part) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    if (part.empty() || part.front() < '0' || part.front() > '9') return std::nullopt;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
    return value;
  };
  const auto start = number(text.substr(0, dot)), occurrence = number(text.substr(dot + 1));
  if (!start || !occurrence) return std::nullopt;
  return Key{*start, *occurrence};
}

std::string wall_clock(std::uint64_t ms) { return format_local_time(ms).substr(11, 8); }

}  // namespace

base::Result<std::string> transcript_report(const LoadedMeetings& loaded, const TranscriptRequest& request,
                                            std::uint64_t now_ms) {
  const LoadedMeeting& m = *BASE_TRY(find_meeting(loaded, request.meeting_id));
  const OffsetRange range = BASE_TRY(parse_offset_range(request.from, request.to));
  BASE_TRY(check_range(range, m, now_ms));
  std::optional<SpeakerSelection> speaker;
  if (request.speaker) {
    speaker = BASE_TRY(speaker_selection(*request.speaker, m));
    if (speaker->kind == SpeakerSelection::Kind::all) speaker.reset();
  }
  std::optional<Key> cursor;
  if (request.cursor) {
    cursor = read_cursor(*request.cursor);
    if (!cursor) {
      return std::unexpected(base::Report("Invalid cursor " + *request.cursor + "; pass next_cursor from the previous call."));
    }
  }
  const std::size_t budget = std::clamp<std::size_t>(request.max_chars, 500, 200'000);
  std::vector<std::pair<Key, const TranscriptEntry*>> selected;
  std::unordered_map<std::uint64_t, std::uint64_t> seen;
  for (const TranscriptEntry& e : m.entries) {
    if (speaker && !speaker->matches(e)) continue;
    if (!in_range(e, range)) continue;
    const Key key{e.start_ms, seen[e.start_ms]++};
    if (cursor && key < *cursor) continue;
    selected.emplace_back(key, &e);
  }
  std::string out = meeting_line(m) + " · " + elapsed_label(meeting_duration_ms(m, now_ms)) + " · " +
                    status_text(m.in_progress, m.status) + " · " + std::string(transcript_kind_name(m.source)) + "\n";
  if (m.in_progress) {
    out += "Still being recorded: this is a provisional transcript and will change.\n";
  } else if (m.source == TranscriptSource::rolling) {
    out += "No final transcript was published; this is the unfinished draft.\n";
  }
  for (const std::string& w : m.warnings) out += "warning: " + printable(w) + "\n";
  if (selected.empty()) {
    return out + "No transcript entries" + (speaker ? " by " + printable(speaker->label) : std::string()) + " in this range" +
           (m.entries.empty() ? " (the meeting has none yet)" : "") + ".\n";
  }
  std::vector<TranscriptEntry> turns;
  std::size_t used = 0;
  std::optional<Key> next;
  for (const auto& [key, e] : selected) {
    if (!turns.empty() && used + e->text.size() + 1 > budget) {
      next = key;
      break;
    }
    const std::string text(base::unicode::trim(e->text));
    if (!turns.empty()) {
      TranscriptEntry& last = turns.back();
      const std::uint64_t gap = e->start_ms > last.end_ms ? e->start_ms - last.end_ms : 0;
      if (last.source == e->source && last.speaker == e->speaker && last.name == e->name && gap <= 3'000) {
        last.text += " " + text;
        last.end_ms = std::max(last.end_ms, e->end_ms);
        used += text.size() + 1;
        continue;
      }
    }
    TranscriptEntry turn = *e;
    turn.text = text;
    turns.push_back(std::move(turn));
    used += text.size() + 27;
  }
  const auto label_of = label_with(labels_of(m));
  out += "Showing " + elapsed_label(turns.front().start_ms) + "\u2013" + elapsed_label(turns.back().end_ms) +
         (speaker ? " (" + printable(speaker->label) + " only)" : "") + ":\n";
  for (const TranscriptEntry& t : turns) {
    out += "[" + elapsed_label(t.start_ms) + " · " + wall_clock(m.manifest.created_at_ms + t.start_ms) + "] " + label_of(t) +
           ": " + t.text + "\n";
  }
  if (next) {
    return out + "next_cursor: t" + std::to_string(next->start) + "." + std::to_string(next->occurrence) +
           " (more follows; call get_transcript again with this cursor and the same filters)\n";
  }
  return out + "(end of range)\n";
}

}  // namespace transcript

}  // namespace tavrin::meeting::query
