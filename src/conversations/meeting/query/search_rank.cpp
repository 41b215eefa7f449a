#include "meeting/query/search_rank.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <set>
#include <unordered_set>

#include "base/unicode_text.hpp"

namespace tavrin::meeting::query {

SearchDocument index_document(std::string text, std::optional<PassageSpeaker> speaker, std::uint64_t start_ms,
                              bool keep_tokens) {
  SearchDocument document{std::move(text), {}, {}, 0, std::move(speaker), {}, start_ms};
  std::vector<IndexedToken> tokens = index_tokens(document.text);
  document.token_count = static_cast<std::uint32_t>(tokens.size());
  // Counted by stem number, then ordered by it. A passage has few distinct words, so a scan of
  // those met so far is cheaper than sorting its tokens; a long text is sorted.
  thread_local std::vector<std::pair<StemId, std::uint32_t>> counts;
  counts.clear();
  if (tokens.size() <= 64) {
    for (const IndexedToken& t : tokens) {
      const auto it = std::ranges::find(counts, t.stem, &std::pair<StemId, std::uint32_t>::first);
      if (it != counts.end()) {
        ++it->second;
      } else {
        counts.emplace_back(t.stem, 1);
      }
    }
    std::ranges::sort(counts);
  } else {
    thread_local std::vector<StemId> ids;
    ids.clear();
    for (const IndexedToken& t : tokens) ids.push_back(t.stem);
    std::ranges::sort(ids);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i > 0 && ids[i] == ids[i - 1]) {
        ++counts.back().second;
      } else {
        counts.emplace_back(ids[i], 1);
      }
    }
  }
  // The speaker's name is searched as words of the passage: a search for a person finds what
  // they said. Its words count once and add no tokens, so the passage's length, its snippets
  // and its phrases stay those of what was said.
  if (document.speaker && document.speaker->name) {
    for (const IndexedToken& t : index_tokens(*document.speaker->name)) {
      if (std::ranges::find(counts, t.stem, &std::pair<StemId, std::uint32_t>::first) == counts.end()) {
        counts.emplace_back(t.stem, 1);
      }
    }
    std::ranges::sort(counts);
  }
  document.term_counts.assign(counts.begin(), counts.end());
  if (keep_tokens) {
    document.tokens = std::move(tokens);
  } else {
    document.stems.reserve(tokens.size());
    for (const IndexedToken& t : tokens) document.stems.push_back(t.stem);
  }
  return document;
}

std::span<const IndexedToken> tokens_of(const SearchDocument& document, std::vector<IndexedToken>& scratch) {
  if (!document.tokens.empty() || document.token_count == 0) return document.tokens;
  scratch = index_tokens(document.text);
  return scratch;
}

std::span<const StemId> stems_of(const SearchDocument& document, std::vector<StemId>& scratch) {
  if (!document.stems.empty() || document.token_count == 0) return document.stems;
  std::vector<IndexedToken> read;
  const std::span<const IndexedToken> tokens = tokens_of(document, read);
  scratch.clear();
  scratch.reserve(tokens.size());
  for (const IndexedToken& t : tokens) scratch.push_back(t.stem);
  return scratch;
}

std::uint32_t SearchDocument::count_of(StemId stem) const {
  const auto it = std::ranges::lower_bound(term_counts, stem, {}, &std::pair<StemId, std::uint32_t>::first);
  return it != term_counts.end() && it->first == stem ? it->second : 0;
}

float kind_weight(MatchKind kind) {
  switch (kind) {
    case MatchKind::Exact: return 1.0F;
    case MatchKind::Prefix: return 0.5F;
    case MatchKind::Typo: return 0.35F;
    case MatchKind::SoundsAlike: return 0.2F;
    case MatchKind::Vocabulary: return 0.5F;
    case MatchKind::VocabularySoundAlike: return 0.3F;
  }
  return 0.0F;
}

std::uint32_t DocumentFrequencies::of(const std::string& stem) const {
  const auto it = counts.find(stem);
  return it == counts.end() ? 0 : it->second;
}

float DocumentFrequencies::rarity() const { return std::max(0.005F * static_cast<float>(group_count), 5.0F); }

float idf(const std::string& stem, const DocumentFrequencies& frequencies) {
  const float n = static_cast<float>(frequencies.group_count);
  const float df = static_cast<float>(frequencies.of(stem));
  return std::log((n - df + 0.5F) / (df + 0.5F) + 1.0F);
}

std::vector<Candidate> term_candidates(const std::string& term, std::span<const std::string> words, bool fuzzy) {
  std::vector<Candidate> out;
  const std::size_t c = base::unicode::char_count(term);
  const auto key = soundex_key(term);
  for (const std::string& w : words) {
    if (w == term) {
      out.push_back({w, MatchKind::Exact, 0});
      continue;
    }
    if (!fuzzy) continue;
    const std::size_t k = base::unicode::char_count(w);
    if ((c > 3 && w.starts_with(term) && k <= c + 5) || (k > 4 && term.starts_with(w) && c - k < 4)) {
      out.push_back({w, MatchKind::Prefix, 0});
      continue;
    }
    if (c > 3) {
      const Within within = edit_distance_within(term, w, c < 8 ? 1 : 2);
      if (within.within) {
        out.push_back({w, MatchKind::Typo, *within.distance});
        continue;
      }
    }
    const std::size_t gap = k > c ? k - c : c - k;
    if (c >= 3 && c <= 5 && k >= 3 && k <= 6 && gap < 3 && key && key == soundex_key(w)) {
      out.push_back({w, MatchKind::SoundsAlike, 0});
    }
  }
  std::ranges::sort(out, {}, &Candidate::stem);
  return out;
}

std::vector<TermEntry> filter_terms(std::span<const TermEntry> entries,
                                    const std::unordered_map<std::string, float>& scores, float limit,
                                    std::uint32_t count) {
  std::vector<TermEntry> kept;
  for (const TermEntry& e : entries) {
    const auto it = scores.find(e.text);
    const float score = it == scores.end() ? 0.0F : it->second;
    bool keep = false;
    if (e.kind == 0 || e.kind == 1 || e.kind == 4) {
      keep = true;
    } else if (e.kind == 2 || e.kind == 3) {
      keep = count < 3 && (score <= limit || (count == 0 && e.kind == 2 && e.value == 1));
    } else {
      keep = score <= limit;
    }
    if (keep) kept.push_back(e);
  }
  return kept;
}

std::vector<Alternative> vocabulary_alternatives(const std::string& term, std::span<const VocabularyEntry> vocabulary,
                                                 const DocumentFrequencies& frequencies) {
  std::vector<Alternative> out;
  const auto add = [&](MatchKind kind, std::vector<std::string> stems) {
    if (stems.empty() || (stems.size() == 1 && stems.front() == term)) return;
    for (Alternative& a : out) {
      if (a.stems != stems) continue;
      if (kind_weight(kind) > kind_weight(a.kind)) a.kind = kind;
      return;
    }
    out.push_back({kind, std::move(stems)});
  };
  const float rare = frequencies.rarity();
  for (const VocabularyEntry& entry : vocabulary) {
    const auto tokens = tokenize(entry.term);
    if (tokens.size() != 1 || tokens.front().stem != term) continue;
    for (const std::string& spelling : entry.sounds_like) {
      std::vector<std::string> stems;
      for (const Token& t : tokenize(spelling)) stems.push_back(t.stem);
      add(MatchKind::Vocabulary, std::move(stems));
    }
    // Two known words the recogniser may have heard in place of the term.
    const std::string source =
        lowercase_word(std::string_view(entry.term).substr(tokens.front().start, tokens.front().end - tokens.front().start));
    const auto chars = base::unicode::chars(source);
    std::vector<std::size_t> offsets;
    for (const auto& ch : chars) offsets.push_back(ch.offset);
    const std::size_t count = offsets.size();
    if (count >= 4) {
      for (std::size_t j = 3; count - j >= 3; ++j) {
        std::string left = stem(source.substr(0, offsets[j])), right = stem(source.substr(offsets[j]));
        if (frequencies.counts.contains(left) && frequencies.counts.contains(right)) {
          add(MatchKind::Vocabulary, {std::move(left), std::move(right)});
        }
      }
    }
    const auto code = soundex(term);
    const std::size_t term_chars = base::unicode::char_count(term);
    for (const auto& [w, df] : frequencies.counts) {
      const std::size_t k = base::unicode::char_count(w);
      if (w == term || k < 4 || is_stop_word(w)) continue;
      if (!code || code->size() <= 2 || soundex(w) != code) continue;
      if (!edit_distance_within(term, w, std::max(term_chars, k) / 2).within) continue;
      if (static_cast<float>(df) > rare) continue;
      add(MatchKind::VocabularySoundAlike, {w});
    }
  }
  std::ranges::sort(out, {}, &Alternative::stems);
  return out;
}

std::vector<TermExpansions> expand_terms(std::span<const std::string> terms, const DocumentFrequencies& frequencies,
                                         bool fuzzy, std::span<const VocabularyEntry> vocabulary) {
  std::vector<std::string> words;
  words.reserve(frequencies.counts.size());
  for (const auto& [w, df] : frequencies.counts) words.push_back(w);
  std::ranges::sort(words);
  std::unordered_map<std::string, float> scores;
  for (const auto& [w, df] : frequencies.counts) scores[w] = static_cast<float>(df);
  const float rare = frequencies.rarity();

  std::vector<TermExpansions> out;
  for (const std::string& t : terms) {
    const auto candidates = term_candidates(t, words, fuzzy);
    std::vector<TermEntry> entries;
    for (const Candidate& c : candidates) {
      entries.push_back({c.stem, static_cast<std::uint32_t>(c.kind), static_cast<std::uint32_t>(c.distance)});
    }
    std::vector<Candidate> kept;
    for (const TermEntry& e : filter_terms(entries, scores, rare, frequencies.of(t))) {
      kept.push_back({e.text, static_cast<MatchKind>(e.kind), e.value});
    }
    TermExpansions expansions;
    if (fuzzy) {
      for (Alternative& a : vocabulary_alternatives(t, vocabulary, frequencies)) {
        if (a.stems.size() == 1) {
          const std::string& s = a.stems.front();
          std::erase_if(kept, [&](const Candidate& c) { return c.stem == s && kind_weight(c.kind) < kind_weight(a.kind); });
          if (std::ranges::none_of(kept, [&](const Candidate& c) { return c.stem == s; })) kept.push_back({s, a.kind, 0});
          continue;
        }
        float sum = 0;
        std::string label;
        for (const std::string& s : a.stems) {
          sum += idf(s, frequencies);
          label += (label.empty() ? "" : " ") + s;
        }
        expansions.multi.push_back({a.kind, std::move(a.stems), std::move(label), kind_weight(a.kind) * sum});
      }
    }
    for (Candidate& c : kept) {
      const float weight = kind_weight(c.kind) * idf(c.stem, frequencies);
      expansions.single.push_back({c.kind, c.distance, std::move(c.stem), weight});
    }
    out.push_back(std::move(expansions));
  }
  return out;
}

namespace {

std::vector<std::size_t> occurrences(std::span<const StemId> tokens, std::span<const StemId> stems) {
  std::vector<std::size_t> at;
  const std::size_t n = tokens.size(), m = stems.size();
  if (m == 0 || n < m) return at;
  for (std::size_t i = 0; i + m <= n; ++i) {
    bool all = true;
    for (std::size_t j = 0; j < m && all; ++j) all = tokens[i + j] == stems[j];
    if (all) at.push_back(i);
  }
  return at;
}

float saturated(float weight, float f, float k1) { return weight * f * 2.2F / (k1 + f); }

// A stem's number, or one no document holds when no text ever had it.
constexpr StemId kNoStem = std::numeric_limits<StemId>::max();
StemId number_of(const std::string& stem_text) { return find_stem_id(stem_text).value_or(kNoStem); }
std::vector<StemId> numbers_of(std::span<const std::string> stems) {
  std::vector<StemId> out;
  for (const std::string& s : stems) out.push_back(number_of(s));
  return out;
}

}  // namespace

std::vector<PassageHit> rank_passages(std::span<const SearchDocument* const> passages, std::span<const std::size_t> groups,
                                      const ParsedQuery& query, bool fuzzy, std::span<const VocabularyEntry> vocabulary) {
  std::vector<PassageHit> hits;
  if (passages.empty()) return hits;
  // The groups holding each stem, counted by number: one pass over the index, no hashing.
  const std::size_t stems = stem_count();
  std::vector<std::uint32_t> group_counts(stems, 0);
  std::vector<std::uint32_t> last_group(stems, std::numeric_limits<std::uint32_t>::max());
  std::uint32_t group_count = 0;
  double total_tokens = 0;
  for (std::size_t p = 0; p < passages.size(); ++p) {
    if (p == 0 || groups[p] != groups[p - 1]) ++group_count;
    for (const auto& [id, count] : passages[p]->term_counts) {
      if (id >= stems) continue;  // numbered after the count was taken: no document of this search
      if (last_group[id] != group_count) {
        last_group[id] = group_count;
        ++group_counts[id];
      }
    }
    total_tokens += static_cast<double>(passages[p]->token_count);
  }
  DocumentFrequencies frequencies;
  frequencies.group_count = group_count;
  for (std::size_t id = 0; id < stems; ++id) {
    if (group_counts[id] > 0) frequencies.counts.emplace(stem_text(static_cast<StemId>(id)), group_counts[id]);
  }
  const float avgdl = std::max(1.0F, static_cast<float>(total_tokens / static_cast<double>(passages.size())));
  const auto expansions = expand_terms(query.terms, frequencies, fuzzy, vocabulary);
  return rank_read_passages(passages, query, frequencies, avgdl, expansions);
}

std::vector<std::string> searched_stems(const ParsedQuery& query, std::span<const TermExpansions> expansions) {
  std::vector<std::string> out;
  for (const TermExpansions& t : expansions) {
    for (const Expansion& e : t.single) out.push_back(e.stem);
    for (const PhraseExpansion& e : t.multi) out.insert(out.end(), e.stems.begin(), e.stems.end());
  }
  for (const auto& phrase : query.phrases) out.insert(out.end(), phrase.begin(), phrase.end());
  return out;
}

std::vector<PassageHit> rank_read_passages(std::span<const SearchDocument* const> passages, const ParsedQuery& query,
                                           const DocumentFrequencies& frequencies, float avgdl,
                                           std::span<const TermExpansions> expansions, bool labelled) {
  std::vector<PassageHit> hits;
  const std::size_t stems = stem_count();
  const std::size_t m_terms = query.terms.size();

  // The query's stems by number, and which numbers can make a passage a hit at all.
  const std::vector<StemId> term_ids = numbers_of(query.terms);
  std::vector<std::vector<StemId>> phrase_ids;
  for (const auto& phrase : query.phrases) phrase_ids.push_back(numbers_of(phrase));
  struct Single {
    StemId id;
    const Expansion* expansion;
  };
  std::vector<std::vector<Single>> single_ids(m_terms);
  std::vector<std::vector<std::vector<StemId>>> multi_ids(m_terms);
  std::vector<bool> wanted(stems, false);
  const auto want = [&](StemId id) {
    if (id < stems) wanted[id] = true;
  };
  for (std::size_t t = 0; t < m_terms; ++t) {
    for (const Expansion& e : expansions[t].single) {
      single_ids[t].push_back({number_of(e.stem), &e});
      want(single_ids[t].back().id);
    }
    for (const PhraseExpansion& e : expansions[t].multi) {
      multi_ids[t].push_back(numbers_of(e.stems));
      for (const StemId id : multi_ids[t].back()) want(id);
    }
  }
  for (const auto& phrase : phrase_ids) {
    for (const StemId id : phrase) want(id);
  }

  // Held across passages: a word every passage holds makes every passage a hit.
  std::vector<StemId> scratch, matched;
  std::vector<bool> exact;
  for (std::size_t p = 0; p < passages.size(); ++p) {
    const SearchDocument& doc = *passages[p];
    // Nearly every passage holds none of the words searched for.
    if (std::ranges::none_of(doc.term_counts, [&](const auto& tc) { return tc.first < stems && wanted[tc.first]; })) {
      continue;
    }
    // Only the stems in order: a passage ranked from the search index has no text.
    const std::span<const StemId> tokens = stems_of(doc, scratch);
    const float dl = static_cast<float>(doc.token_count);
    const float k1 = 1.2F * (0.25F + 0.75F * dl / avgdl);
    PassageHit hit;
    hit.passage = p;
    float phrase_score = 0;
    bool rejected = false;
    for (std::size_t q = 0; q < query.phrases.size(); ++q) {
      const auto& phrase = query.phrases[q];
      const auto at = occurrences(tokens, phrase_ids[q]);
      if (at.empty()) {
        rejected = true;
        break;
      }
      float sum = 0;
      for (const std::string& s : phrase) sum += idf(s, frequencies);
      phrase_score += saturated(1.0F, static_cast<float>(at.size()), k1) * 1.5F * sum;
      for (const std::size_t i : at) {
        for (std::size_t j = 0; j < phrase.size(); ++j) hit.positions.push_back(i + j);
      }
      if (labelled) {
        std::string label;
        for (const std::string& s : phrase) label += (label.empty() ? "" : " ") + s;
        hit.labels.push_back("\"" + label + "\"");
      }
    }
    if (rejected) continue;
    float term_score = 0, coverage = 0;
    exact.assign(m_terms, false);
    matched.clear();
    for (std::size_t t = 0; t < m_terms; ++t) {
      struct Best {
        MatchKind kind;
        float score;
        const std::string* text;
      };
      std::optional<Best> best;
      const auto consider = [&](MatchKind kind, float score, const std::string& text) {
        const Best c{kind, score, &text};
        if (!best) {
          best = c;
          return;
        }
        const auto key = [](const Best& b) {
          return std::tuple(b.kind == MatchKind::Exact, b.score, kind_weight(b.kind));
        };
        if (key(c) > key(*best) || (key(c) == key(*best) && *c.text < *best->text)) best = c;
      };
      for (const Single& s : single_ids[t]) {
        const std::uint32_t count = doc.count_of(s.id);
        if (count == 0) continue;
        matched.push_back(s.id);
        consider(s.expansion->kind, saturated(s.expansion->weight, static_cast<float>(count), k1), s.expansion->stem);
      }
      for (std::size_t x = 0; x < expansions[t].multi.size(); ++x) {
        const PhraseExpansion& e = expansions[t].multi[x];
        const auto at = occurrences(tokens, multi_ids[t][x]);
        if (at.empty()) continue;
        for (const std::size_t i : at) {
          for (std::size_t j = 0; j < e.stems.size(); ++j) hit.positions.push_back(i + j);
        }
        consider(e.kind, saturated(e.weight, static_cast<float>(at.size()), k1), e.label);
      }
      if (!best) continue;
      exact[t] = best->kind == MatchKind::Exact;
      term_score += best->score;
      coverage += kind_weight(best->kind);
      if (labelled) hit.labels.push_back(exact[t] ? query.terms[t] : *best->text + "~" + query.terms[t]);
    }
    if (term_score == 0 && phrase_score == 0) continue;
    if (m_terms > 0) term_score *= 0.5F + 0.5F * coverage / static_cast<float>(m_terms);
    float bonus = 0;
    for (std::size_t t = 0; t + 1 < m_terms; ++t) {
      if (!exact[t] || !exact[t + 1]) continue;
      for (std::size_t j = 0; j + 1 < tokens.size(); ++j) {
        if (tokens[j] == term_ids[t] && tokens[j + 1] == term_ids[t + 1]) {
          bonus += (idf(query.terms[t], frequencies) + idf(query.terms[t + 1], frequencies)) * 0.5F;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (std::ranges::find(matched, tokens[i]) != matched.end()) hit.positions.push_back(i);
    }
    std::ranges::sort(hit.positions);
    hit.positions.erase(std::unique(hit.positions.begin(), hit.positions.end()), hit.positions.end());
    hit.score = (phrase_score + term_score) + bonus;
    hit.all_exact = std::ranges::all_of(exact, [](bool e) { return e; });
    hits.push_back(std::move(hit));
  }
  return hits;
}

std::size_t best_window(std::span<const std::size_t> positions, std::size_t window, std::size_t token_count) {
  if (token_count <= window) return 0;
  const std::size_t anchor = positions.empty() || positions.front() < 4 ? 0 : positions.front() - 4;
  std::size_t best = 0, best_count = 0, best_gap = 0;
  bool first = true;
  for (std::size_t s = 0; s + window <= token_count; ++s) {
    const auto lo = std::ranges::lower_bound(positions, s);
    const auto hi = std::ranges::lower_bound(positions, s + window);
    const auto count = static_cast<std::size_t>(hi - lo);
    const std::size_t gap = s > anchor ? s - anchor : anchor - s;
    if (first || count > best_count || (count == best_count && gap <= best_gap)) {
      best = s;
      best_count = count;
      best_gap = gap;
      first = false;
    }
  }
  return best;
}

std::string snippet(const SearchDocument& document, std::span<const std::size_t> positions, bool marks) {
  const std::string_view text = document.text;
  std::vector<IndexedToken> scratch;
  const std::span<const IndexedToken> tokens = tokens_of(document, scratch);
  const std::size_t n = tokens.size();
  std::string out;
  if (n == 0) {
    out = text;
  } else {
    const std::size_t w = std::min<std::size_t>(n, 36);
    const std::size_t s = best_window(positions, w, n);
    std::size_t copied = 0;
    if (s > 0) {
      out = "…";
      copied = tokens[s].start;
    }
    for (std::size_t i = s; i < s + w; ++i) {
      const IndexedToken& t = tokens[i];
      if (!marks || !std::ranges::binary_search(positions, i)) continue;
      out.append(text.substr(copied, t.start - copied));
      out += "**";
      out.append(text.substr(t.start, t.end - t.start));
      out += "**";
      copied = t.end;
    }
    const std::size_t stop = s + w < n ? tokens[s + w - 1].end : text.size();
    if (stop > copied) out.append(text.substr(copied, stop - copied));
    if (s + w < n) out += "…";
  }
  std::string collapsed;
  for (const std::string_view piece : base::unicode::split_white_space(out)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed.append(piece);
  }
  return collapsed;
}

base::Result<std::vector<TextHit>> search_text_groups(std::span<const std::vector<std::string>> groups,
                                                      std::string_view query_text,
                                                      std::span<const VocabularyEntry> vocabulary, bool marks) {
  const ParsedQuery query = parse_query(query_text);
  if (query.empty()) return std::unexpected(base::Report("The search query has no words."));
  std::vector<SearchDocument> documents;
  std::vector<std::size_t> group_of;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const std::string& text : groups[g]) {
      documents.push_back(index_document(text, std::nullopt, 0));
      group_of.push_back(g);
    }
  }
  std::vector<const SearchDocument*> passages;
  for (const SearchDocument& d : documents) passages.push_back(&d);
  auto hits = rank_passages(passages, group_of, query, true, vocabulary);
  std::ranges::stable_sort(hits, [](const PassageHit& a, const PassageHit& b) {
    if (a.all_exact != b.all_exact) return a.all_exact;
    if (std::strong_order(a.score, b.score) != 0) return std::strong_order(a.score, b.score) > 0;
    return a.passage < b.passage;
  });
  std::vector<TextHit> out;
  std::set<std::size_t> seen;
  for (const PassageHit& h : hits) {
    if (!seen.insert(group_of[h.passage]).second) continue;
    out.push_back({snippet(documents[h.passage], h.positions, marks), group_of[h.passage], h.score});
  }
  return out;
}

}  // namespace tavrin::meeting::query
