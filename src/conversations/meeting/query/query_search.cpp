// The transcript search over the meetings: passages of the selected meetings ranked together,
// narrowed to one speaker, and written out for an assistant or a person.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <tuple>

#include "base/json.hpp"
#include "base/thread.hpp"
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
  std::shared_ptr<const MeetingPassages> passages;  // none: read for the ranking, then let go
  std::optional<SpeakerSelection> selection;        // none: every passage counts
  std::size_t hits = 0;
};

// Where a hit stands in the ranking: exact hits first, then by score, newer meetings first, then
// by meeting and passage.
struct RankKey {
  bool all_exact = true;
  float score = 0;
  std::uint64_t created_at_ms = 0;
  std::size_t meeting = 0;  // in the selected meetings
  std::size_t passage = 0;  // in that meeting (MeetingPassages::passage_of)
};
bool ranks_before(const RankKey& a, const RankKey& b) {
  if (a.all_exact != b.all_exact) return a.all_exact;
  if (const auto order = std::strong_order(a.score, b.score); order != 0) return order > 0;
  if (a.created_at_ms != b.created_at_ms) return a.created_at_ms > b.created_at_ms;
  return std::tie(a.meeting, a.passage) < std::tie(b.meeting, b.passage);
}

// What the answer shows of a document: its words in place are read again when needed.
SearchDocument shown(const SearchDocument& d) {
  SearchDocument out;
  out.text = d.text;
  out.token_count = d.token_count;
  out.speaker = d.speaker;
  out.start_ms = d.start_ms;
  return out;
}

// A hit kept for the answer, with what it shows of its passage and the passages around it, taken
// while its meeting's passages were read.
struct KeptHit {
  RankKey key;
  PassageHit hit;
  SearchDocument document;
  std::optional<SearchDocument> before, after;  // transcript passages next to a transcript hit
  std::size_t first_line = 0;                   // for a notes or title hit, the meeting's line count
  bool title = false;                           // a hit in the meeting's title
  std::uint64_t end_ms = 0;
  // For a transcript hit ranked from the search index alone: the lines of its passage and of
  // those next to it, whose texts are read once the hits shown are known.
  struct Lines {
    std::size_t first = 0, last = 0;
  };
  std::optional<Lines> unread, unread_before, unread_after;
  std::size_t line_count = 0;  // of the transcript the index counted
};

struct Ranked {
  std::vector<SelectedMeeting> meetings;
  std::vector<KeptHit> hits;  // the best ones the answer shows, best first
  std::size_t hit_count = 0;  // every hit
  std::vector<std::size_t> order;  // the meetings with hits, in the order of their best hits
  std::vector<float> best;         // per meeting, the score of its best hit
  ParsedQuery query;
  std::optional<std::string> speaker;  // trimmed, when a speaker filter is in force
};

std::string speaker_failure(std::string_view speaker, const std::vector<std::string>& names) {
  std::string out = "No meeting searched has a speaker " + base::unicode::debug_quoted(speaker);
  if (names.empty()) {
    out += ", and none of them names its speakers. Give ";
  } else {
    out += ". Their transcripts name: ";
    for (std::size_t i = 0; i < names.size() && i < 20; ++i) out += (i == 0 ? "" : ", ") + base::unicode::escape_controls(names[i]);
    if (names.size() > 20) out += " and " + std::to_string(names.size() - 20) + " more";
    out += ". Give one of them, ";
  }
  return out + "\"you\", \"them\" or \"all\".";
}

// The texts of the hits ranked from the search index alone, from the lines of their meetings,
// each meeting's read once and side by side; false when a meeting's transcript is no longer the
// one its entry counted.
bool read_hit_texts(Ranked& ranked, const std::function<bool(KeptHit&)>& placed) {
  std::vector<std::size_t> meetings;
  for (const KeptHit& h : ranked.hits) {
    if (h.unread && std::ranges::find(meetings, h.key.meeting) == meetings.end()) meetings.push_back(h.key.meeting);
  }
  std::atomic<bool> sound{true};
  base::for_each_index(meetings.size(), std::min<std::size_t>(meetings.size(), 8), "meeting-search", [&](std::size_t i) {
    const std::size_t m = meetings[i];
    const auto lines = ranked.meetings[m].meeting->lazy_passages->counted_lines();
    // Each thread fills the hits of its own meeting only.
    for (KeptHit& h : ranked.hits) {
      if (h.key.meeting != m || !h.unread) continue;
      if (!lines || lines->size() != h.line_count) {
        sound = false;
        return;
      }
      std::uint64_t end = 0;
      SearchDocument read = passage_from_lines(*lines, h.unread->first, h.unread->last, h.end_ms);
      read.token_count = h.document.token_count;
      read.term_counts = std::move(h.document.term_counts);
      h.document = std::move(read);
      if (h.unread_before) h.before = passage_from_lines(*lines, h.unread_before->first, h.unread_before->last, end);
      if (h.unread_after) h.after = passage_from_lines(*lines, h.unread_after->first, h.unread_after->last, end);
      if (!placed(h)) {
        sound = false;
        return;
      }
    }
  });
  return sound;
}

// The hits of the query, ranked one meeting at a time: a word every meeting holds would otherwise
// hold every passage of every meeting at once. Only the best `keep` hits are kept in full. A
// meeting whose search index entry is sound is ranked from it alone (`from_index`), and only the
// transcripts of the hits kept are read.
base::Result<Ranked> rank_meetings(const LoadedMeetings& loaded, const SearchArgs& args,
                                   std::span<const VocabularyEntry> vocabulary, std::uint64_t now_ms,
                                   std::size_t keep, bool from_index = true) {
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

  // Each meeting's speaker, resolved side by side: a meeting that holds no lines reads them for
  // the speaker alone. A failure keeps the names its lines give, in order of first appearance.
  struct Resolved {
    base::Result<std::optional<SpeakerSelection>> selection = std::optional<SpeakerSelection>();
    std::vector<std::string> names;
  };
  std::vector<Resolved> resolved(args.speaker ? chosen.size() : 0);
  if (args.speaker) {
    base::for_each_index(chosen.size(), std::min<std::size_t>(chosen.size() / 8 + 1, 8), "meeting-search",
                         [&](std::size_t i) {
                           const auto lines = chosen[i]->entries.in_use();
                           Resolved& r = resolved[i];
                           r.selection = speaker::select_speaker(*args.speaker, *lines);
                           if (r.selection) return;
                           for (const TranscriptEntry& e : *lines) {
                             if (e.name && std::ranges::find(r.names, *e.name) == r.names.end()) r.names.push_back(*e.name);
                           }
                         });
  }
  std::vector<std::string> names;
  std::optional<base::Report> first_failure;
  std::size_t failed = 0;
  bool any_selection = false;
  for (std::size_t c = 0; c < chosen.size(); ++c) {
    const LoadedMeeting* m = chosen[c];
    SelectedMeeting selected{m, {}, std::nullopt};
    if (args.speaker) {
      Resolved& r = resolved[c];
      if (!r.selection) {
        ++failed;
        if (!first_failure) first_failure = r.selection.error();
        for (std::string& n : r.names) {
          if (std::ranges::find(names, n) == names.end()) names.push_back(std::move(n));
        }
        continue;
      }
      if (*r.selection) {
        selected.selection = std::move(**r.selection);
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
  // group: counted from the passages held, or from the summary of those not read.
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
      for (const PassageSummary* summary : sm.meeting->lazy_passages->summaries()) {
        for (const auto& [id, n] : summary->stems) {
          if (id < stems) holding[id] += n;
        }
        total_tokens += static_cast<double>(summary->tokens);
        passage_count += summary->passages;
      }
    }
  }
  ranked.best.assign(ranked.meetings.size(), 0);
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
  SearchedStems wanted;  // the same stems by text, for a read of the index
  for (std::string& s : searched_stems(ranked.query, expansions)) {
    if (const auto id = find_stem_id(s); id && *id < stems && !searched[*id]) {
      searched[*id] = true;
      wanted.emplace_back(std::move(s), *id);
    }
  }

  // Phrases, spellings of several words and the bonus of adjacent query words need the stems of a
  // passage in order; single words need only its counts.
  const bool in_order = !ranked.query.phrases.empty() || ranked.query.terms.size() > 1 ||
                        std::ranges::any_of(expansions, [](const TermExpansions& t) { return !t.multi.empty(); });
  std::vector<std::optional<RankKey>> best(ranked.meetings.size());
  std::mutex kept_mutex;  // over the hits kept and their count
  const auto rank_one = [&](std::size_t i) {
    SelectedMeeting& sm = ranked.meetings[i];
    std::shared_ptr<const MeetingPassages> passages = sm.passages;
    if (!passages) {
      const auto holds_searched = [&](const PassageSummary* summary) {
        return std::ranges::any_of(summary->stems, [&](const auto& s) { return s.first < stems && searched[s.first]; });
      };
      if (std::ranges::none_of(sm.meeting->lazy_passages->summaries(), holds_searched)) return;
      // A speaker filter needs each hit's speaker, which only the lines tell.
      if (from_index && !args.speaker) passages = sm.meeting->lazy_passages->counted(*sm.meeting, in_order, wanted);
      if (!passages) passages = sm.meeting->lazy_passages->get(*sm.meeting);
    }
    const auto& docs = passages->documents;
    std::vector<const SearchDocument*> pointers;
    pointers.reserve(docs.size());
    for (const SearchDocument& d : docs) pointers.push_back(&d);
    std::vector<PassageHit> found = rank_read_passages(pointers, ranked.query, frequencies, avgdl, expansions, false);
    // The hits ordered by their keys alone: a word every passage holds makes many, few of them kept.
    std::vector<std::pair<RankKey, std::size_t>> keys;  // with the hit's place among those found
    keys.reserve(found.size());
    for (std::size_t f = 0; f < found.size(); ++f) {
      const PassageHit& hit = found[f];
      const SearchDocument& d = docs[hit.passage];
      // The statistics stay those of every passage of the searched meetings; only the hits narrow.
      if (sm.selection && (!d.speaker || !sm.selection->matches(d.speaker->source, d.speaker->speaker, d.speaker->name))) {
        continue;
      }
      keys.emplace_back(
          RankKey{hit.all_exact, hit.score, sm.meeting->manifest.created_at_ms, i, passages->passage_of(hit.passage)}, f);
    }
    if (keys.empty()) return;
    constexpr auto key_of = &std::pair<RankKey, std::size_t>::first;
    sm.hits = keys.size();
    best[i] = std::ranges::min(keys, ranks_before, key_of).first;
    ranked.best[i] = best[i]->score;
    // Only the hits that beat the worst one kept so far can stay, and that one only gets better:
    // the others are neither sorted nor built (a word every meeting holds gives each meeting
    // many).
    std::optional<RankKey> worst;
    {
      const std::scoped_lock lock(kept_mutex);
      if (keep > 0 && ranked.hits.size() >= keep) worst = ranked.hits.back().key;
    }
    if (worst) std::erase_if(keys, [&](const auto& k) { return !ranks_before(k.first, *worst); });
    const std::size_t kept_count = std::min(keys.size(), keep);
    std::ranges::partial_sort(keys, keys.begin() + static_cast<std::ptrdiff_t>(kept_count), ranks_before, key_of);
    std::vector<KeptHit> mine(kept_count);
    for (std::size_t n = 0; n < kept_count; ++n) {
      mine[n].key = keys[n].first;
      mine[n].hit = std::move(found[keys[n].second]);
    }
    const std::size_t transcript = passages->first_line.size();
    const auto lines_of = [&](std::size_t p) {
      return KeptHit::Lines{passages->first_line[p], p + 1 < transcript ? passages->first_line[p + 1] : passages->line_count};
    };
    for (KeptHit& h : mine) {
      // The hit's document, and the passage it is (the same number unless only some passages
      // are documents).
      const std::size_t d = h.hit.passage;
      const std::size_t p = h.key.passage;
      h.hit.passage = p;
      h.document = shown(docs[d]);
      if (p < transcript && passages->counted_only) {
        // Its counts rank it again once its text is read, for its labels and the places of its
        // words.
        h.document.term_counts = docs[d].term_counts;
        h.first_line = passages->first_line[p];
        h.line_count = passages->line_count;
        h.unread = lines_of(p);
        if (p > 0) h.unread_before = lines_of(p - 1);
        if (p + 1 < transcript) h.unread_after = lines_of(p + 1);
        continue;
      }
      // Ranked again for its labels, which only the hits kept show.
      const SearchDocument* document = &docs[d];
      if (auto again = rank_read_passages(std::span(&document, 1), ranked.query, frequencies, avgdl, expansions);
          !again.empty()) {
        h.hit.labels = std::move(again.front().labels);
      }
      if (p < transcript) {
        h.first_line = passages->first_line[p];
        h.end_ms = passages->end_ms[p];
        if (p > 0) h.before = shown(docs[p - 1]);
        if (p + 1 < transcript) h.after = shown(docs[p + 1]);
      } else {
        h.first_line = passages->line_count;
        h.title = passages->has_title && p == passages->first_line.size();
      }
    }
    // This meeting's hits that beat the worst one kept, merged with those kept: the order is total,
    // so whichever meeting comes first, the same hits stay.
    const std::scoped_lock lock(kept_mutex);
    ranked.hit_count += sm.hits;
    const std::size_t held = ranked.hits.size();
    for (KeptHit& h : mine) {
      if (held >= keep && !ranks_before(h.key, ranked.hits[held - 1].key)) break;
      ranked.hits.push_back(std::move(h));
    }
    std::ranges::inplace_merge(ranked.hits, ranked.hits.begin() + static_cast<std::ptrdiff_t>(held), ranks_before,
                               &KeptHit::key);
    if (ranked.hits.size() > keep) ranked.hits.resize(keep);
  };
  // A word most meetings hold reads and ranks the passages of most meetings: they are ranked side
  // by side, each reader holding one meeting's passages at a time.
  const std::size_t workers = std::min<std::size_t>(ranked.meetings.size() / 8 + 1, 8);
  base::for_each_index(ranked.meetings.size(), workers, "meeting-search", rank_one);
  for (std::size_t i = 0; i < best.size(); ++i) {
    if (best[i]) ranked.order.push_back(i);
  }
  std::ranges::sort(ranked.order, [&](std::size_t a, std::size_t b) { return ranks_before(*best[a], *best[b]); });
  // A transcript changed since its meeting was loaded: the search runs again from the lines.
  const auto placed = [&](KeptHit& h) {
    const SearchDocument* document = &h.document;
    auto again = rank_read_passages(std::span(&document, 1), ranked.query, frequencies, avgdl, expansions);
    if (again.empty()) return false;
    h.hit.positions = std::move(again.front().positions);
    h.hit.labels = std::move(again.front().labels);
    return true;
  };
  if (!read_hit_texts(ranked, placed)) return rank_meetings(loaded, args, vocabulary, now_ms, keep, false);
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
  return d.speaker ? base::unicode::escape_controls(speaker_label(d.speaker->source, d.speaker->speaker, d.speaker->name)) : "Notes";
}

}  // namespace

std::shared_ptr<const MeetingPassages> LazyPassages::counted(const LoadedMeeting& meeting, bool order,
                                                           const SearchedStems& searched) const {
  std::optional<MeetingPassages> read = counted_ ? counted_(order, searched) : std::nullopt;
  // As in `get`: counts name lines by position, and count only with the lines the meeting holds.
  if (!read || (meeting.entries.is_read() && meeting.entries.size() != read->line_count)) return nullptr;
  // The meeting's own passages only when they hold a stem searched for: they are never a hit
  // otherwise, and reading them means reading the title's and the notes' words again.
  const bool own_searched = std::ranges::any_of(own_.stems, [&](const auto& held) {
    return std::ranges::any_of(searched, [&](const auto& s) { return s.second == held.first; });
  });
  if (own_searched) add_meeting_documents(meeting.manifest, *read);
  return std::make_shared<const MeetingPassages>(std::move(*read));
}

std::optional<std::vector<TranscriptEntry>> LazyPassages::counted_lines() const {
  return lines_ ? lines_() : std::nullopt;
}

SearchDocument passage_from_lines(std::span<const TranscriptEntry> lines, std::size_t first, std::size_t last,
                                  std::uint64_t& end_ms) {
  SearchDocument doc;
  end_ms = 0;
  if (first >= last || last > lines.size()) return doc;
  std::size_t length = last - first;
  for (std::size_t i = first; i < last; ++i) length += lines[i].text.size();
  doc.text.reserve(length);
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) doc.text += ' ';
    doc.text.append(base::unicode::trim(lines[i].text));
    end_ms = std::max(end_ms, lines[i].end_ms);
  }
  const TranscriptEntry& head = lines[first];
  doc.speaker = PassageSpeaker{head.source, head.speaker, head.name};
  doc.start_ms = head.start_ms;
  return doc;
}

std::shared_ptr<const MeetingPassages> LazyPassages::get(const LoadedMeeting& meeting) const {
  const std::scoped_lock lock(mutex_);
  if (auto held = read_passages_.lock()) return held;
  std::optional<MeetingPassages> read = read_ ? read_() : std::nullopt;
  // Passages name their lines by position: they count only with as many lines as the meeting
  // holds. The index entry may have gone, or the files changed since the load: the meeting's
  // lines give the same passages, read for this search alone when it holds none.
  if (read && meeting.entries.is_read() && meeting.entries.size() != read->line_count) read.reset();
  if (read) add_meeting_documents(meeting.manifest, *read);
  auto passages = std::make_shared<const MeetingPassages>(
      read ? std::move(*read) : meeting_passages(*meeting.entries.in_use(), meeting.manifest));
  read_passages_ = passages;
  return passages;
}

MeetingPassages meeting_passages(const LoadedMeeting& meeting) {
  return meeting_passages(meeting.entries.lines(), meeting.manifest);
}

MeetingPassages meeting_passages(std::span<const TranscriptEntry> lines, const MeetingManifest& manifest) {
  MeetingPassages out;
  out.line_count = lines.size();
  struct Piece {
    std::size_t first = 0;
    std::uint64_t start = 0, end = 0;
    std::size_t words = 0;
    std::string text;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TranscriptEntry& e = lines[i];
    const std::string_view text = base::unicode::trim(e.text);
    const std::size_t words = word_count(text);
    if (!pieces.empty()) {
      Piece& last = pieces.back();
      const std::uint64_t gap = e.start_ms > last.end ? e.start_ms - last.end : 0;
      if (same_speaker(lines[last.first], e) && gap <= 3'000 && last.words + words <= 60) {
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
    const TranscriptEntry& first = lines[p.first];
    // Only counts are kept: a search reads the words in place again for the passages it ranks.
    out.documents.push_back(
        index_document(std::move(p.text), PassageSpeaker{first.source, first.speaker, first.name}, p.start, false));
    out.first_line.push_back(p.first);
    out.end_ms.push_back(p.end);
  }
  add_meeting_documents(manifest, out);
  return out;
}

std::size_t MeetingPassages::passage_of(std::size_t document) const {
  if (!held) return document;
  return document < held->size() ? (*held)[document] : first_line.size() + (document - held->size());
}

void add_meeting_documents(const MeetingManifest& manifest, MeetingPassages& passages) {
  std::string_view title = base::unicode::trim(manifest.title);
  if (manifest.title_source() == TitleSource::default_title) {
    title = manifest.provisional_title ? base::unicode::trim(*manifest.provisional_title) : std::string_view();
  }
  if (!title.empty()) {
    passages.documents.push_back(index_document(std::string(title), std::nullopt, 0, false));
    passages.has_title = true;
  }
  if (const auto& notes = manifest.notes) {
    passages.documents.push_back(index_document(std::string(base::unicode::trim(notes->title)) + ". " +
                                                    std::string(base::unicode::trim(notes->summary)),
                                                std::nullopt, 0, false));
    passages.has_notes = true;
  }
}

namespace {

std::vector<SearchHit> hits_of(const Ranked& ranked) {
  std::vector<SearchHit> hits;
  hits.reserve(ranked.hits.size());
  for (const KeptHit& h : ranked.hits) {
    const SearchDocument& d = h.document;
    SearchHit hit{ranked.meetings[h.key.meeting].meeting, h.first_line, std::nullopt, std::nullopt, h.hit.score,
                  snippet(d, h.hit.positions, false), d.speaker};
    if (d.speaker) {
      hit.start_ms = d.start_ms;
      hit.end_ms = h.end_ms;
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace

base::Result<std::vector<SearchHit>> search_meetings(const LoadedMeetings& loaded, const SearchArgs& args,
                                                     std::span<const VocabularyEntry> vocabulary, std::uint64_t now_ms) {
  return hits_of(BASE_TRY(rank_meetings(loaded, args, vocabulary, now_ms, std::numeric_limits<std::size_t>::max())));
}

base::Result<std::string> search_report(const LoadedMeetings& loaded, const SearchArgs& args,
                                        std::span<const VocabularyEntry> vocabulary, std::uint64_t now_ms) {
  const std::size_t limit = std::clamp<std::size_t>(args.limit, 1, 50);
  const Ranked ranked = BASE_TRY(rank_meetings(loaded, args, vocabulary, now_ms, limit));
  std::string shown_query;
  for (const std::string& t : ranked.query.terms) shown_query += (shown_query.empty() ? "" : " ") + t;
  for (const auto& phrase : ranked.query.phrases) {
    std::string joined;
    for (const std::string& s : phrase) joined += (joined.empty() ? "" : " ") + s;
    shown_query += (shown_query.empty() ? "\"" : " \"") + joined + "\"";
  }
  std::string out = std::to_string(ranked.hit_count) + " matching passages for " + shown_query + " (" +
                    (args.fuzzy ? "stemmed, fuzzy; quote words for exact phrases" : "stemmed, exact") + ")" +
                    (ranked.speaker ? " by speaker " + *ranked.speaker : "") + " in " +
                    std::to_string(ranked.meetings.size()) + " meetings" +
                    (ranked.hit_count > limit ? "; showing the top " + std::to_string(limit) : "") + ".\n";
  if (ranked.hit_count == 0) {
    out += "Try fewer or different words, fuzzy=true, or a wider since/until.\n";
  } else {
    out += "By meeting:\n";
    for (const std::size_t i : ranked.order) {
      const LoadedMeeting& m = *ranked.meetings[i].meeting;
      out += "- " + meeting_line(m) + " · " + std::to_string(ranked.meetings[i].hits) + " passages · best " +
             one_decimal(ranked.best[i]);
      if (m.source != TranscriptSource::final_transcript) {
        out += " · " + status_text(m.in_progress, m.status) + " (" + std::string(transcript_kind_name(m.source)) + ")";
      }
      out += "\n";
    }
    out += "\n";
    for (std::size_t n = 0; n < ranked.hits.size() && n < limit; ++n) {
      const KeptHit& h = ranked.hits[n];
      const LoadedMeeting& m = *ranked.meetings[h.key.meeting].meeting;
      const SearchDocument& d = h.document;
      std::string labels;
      for (const std::string& l : h.hit.labels) labels += (labels.empty() ? "" : ", ") + l;
      std::string place = h.title ? "title" : "stored notes";
      if (d.speaker) place = elapsed_label(d.start_ms) + " @ " + format_local_time(m.manifest.created_at_ms + d.start_ms);
      out += "[" + std::to_string(n + 1) + "] " + base::unicode::escape_controls(m.manifest.id) + " \"" + base::unicode::escape_controls(m.manifest.display_title()) +
             "\" · " + place +
             " · " + (h.title ? std::string("Title") : passage_speaker(d)) + " · score " + one_decimal(h.hit.score) + " · matched " + labels + "\n";
      if (h.before) {
        const SearchDocument& b = *h.before;
        out += "    before (" + passage_speaker(b) + " " + elapsed_label(b.start_ms) + "): " + text_before(b.text) + "\n";
      }
      out += "    hit: " + snippet(d, h.hit.positions) + "\n";
      if (h.after) {
        const SearchDocument& a = *h.after;
        out += "    after (" + passage_speaker(a) + " " + elapsed_label(a.start_ms) + "): " + text_after(a.text) + "\n";
      }
    }
    out += "\nRead around a hit with get_transcript(meeting_id, start=\"mm:ss\" a minute before).\n";
  }
  if (!loaded.skipped.empty()) {
    out += "Skipped " + std::to_string(loaded.skipped.size()) + " unreadable folders:\n";
    for (const SkippedFolder& s : loaded.skipped) out += "- " + base::unicode::escape_controls(s.id) + ": " + base::unicode::escape_controls(s.reason) + "\n";
  }
  return out;
}

}  // namespace tavrin::meeting::query
