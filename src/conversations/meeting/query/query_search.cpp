// The transcript search over the meetings: passages of the selected meetings ranked together,
// narrowed to one speaker, and written out for an assistant or a person.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <tuple>

#include "base/json.hpp"
#include "base/unicode_text.hpp"
#include "meeting/notes/notes.hpp"
#include "meeting/query/query.hpp"

namespace tavrin::meeting::query {

namespace {

// Runs of characters between white space, counted without keeping them.
std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool inside = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char32_t c = byte;
    std::size_t length = 1;
    if (byte >= 0x80) {
      const base::unicode::Decoded d = base::unicode::decode_first(text.substr(i));
      c = d.valid ? d.c : U'\uFFFD';
      length = d.length;
    }
    const bool white = c < 0x80 ? (c == ' ' || (c >= '\t' && c <= '\r')) : base::unicode::is_white_space(c);
    if (!white && !inside) ++words;
    inside = !white;
    i += length;
  }
  return words;
}

bool same_speaker(const TranscriptEntry& a, const TranscriptEntry& b) {
  return a.source == b.source && a.speaker == b.speaker && a.name == b.name;
}

struct SelectedMeeting {
  const LoadedMeeting* meeting = nullptr;
  std::shared_ptr<const MeetingPassages> passages;
  std::optional<SpeakerSelection> selection;  // none: every passage counts
};

struct RankedHit {
  std::size_t meeting = 0;  // in the selected meetings
  std::size_t passage = 0;  // in that meeting's documents
  PassageHit hit;
};

struct Ranked {
  std::vector<SelectedMeeting> meetings;
  std::vector<RankedHit> hits;
  ParsedQuery query;
  std::optional<std::string> speaker;  // trimmed, when a speaker filter is in force
};

std::string speaker_failure(std::string_view speaker, const std::vector<std::string>& names) {
  std::string out = "No meeting searched has a speaker " + base::unicode::debug_quoted(speaker);
  if (names.empty()) {
    out += ", and none of them names its speakers. Give ";
  } else {
    out += ". Their transcripts name: ";
    for (std::size_t i = 0; i < names.size() && i < 20; ++i) out += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > 20) out += " and " + std::to_string(names.size() - 20) + " more";
    out += ". Give one of them, ";
  }
  return out + "\"you\", \"them\" or \"all\".";
}

base::Result<Ranked> rank_meetings(const LoadedMeetings& loaded, const SearchArgs& args,
                                   std::span<const VocabularyEntry> vocabulary, std::uint64_t now_ms) {
  Ranked ranked;
  ranked.query = parse_query(args.query);
  if (ranked.query.empty()) return std::unexpected(base::Report("The search query has no words."));
  std::optional<std::uint64_t> since, until;
  if (args.since && !base::unicode::trim(*args.since).empty()) since = BASE_TRY(parse_time_bound(*args.since, now_ms, false));
  if (args.until && !base::unicode::trim(*args.until).empty()) until = BASE_TRY(parse_time_bound(*args.until, now_ms, true));
  if (since && until && *since >= *until) return std::unexpected(base::Report("since must be earlier than until"));

  std::vector<const LoadedMeeting*> chosen;
  if (args.meeting_id) {
    chosen.push_back(BASE_TRY(find_meeting(loaded, *args.meeting_id)));
  } else {
    for (const LoadedMeeting& m : loaded.meetings) {
      if (m.in_progress && !args.include_in_progress) continue;
      const std::uint64_t start = m.manifest.created_at_ms;
      if (since && start + meeting_duration_ms(m, now_ms) < *since) continue;
      if (until && start >= *until) continue;
      chosen.push_back(&m);
    }
  }

  std::vector<std::string> names;
  std::optional<base::Report> first_failure;
  std::size_t failed = 0;
  bool any_selection = false;
  for (const LoadedMeeting* m : chosen) {
    SelectedMeeting selected{m, {}, std::nullopt};
    if (args.speaker) {
      auto selection = speaker_selection(*args.speaker, *m);
      if (!selection) {
        ++failed;
        if (!first_failure) first_failure = selection.error();
        for (const TranscriptEntry& e : m->entries) {
          if (e.name && std::ranges::find(names, *e.name) == names.end()) names.push_back(*e.name);
        }
        continue;
      }
      if (selection->kind != SpeakerSelection::Kind::all) {
        selected.selection = std::move(*selection);
        any_selection = true;
      }
    }
    if (m->passages) {
      selected.passages = m->passages;
    } else if (!m->lazy_passages) {
      selected.passages = std::make_shared<const MeetingPassages>(meeting_passages(*m));
    }
    ranked.meetings.push_back(std::move(selected));
  }
  if (args.speaker && ranked.meetings.empty() && failed > 0) {
    if (chosen.size() == 1) return std::unexpected(*first_failure);
    return std::unexpected(base::Report(speaker_failure(base::unicode::trim(*args.speaker), names)));
  }
  if (any_selection) ranked.speaker = std::string(base::unicode::trim(*args.speaker));

  // The statistics are those of every passage of the searched meetings, each passage its own
  // group: counted from the passages read, or from the summary of those not read yet.
  const std::size_t stems = stem_count();
  std::vector<std::uint32_t> holding(stems, 0);
  double total_tokens = 0;
  std::size_t passage_count = 0;
  for (const SelectedMeeting& sm : ranked.meetings) {
    if (sm.passages) {
      for (const SearchDocument& d : sm.passages->documents) {
        for (const auto& [id, n] : d.term_counts) {
          if (id < stems) ++holding[id];
        }
        total_tokens += static_cast<double>(d.token_count);
      }
      passage_count += sm.passages->documents.size();
    } else {
      const PassageSummary& summary = sm.meeting->lazy_passages->summary();
      for (const auto& [id, n] : summary.stems) {
        if (id < stems) holding[id] += n;
      }
      total_tokens += static_cast<double>(summary.tokens);
      passage_count += summary.passages;
    }
  }
  if (passage_count == 0) return ranked;
  DocumentFrequencies frequencies;
  frequencies.group_count = static_cast<std::uint32_t>(passage_count);
  for (std::size_t id = 0; id < stems; ++id) {
    if (holding[id] > 0) frequencies.counts.emplace(stem_text(static_cast<StemId>(id)), holding[id]);
  }
  const float avgdl = std::max(1.0F, static_cast<float>(total_tokens / static_cast<double>(passage_count)));
  const auto expansions = expand_terms(ranked.query.terms, frequencies, args.fuzzy, vocabulary);
  // Only a meeting that holds a searched stem can have a hit: only its passages are read.
  std::vector<bool> searched(stems, false);
  for (const std::string& s : searched_stems(ranked.query, expansions)) {
    if (const auto id = find_stem_id(s); id && *id < stems) searched[*id] = true;
  }
  for (SelectedMeeting& sm : ranked.meetings) {
    if (sm.passages) continue;
    const auto& held = sm.meeting->lazy_passages->summary().stems;
    if (std::ranges::any_of(held, [&](const auto& s) { return s.first < stems && searched[s.first]; })) {
      sm.passages = sm.meeting->lazy_passages->get(*sm.meeting);
    }
  }

  std::vector<const SearchDocument*> passages;
  std::vector<std::pair<std::size_t, std::size_t>> origin;
  for (std::size_t i = 0; i < ranked.meetings.size(); ++i) {
    if (!ranked.meetings[i].passages) continue;
    const auto& documents = ranked.meetings[i].passages->documents;
    for (std::size_t p = 0; p < documents.size(); ++p) {
      passages.push_back(&documents[p]);
      origin.emplace_back(i, p);
    }
  }
  for (PassageHit& hit : rank_read_passages(passages, ranked.query, frequencies, avgdl, expansions)) {
    const auto [m, p] = origin[hit.passage];
    ranked.hits.push_back({m, p, std::move(hit)});
  }
  std::ranges::stable_sort(ranked.hits, [&](const RankedHit& a, const RankedHit& b) {
    if (a.hit.all_exact != b.hit.all_exact) return a.hit.all_exact;
    if (const auto order = std::strong_order(a.hit.score, b.hit.score); order != 0) return order > 0;
    const std::uint64_t sa = ranked.meetings[a.meeting].meeting->manifest.created_at_ms;
    const std::uint64_t sb = ranked.meetings[b.meeting].meeting->manifest.created_at_ms;
    if (sa != sb) return sa > sb;
    return std::tie(a.meeting, a.passage) < std::tie(b.meeting, b.passage);
  });
  // The statistics stay those of every passage of the searched meetings; only the hits narrow.
  std::erase_if(ranked.hits, [&](const RankedHit& h) {
    const SelectedMeeting& m = ranked.meetings[h.meeting];
    if (!m.selection) return false;
    const SearchDocument& d = m.passages->documents[h.passage];
    if (!d.speaker) return true;
    return !m.selection->matches(m.meeting->entries[m.passages->first_line[h.passage]]);
  });
  return ranked;
}

std::string one_decimal(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(value));
  return buffer;
}

std::string text_before(std::string_view text) {
  if (base::unicode::char_count(text) <= 120) return std::string(text);
  const auto values = scalar_values(text);
  std::size_t offset = 0, index = 0;
  for (const base::unicode::Char& ch : base::unicode::chars(text)) {
    if (index++ == values.size() - 120) {
      offset = ch.offset;
      break;
    }
  }
  std::string_view tail = text.substr(offset);
  if (const auto space = tail.find(' '); space != std::string_view::npos) tail.remove_prefix(space + 1);
  return "…" + std::string(tail);
}

std::string text_after(std::string_view text) {
  if (base::unicode::char_count(text) <= 120) return std::string(text);
  std::string_view head = base::unicode::first_chars(text, 120);
  if (const auto space = head.rfind(' '); space != std::string_view::npos && space != 0) head = head.substr(0, space);
  return std::string(head) + "…";
}

std::string passage_speaker(const SearchDocument& d) {
  return d.speaker ? speaker_label(d.speaker->source, d.speaker->speaker, d.speaker->name) : "Notes";
}

}  // namespace

std::shared_ptr<const MeetingPassages> LazyPassages::get(const LoadedMeeting& meeting) const {
  const std::scoped_lock lock(mutex_);
  if (auto held = read_passages_.lock()) return held;
  {
    std::optional<ReadPassages> read = read_ ? read_() : std::nullopt;
    // Passages name their lines by position: they count only with the very lines the meeting
    // holds, which they become when none were read yet. The index entry may have gone, or the
    // lines come from elsewhere: the meeting's lines give the same passages.
    if (read && !meeting.entries.offer(std::move(read->lines))) read.reset();
    if (read) add_notes_document(meeting.manifest, read->passages);
    auto passages = std::make_shared<const MeetingPassages>(read ? std::move(read->passages) : meeting_passages(meeting));
    read_passages_ = passages;
    return passages;
  }
}

MeetingPassages meeting_passages(const LoadedMeeting& meeting) {
  MeetingPassages out;
  struct Piece {
    std::size_t first = 0;
    std::uint64_t start = 0, end = 0;
    std::size_t words = 0;
    std::string text;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < meeting.entries.size(); ++i) {
    const TranscriptEntry& e = meeting.entries[i];
    const std::string_view text = base::unicode::trim(e.text);
    const std::size_t words = word_count(text);
    if (!pieces.empty()) {
      Piece& last = pieces.back();
      const std::uint64_t gap = e.start_ms > last.end ? e.start_ms - last.end : 0;
      if (same_speaker(meeting.entries[last.first], e) && gap <= 3'000 && last.words + words <= 60) {
        last.text += ' ';
        last.text += text;
        last.end = std::max(last.end, e.end_ms);
        last.words += words;
        continue;
      }
    }
    pieces.push_back({i, e.start_ms, e.end_ms, words, std::string(text)});
  }
  out.documents.reserve(pieces.size() + 1);
  out.first_line.reserve(pieces.size());
  out.end_ms.reserve(pieces.size());
  for (Piece& p : pieces) {
    const TranscriptEntry& first = meeting.entries[p.first];
    // Only counts are kept: a search reads the words in place again for the passages it ranks.
    out.documents.push_back(
        index_document(std::move(p.text), PassageSpeaker{first.source, first.speaker, first.name}, p.start, false));
    out.first_line.push_back(p.first);
    out.end_ms.push_back(p.end);
  }
  add_notes_document(meeting.manifest, out);
  return out;
}

void add_notes_document(const MeetingManifest& manifest, MeetingPassages& passages) {
  if (!manifest.notes || manifest.notes->is_null()) return;
  if (auto notes = base::json::read_value<notes::MeetingNotes>(*manifest.notes)) {
    passages.documents.push_back(index_document(std::string(base::unicode::trim(notes->title)) + ". " +
                                                    std::string(base::unicode::trim(notes->summary)),
                                                std::nullopt, 0, false));
    passages.has_notes = true;
  }
}

base::Result<std::vector<SearchHit>> search_meetings(const LoadedMeetings& loaded, const SearchArgs& args,
                                                     std::span<const VocabularyEntry> vocabulary, std::uint64_t now_ms) {
  const Ranked ranked = BASE_TRY(rank_meetings(loaded, args, vocabulary, now_ms));
  std::vector<SearchHit> hits;
  for (const RankedHit& h : ranked.hits) {
    const SelectedMeeting& m = ranked.meetings[h.meeting];
    const SearchDocument& d = m.passages->documents[h.passage];
    SearchHit hit{m.meeting, m.meeting->entries.size(), std::nullopt, std::nullopt, h.hit.score,
                  snippet(d, h.hit.positions, false)};
    if (d.speaker) {
      hit.line = m.passages->first_line[h.passage];
      hit.start_ms = d.start_ms;
      hit.end_ms = m.passages->end_ms[h.passage];
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

base::Result<std::string> search_report(const LoadedMeetings& loaded, const SearchArgs& args,
                                        std::span<const VocabularyEntry> vocabulary, std::uint64_t now_ms) {
  const Ranked ranked = BASE_TRY(rank_meetings(loaded, args, vocabulary, now_ms));
  const std::size_t limit = std::clamp<std::size_t>(args.limit, 1, 50);
  std::string shown_query;
  for (const std::string& t : ranked.query.terms) shown_query += (shown_query.empty() ? "" : " ") + t;
  for (const auto& phrase : ranked.query.phrases) {
    std::string joined;
    for (const std::string& s : phrase) joined += (joined.empty() ? "" : " ") + s;
    shown_query += (shown_query.empty() ? "\"" : " \"") + joined + "\"";
  }
  std::string out = std::to_string(ranked.hits.size()) + " matching passages for " + shown_query + " (" +
                    (args.fuzzy ? "stemmed, fuzzy; quote words for exact phrases" : "stemmed, exact") + ")" +
                    (ranked.speaker ? " by speaker " + *ranked.speaker : "") + " in " +
                    std::to_string(ranked.meetings.size()) + " meetings" +
                    (ranked.hits.size() > limit ? "; showing the top " + std::to_string(limit) : "") + ".\n";
  if (ranked.hits.empty()) {
    out += "Try fewer or different words, fuzzy=true, or a wider since/until.\n";
  } else {
    out += "By meeting:\n";
    std::vector<std::size_t> order, counts(ranked.meetings.size(), 0);
    std::vector<float> best(ranked.meetings.size(), 0);
    for (const RankedHit& h : ranked.hits) {
      if (counts[h.meeting]++ == 0) {
        order.push_back(h.meeting);
        best[h.meeting] = h.hit.score;
      }
    }
    for (const std::size_t i : order) {
      const LoadedMeeting& m = *ranked.meetings[i].meeting;
      out += "- " + meeting_line(m) + " · " + std::to_string(counts[i]) + " passages · best " + one_decimal(best[i]);
      if (m.source != TranscriptSource::final_transcript) {
        out += " · " + status_text(m.in_progress, m.status) + " (" + std::string(transcript_kind_name(m.source)) + ")";
      }
      out += "\n";
    }
    out += "\n";
    for (std::size_t n = 0; n < ranked.hits.size() && n < limit; ++n) {
      const RankedHit& h = ranked.hits[n];
      const SelectedMeeting& sm = ranked.meetings[h.meeting];
      const LoadedMeeting& m = *sm.meeting;
      const auto& docs = sm.passages->documents;
      const SearchDocument& d = docs[h.passage];
      const bool notes = !d.speaker.has_value();
      std::string labels;
      for (const std::string& l : h.hit.labels) labels += (labels.empty() ? "" : ", ") + l;
      const std::string place =
          notes ? "stored notes" : elapsed_label(d.start_ms) + " @ " + format_local_time(m.manifest.created_at_ms + d.start_ms);
      out += "[" + std::to_string(n + 1) + "] " + m.manifest.id + " \"" + m.manifest.display_title() + "\" · " + place +
             " · " + passage_speaker(d) + " · score " + one_decimal(h.hit.score) + " · matched " + labels + "\n";
      if (!notes && h.passage > 0 && docs[h.passage - 1].speaker) {
        const SearchDocument& b = docs[h.passage - 1];
        out += "    before (" + passage_speaker(b) + " " + elapsed_label(b.start_ms) + "): " + text_before(b.text) + "\n";
      }
      out += "    hit: " + snippet(d, h.hit.positions) + "\n";
      if (!notes && h.passage + 1 < docs.size() && docs[h.passage + 1].speaker) {
        const SearchDocument& a = docs[h.passage + 1];
        out += "    after (" + passage_speaker(a) + " " + elapsed_label(a.start_ms) + "): " + text_after(a.text) + "\n";
      }
    }
    out += "\nRead around a hit with get_transcript(meeting_id, start=\"mm:ss\" a minute before).\n";
  }
  if (!loaded.skipped.empty()) {
    out += "Skipped " + std::to_string(loaded.skipped.size()) + " unreadable folders:\n";
    for (const SkippedFolder& s : loaded.skipped) out += "- " + s.id + ": " + s.reason + "\n";
  }
  return out;
}

base::Result<std::string> search_listing(const LoadedMeetings& loaded, const SearchArgs& args,
                                         std::span<const VocabularyEntry> vocabulary, std::uint64_t now_ms) {
  const auto hits = BASE_TRY(search_meetings(loaded, args, vocabulary, now_ms));
  if (hits.empty()) return "No matches for " + base::unicode::debug_quoted(args.query) + ".\n";
  const std::size_t shown = std::min<std::size_t>(std::clamp<std::size_t>(args.limit, 1, 50), hits.size());
  std::string out = std::to_string(shown) + " of " + std::to_string(hits.size()) + " matches for " +
                    base::unicode::debug_quoted(args.query) + ":\n";
  for (std::size_t i = 0; i < shown; ++i) {
    const SearchHit& hit = hits[i];
    std::string where = "notes";
    if (hit.start_ms) {
      const TranscriptEntry& e = hit.meeting->entries[hit.line];
      where = elapsed_label(*hit.start_ms) + " " + speaker_label(e.source, e.speaker, e.name);
    }
    out += "- " + hit.meeting->manifest.display_title() + " (" + hit.meeting->manifest.id + ") " + where + ": " +
           hit.snippet + "\n";
  }
  return out;
}

}  // namespace tavrin::meeting::query
