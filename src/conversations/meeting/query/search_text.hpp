#pragma once
// The text analysis every text search shares: word tokens that keep their place in the source,
// English stems, queries of terms and quoted phrases, and the two likeness measures of fuzzy
// matching (a sound code and a bounded edit distance). Pure functions; no locale.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::meeting::query {

struct Token {
  std::string stem;        // lower-cased and stemmed, never empty
  std::size_t start = 0;   // byte offset of the word's first character
  std::size_t end = 0;     // just past its last word character
  friend bool operator==(const Token&, const Token&) = default;
};
std::vector<Token> tokenize(std::string_view text);

// Stems by number: one process-wide table, so that an index holds four bytes per word and a
// search compares numbers. Numbers are never reused or freed.
using StemId = std::uint32_t;
StemId stem_id(std::string_view stem);  // adds it when new
std::optional<StemId> find_stem_id(std::string_view stem);
std::string_view stem_text(StemId id);  // stays valid for the life of the process
std::size_t stem_count();
// The tokens of `tokenize` by stem number; offsets are of a text under 4 GiB.
struct IndexedToken {
  StemId stem = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};
std::vector<IndexedToken> index_tokens(std::string_view text);

// The full lower-case mapping, character by character, without context rules.
std::string lowercase_word(std::string_view text);
std::string stem(std::string_view word);
bool is_stop_word(std::string_view stem);

struct ParsedQuery {
  std::vector<std::string> terms;                 // without repeats
  std::vector<std::vector<std::string>> phrases;  // in query order
  bool empty() const { return terms.empty() && phrases.empty(); }
};
ParsedQuery parse_query(std::string_view query);

// American Soundex over the whole word (no length limit), and the same cut or padded to four.
std::optional<std::string> soundex(std::string_view word);
std::optional<std::string> soundex_key(std::string_view word);

// Optimal-string-alignment distance over characters; the distance is given when it was computed.
struct Within {
  bool within = false;
  std::optional<std::size_t> distance;
};
Within edit_distance_within(std::string_view a, std::string_view b, std::size_t max);

// The scalar values of a text (invalid bytes count one each).
std::vector<char32_t> scalar_values(std::string_view text);

}  // namespace tavrin::meeting::query
