#include "meeting/query/search_text.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "base/unicode_text.hpp"

namespace tavrin::meeting::query {

namespace {

constexpr std::array<std::string_view, 47> kStopWords = {
    "a",    "about", "an",   "and",   "are",   "as",   "at",   "be",   "but",  "by",    "did",  "do",
    "for",  "from",  "had",  "has",   "have",  "he",   "i",    "in",   "is",   "it",    "its",  "of",
    "on",   "or",    "our",  "she",   "so",    "that", "the",  "their", "them", "there", "they", "this",
    "to",   "was",   "we",   "were",  "what",  "when", "where", "which", "who", "with",  "you"};

struct SuffixRow {
  std::string_view suffix;
  std::size_t min_remaining;
  std::string_view replacement;
};
constexpr std::array<SuffixRow, 10> kSuffixes = {{{"ingly", 3, ""},
                                                   {"edly", 3, ""},
                                                   {"ings", 3, ""},
                                                   {"ing", 3, ""},
                                                   {"ied", 2, "y"},
                                                   {"ies", 2, "y"},
                                                   {"ed", 3, ""},
                                                   {"es", 3, ""},
                                                   {"ly", 3, ""},
                                                   {"s", 3, ""}}};

bool is_word_char(const base::unicode::Char& ch) {
  if (ch.c < 0x80) {
    const char c = static_cast<char>(ch.c);
    return ch.valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  }
  return ch.valid && base::unicode::is_alphanumeric(ch.c);
}

char soundex_digit(char c) {
  switch (c) {
    case 'b': case 'f': case 'p': case 'v': return '1';
    case 'c': case 'g': case 'j': case 'k': case 'q': case 's': case 'x': case 'z': return '2';
    case 'd': case 't': return '3';
    case 'l': return '4';
    case 'm': case 'n': return '5';
    case 'r': return '6';
    default: return 0;
  }
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::vector<char32_t> scalar_values(std::string_view text) {
  std::vector<char32_t> out;
  for (const base::unicode::Char& ch : base::unicode::chars(text)) out.push_back(ch.c);
  return out;
}

std::string lowercase_word(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One character at a time, so that no context rule (the final sigma) applies; ASCII, nearly
  // all of a transcript, skips the table lookup.
  for (const base::unicode::Char& ch : base::unicode::chars(text)) {
    if (ch.c < 0x80 && ch.valid) {
      out += base::unicode::ascii_lower(static_cast<char>(ch.c));
    } else {
      out += base::unicode::to_lower(text.substr(ch.offset, ch.length));
    }
  }
  return out;
}

std::string stem(std::string_view word) {
  std::string out(word);
  if (base::unicode::char_count(word) < 4 || std::ranges::any_of(word, [](char c) { return c >= '0' && c <= '9'; })) {
    return out;
  }
  for (const SuffixRow& row : kSuffixes) {
    if (!out.ends_with(row.suffix) || out.size() - row.suffix.size() < row.min_remaining) continue;
    if (row.suffix == "s" && (out.ends_with("ss") || out.ends_with("us"))) break;
    out.resize(out.size() - row.suffix.size());
    out += row.replacement;
    break;
  }
  if (out.size() > 3) {
    const char last = out.back();
    if (last >= 'a' && last <= 'z' && out[out.size() - 2] == last && std::string_view("aeilosuz").find(last) == std::string_view::npos) {
      out.pop_back();
    }
    if (out.size() > 3 && out.back() == 'e') out.pop_back();
  }
  return out;
}

bool is_stop_word(std::string_view word) { return std::ranges::find(kStopWords, word) != kStopWords.end(); }

namespace {

// Calls `emit(lowered, start, end)` for every word of `text`: runs of letters and digits, an
// apostrophe inside a word dropped (don't is one word), lower-cased character by character.
template <class Emit>
void each_word(std::string_view text, Emit&& emit) {
  std::string buffer;
  bool open = false, ascii = true;
  // The word so far is text[start, end) as it stands, lower-case ASCII letters and digits: most
  // words of a transcript, handed on without a copy.
  bool plain = true;
  std::size_t start = 0, end = 0;
  const auto to_buffer = [&] {
    if (!plain) return;
    buffer.assign(text.substr(start, end - start));
    plain = false;
  };
  const auto close = [&] {
    if (!open) return;
    open = false;
    if (plain) {
      emit(text.substr(start, end - start), start, end);
    } else if (ascii) {
      // Other ASCII words are lower-cased in place.
      for (char& c : buffer) c = base::unicode::ascii_lower(c);
      if (!buffer.empty()) emit(std::string_view(buffer), start, end);
    } else {
      const std::string lowered = lowercase_word(buffer);
      if (!lowered.empty()) emit(std::string_view(lowered), start, end);
    }
    buffer.clear();
    ascii = true;
    plain = true;
  };
  for (std::size_t i = 0; i < text.size();) {
    // ASCII, nearly all of a transcript, takes no decoding.
    if (const char c = text[i]; static_cast<unsigned char>(c) < 0x80) {
      const bool upper = c >= 'A' && c <= 'Z';
      if ((c >= 'a' && c <= 'z') || upper || (c >= '0' && c <= '9')) {
        if (!open) {
          open = true;
          start = end = i;
        }
        if (upper) to_buffer();
        if (!plain) buffer.push_back(c);
        end = i + 1;
      } else if (open && c == '\'') {
        to_buffer();  // dropped: the word is no longer one run of the text
      } else {
        close();
      }
      ++i;
      continue;
    }
    base::unicode::Char ch;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ch = {static_cast<char32_t>(text[i]), i, 1, true};
    } else {
      const base::unicode::Decoded d = base::unicode::decode_first(text.substr(i));
      ch = {d.c, i, d.length, d.valid};
    }
    if (is_word_char(ch)) {
      if (!open) {
        open = true;
        start = end = ch.offset;
      }
      to_buffer();
      buffer.append(text.substr(ch.offset, ch.length));
      ascii = ascii && ch.c < 0x80;
      end = ch.offset + ch.length;
    } else if (open && ch.valid && (ch.c == U'\'' || ch.c == U'\u2019')) {
      to_buffer();
    } else {
      close();
    }
    i += ch.length;
  }
  close();
}

// Every stem any search has met, numbered in the order met; the texts never move once stored.
struct StemTable {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mutex;
  std::deque<std::string> texts;
  std::unordered_map<std::string_view, StemId, Hash, std::equal_to<>> ids;
};

StemTable& stem_table() {
  static StemTable* table = new StemTable();  // lives to the end of the process: tokens outlive statics
  return *table;
}

// Lower-cased words to their stems' numbers, per thread, so that a word is stemmed and looked
// up in the shared table once per thread.
struct WordCache {
  // Words are short: FNV-1a hashes them in fewer steps than the library's hash.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      std::uint64_t h = 14'695'981'039'346'656'037ULL;
      for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1'099'511'628'211ULL;
      return static_cast<std::size_t>(h);
    }
  };
  std::unordered_map<std::string, StemId, Hash, std::equal_to<>> ids;
};

}  // namespace

StemId stem_id(std::string_view stem_text) {
  StemTable& table = stem_table();
  const std::scoped_lock lock(table.mutex);
  if (const auto it = table.ids.find(stem_text); it != table.ids.end()) return it->second;
  const auto id = static_cast<StemId>(table.texts.size());
  table.texts.emplace_back(stem_text);
  table.ids.emplace(std::string_view(table.texts.back()), id);
  return id;
}

std::optional<StemId> find_stem_id(std::string_view stem_text) {
  StemTable& table = stem_table();
  const std::scoped_lock lock(table.mutex);
  if (const auto it = table.ids.find(stem_text); it != table.ids.end()) return it->second;
  return std::nullopt;
}

std::string_view stem_text(StemId id) {
  StemTable& table = stem_table();
  const std::scoped_lock lock(table.mutex);
  return id < table.texts.size() ? std::string_view(table.texts[id]) : std::string_view();
}

std::size_t stem_count() {
  StemTable& table = stem_table();
  const std::scoped_lock lock(table.mutex);
  return table.texts.size();
}

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  each_word(text, [&](std::string_view lowered, std::size_t start, std::size_t end) {
    tokens.push_back({stem(lowered), start, end});
  });
  return tokens;
}

std::vector<IndexedToken> index_tokens(std::string_view text) {
  thread_local WordCache cache;
  std::vector<IndexedToken> tokens;
  tokens.reserve(text.size() / 6 + 1);
  each_word(text, [&](std::string_view lowered, std::size_t start, std::size_t end) {
    auto it = cache.ids.find(lowered);
    if (it == cache.ids.end()) it = cache.ids.emplace(std::string(lowered), stem_id(stem(lowered))).first;
    tokens.push_back({it->second, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)});
  });
  return tokens;
}

ParsedQuery parse_query(std::string_view query) {
  ParsedQuery parsed;
  std::vector<std::string> raw;
  bool inside = false;
  while (true) {
    const std::size_t quote = query.find('"');
    const std::string_view segment = query.substr(0, quote);
    auto tokens = tokenize(segment);
    if (inside) {
      if (!tokens.empty()) {
        std::vector<std::string> phrase;
        for (Token& t : tokens) phrase.push_back(std::move(t.stem));
        parsed.phrases.push_back(std::move(phrase));
      }
    } else {
      for (Token& t : tokens) raw.push_back(std::move(t.stem));
    }
    if (quote == std::string_view::npos) break;
    query.remove_prefix(quote + 1);
    inside = !inside;
  }
  std::vector<std::string> kept;
  for (const std::string& t : raw) {
    if (!is_stop_word(t)) kept.push_back(t);
  }
  // A query made only of stop words still searches for them.
  if (kept.empty() && parsed.phrases.empty()) kept = raw;
  for (std::string& t : kept) {
    if (std::ranges::find(parsed.terms, t) == parsed.terms.end()) parsed.terms.push_back(std::move(t));
  }
  return parsed;
}

std::optional<std::string> soundex(std::string_view word) {
  const auto first = std::ranges::find_if(word, ascii_letter);
  if (first == word.end()) return std::nullopt;
  std::string code(1, *first);
  char previous = soundex_digit(*first);
  for (auto it = first + 1; it != word.end(); ++it) {
    const char c = *it;
    if (!ascii_letter(c) || c == 'h' || c == 'w') continue;
    if ((c >= 'A' && c <= 'Z') || std::string_view("aeiouy").find(c) != std::string_view::npos) {
      previous = 0;
      continue;
    }
    const char digit = soundex_digit(c);
    if (digit != previous) code += digit;
    previous = digit;
  }
  return code;
}

std::optional<std::string> soundex_key(std::string_view word) {
  auto code = soundex(word);
  if (!code) return code;
  code->resize(4, '0');
  return code;
}

Within edit_distance_within(std::string_view a_text, std::string_view b_text, std::size_t max) {
  const std::vector<char32_t> a = scalar_values(a_text), b = scalar_values(b_text);
  const std::size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > max) return {};
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return {d[n][m] <= max, d[n][m]};
}

}  // namespace tavrin::meeting::query
