#pragma once
// The ranking of the text search: passages indexed once, query terms expanded into the words
// that may stand for them (prefixes, misspellings, sound-alikes, the vocabulary's spellings),
// BM25 with phrases, coverage and adjacency, and highlighted snippets of at most 36 words.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/report.hpp"
#include "dictation/vocabulary.hpp"
#include "meeting/query/search_text.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::query {

using VocabularyEntry = dictation::vocabulary::VocabularyTerm;

// A passage's stems with their counts, by stem number, each once. A passage read for a search
// counts only the stems it looks for, most often one, and a search of a common word reads a
// hundred thousand passages: one pair is kept in place, more on the heap.
class TermCounts {
 public:
  using value_type = std::pair<StemId, std::uint32_t>;
  TermCounts() = default;
  TermCounts(const TermCounts& other) { assign(other.begin(), other.end()); }
  TermCounts(TermCounts&& other) noexcept { *this = std::move(other); }
  TermCounts& operator=(const TermCounts& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  TermCounts& operator=(TermCounts&& other) noexcept {
    if (this == &other) return *this;
    one_ = other.one_;
    size_ = other.size_;
    many_ = std::move(other.many_);
    other.many_.clear();
    other.size_ = 0;
    return *this;
  }
  template <class It>
  void assign(It first, It last) {
    many_.clear();
    size_ = 0;
    for (; first != last; ++first) push_back(*first);
  }
  void push_back(const value_type& v) {
    if (size_ == 0) {
      one_ = v;
    } else {
      if (size_ == 1) many_.assign(1, one_);
      many_.push_back(v);
    }
    ++size_;
  }
  void emplace_back(StemId stem, std::uint32_t count) { push_back({stem, count}); }
  const value_type* begin() const { return size_ > 1 ? many_.data() : &one_; }
  const value_type* end() const { return begin() + size_; }
  value_type* begin() { return size_ > 1 ? many_.data() : &one_; }
  value_type* end() { return begin() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const value_type& front() const { return *begin(); }
  friend bool operator==(const TermCounts& a, const TermCounts& b) { return std::ranges::equal(a, b); }

 private:
  value_type one_{};
  std::size_t size_ = 0;
  std::vector<value_type> many_;  // every pair, once there are two
};

// Who said a passage; none for stored notes and history texts.
struct PassageSpeaker {
  MeetingSource source = MeetingSource::microphone;
  std::optional<std::string> speaker;
  std::optional<std::string> name;
  friend bool operator==(const PassageSpeaker&, const PassageSpeaker&) = default;
};

struct SearchDocument {
  std::string text;
  // The words in place; empty when the document keeps only its counts (a catalogue holds every
  // passage of every meeting, and a search reads the few it shows again, see `tokens_of`).
  std::vector<IndexedToken> tokens;
  // The words' stems in order, without their places: what phrases, adjacency and the positions
  // of a hit need, kept in the search index so that a search ranks without the text. Empty when
  // `tokens` are kept, or when neither is (then both are read from the text).
  std::vector<StemId> stems;
  std::uint32_t token_count = 0;
  std::optional<PassageSpeaker> speaker;  // none: the notes marker
  TermCounts term_counts;
  std::uint64_t start_ms = 0;
  std::uint32_t count_of(StemId stem) const;
};
// With `keep_tokens`, the words in place are kept; without, only their stems in order.
SearchDocument index_document(std::string text, std::optional<PassageSpeaker> speaker, std::uint64_t start_ms,
                              bool keep_tokens = true);
// The document's words in place: the kept ones, else read again from its text into `scratch`.
std::span<const IndexedToken> tokens_of(const SearchDocument& document, std::vector<IndexedToken>& scratch);
// The document's stems in order: the kept ones, else those of its tokens (read again from its
// text when not kept), into `scratch`.
std::span<const StemId> stems_of(const SearchDocument& document, std::vector<StemId>& scratch);

enum class MatchKind : std::uint8_t { Exact, Prefix, Typo, SoundsAlike, Vocabulary, VocabularySoundAlike };
float kind_weight(MatchKind kind);

struct DocumentFrequencies {
  std::unordered_map<std::string, std::uint32_t> counts;  // its keys are the search's word list
  std::uint32_t group_count = 0;
  std::uint32_t of(const std::string& stem) const;
  float rarity() const;  // the larger of 0.5 % of the groups and 5
};
float idf(const std::string& stem, const DocumentFrequencies& frequencies);

struct Candidate {
  std::string stem;
  MatchKind kind = MatchKind::Exact;
  std::size_t distance = 0;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};
// Every word of `words` that may stand for `term`, sorted by stem.
std::vector<Candidate> term_candidates(const std::string& term, std::span<const std::string> words, bool fuzzy);

// The spelling filter of the candidates: exact and prefix ones always stay; misspellings and
// sound-alikes only for a rare query word, and only when they are rare themselves (or, for a word
// that occurs nowhere, one edit away). Entries are (text, kind number, value); kinds 0, 1 and 4
// always stay.
struct TermEntry {
  std::string text;
  std::uint32_t kind = 0;
  std::uint32_t value = 0;
  friend bool operator==(const TermEntry&, const TermEntry&) = default;
};
std::vector<TermEntry> filter_terms(std::span<const TermEntry> entries,
                                    const std::unordered_map<std::string, float>& scores, float limit,
                                    std::uint32_t count);

struct Alternative {
  MatchKind kind = MatchKind::Vocabulary;
  std::vector<std::string> stems;
  friend bool operator==(const Alternative&, const Alternative&) = default;
};
std::vector<Alternative> vocabulary_alternatives(const std::string& term, std::span<const VocabularyEntry> vocabulary,
                                                 const DocumentFrequencies& frequencies);

struct Expansion {
  MatchKind kind = MatchKind::Exact;
  std::size_t distance = 0;
  std::string stem;
  float weight = 0;
};
struct PhraseExpansion {
  MatchKind kind = MatchKind::Vocabulary;
  std::vector<std::string> stems;
  std::string label;
  float weight = 0;
};
struct TermExpansions {
  std::vector<Expansion> single;
  std::vector<PhraseExpansion> multi;
};
std::vector<TermExpansions> expand_terms(std::span<const std::string> terms, const DocumentFrequencies& frequencies,
                                         bool fuzzy, std::span<const VocabularyEntry> vocabulary);

struct PassageHit {
  std::vector<std::size_t> positions;
  std::vector<std::string> labels;
  std::size_t passage = 0;
  float score = 0;
  bool all_exact = true;
};
// Hits in passage order; `groups` gives each passage's group (consecutive passages share one).
std::vector<PassageHit> rank_passages(std::span<const SearchDocument* const> passages, std::span<const std::size_t> groups,
                                      const ParsedQuery& query, bool fuzzy, std::span<const VocabularyEntry> vocabulary);

// The same ranking in steps, for a caller that knows the statistics of passages it has not read:
// the expansions under those statistics, the stems that can make a passage a hit, then the hits
// among the passages it read (any passage holding none of those stems is never a hit).
std::vector<std::string> searched_stems(const ParsedQuery& query, std::span<const TermExpansions> expansions);
// Without `labelled`, the hits' labels are left empty: a caller that shows a few of many hits
// ranks those again for theirs.
std::vector<PassageHit> rank_read_passages(std::span<const SearchDocument* const> passages, const ParsedQuery& query,
                                           const DocumentFrequencies& frequencies, float avgdl,
                                           std::span<const TermExpansions> expansions, bool labelled = true);

// The window of at most 36 tokens with the most hit positions (closest to the first hit).
std::size_t best_window(std::span<const std::size_t> positions, std::size_t window, std::size_t token_count);
// The passage's best window with the hits in "**" (without the marks when `marks` is false).
std::string snippet(const SearchDocument& document, std::span<const std::size_t> positions, bool marks = true);

// The history search: groups of texts, at most one hit per group, best first.
struct TextHit {
  std::string snippet;
  std::size_t group = 0;
  float score = 0;
};
base::Result<std::vector<TextHit>> search_text_groups(std::span<const std::vector<std::string>> groups,
                                                      std::string_view query,
                                                      std::span<const VocabularyEntry> vocabulary, bool marks = true);

}  // namespace tavrin::meeting::query
