#include "dictation/text_replacements.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "app_settings/apply.hpp"
#include "app_settings/settings.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::dictation::text_replacements {

namespace {

namespace uni = base::unicode;

std::shared_ptr<const void> compile_literal(std::string_view text, std::uint32_t options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                   options | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (code == nullptr) return nullptr;
  return {code, [](const void* c) { pcre2_code_free(static_cast<pcre2_code*>(const_cast<void*>(c))); }};
}

const pcre2_code* code_of(const std::shared_ptr<const void>& pattern) {
  return static_cast<const pcre2_code*>(pattern.get());
}

// In UTF mode a caseless match folds case by Unicode; a literal pattern takes no UCP option.
// Finds the leftmost match at or after `from`; none when there is none.
std::optional<std::pair<std::size_t, std::size_t>> find(const pcre2_code* code, std::string_view text,
                                                        std::size_t from) {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, data, nullptr);
  std::optional<std::pair<std::size_t, std::size_t>> found;
  if (rc > 0) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    found = std::pair<std::size_t, std::size_t>(ovector[0], ovector[1]);
  }
  pcre2_match_data_free(data);
  return found;
}

// Letters of scripts written without spaces never bound a word.
bool is_unspaced_script(std::string_view character) {
  static const std::shared_ptr<const void> pattern = compile_literal(
      R"(^[\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}\p{Thai}\p{Lao}\p{Khmer}\p{Myanmar}\p{Tibetan}]$)", PCRE2_UCP);
  return pattern && find(code_of(pattern), character, 0).has_value();
}

bool is_word_char(std::string_view text, std::size_t at, std::size_t length, char32_t c) {
  if (!(uni::is_alphanumeric(c) || c == U'_')) return false;
  return !is_unspaced_script(text.substr(at, length));
}

std::size_t char_start_before(std::string_view text, std::size_t at) {
  return uni::floor_char_boundary(text, at - 1);
}

bool word_char_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  const std::size_t start = char_start_before(text, at);
  const auto d = uni::decode_first(text.substr(start, at - start));
  return is_word_char(text, start, at - start, d.c);
}

bool word_char_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const auto d = uni::decode_first(text.substr(at));
  return is_word_char(text, at, d.length, d.c);
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

bool at_sentence_start(const std::string& out) {
  std::size_t end = out.size();
  while (end > 0 && is_space(out[end - 1])) --end;
  if (end == 0) return true;
  const char last = out[end - 1];
  return last == '.' || last == '!' || last == '?' || last == '\n';
}

void trim_trailing_spaces(std::string& out) {
  while (!out.empty() && is_space(out.back())) out.pop_back();
}

// Appends pieces, passing a deleted phrase's capital on to the next word that starts a sentence.
struct Assembly {
  std::string out;
  bool carry = false;

  void append(std::string_view piece) {
    if (!carry) {
      out.append(piece);
      return;
    }
    std::size_t at = 0;
    while (at < piece.size()) {
      const auto d = uni::decode_first(piece.substr(at));
      if (!uni::is_white_space(d.c)) break;
      at += d.length;
    }
    if (at == piece.size()) {  // empty or only white space: the carry waits
      out.append(piece);
      return;
    }
    out.append(piece.substr(0, at));
    const auto first = uni::decode_first(piece.substr(at));
    const std::string_view text = piece.substr(at, first.length);
    if (uni::is_lowercase(first.c) && at_sentence_start(out)) {
      out += uni::to_upper(text);
    } else {
      out.append(text);
    }
    carry = false;
    out.append(piece.substr(at + first.length));
  }
};

struct Candidate {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t index = 0;
};

std::vector<Candidate> candidates(const std::vector<CompiledReplacement>& replacements, std::string_view text) {
  std::vector<Candidate> found;
  for (std::size_t index = 0; index < replacements.size(); ++index) {
    const pcre2_code* code = code_of(replacements[index].pattern);
    if (code == nullptr) continue;
    std::size_t from = 0;
    while (from <= text.size()) {
      auto match = find(code, text, from);
      if (!match) break;
      const auto [s, e] = *match;
      if (!word_char_before(text, s) && !word_char_at(text, e) && e > s) {
        found.push_back({s, e, index});
        from = e;
      } else {
        from = s + std::max<std::size_t>(1, uni::decode_first(text.substr(s)).length);
      }
    }
  }
  return found;
}

std::vector<Candidate> resolve(std::vector<Candidate> found) {
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    const std::size_t la = a.end - a.start;
    const std::size_t lb = b.end - b.start;
    if (la != lb) return la > lb;
    if (a.start != b.start) return a.start < b.start;
    return a.index < b.index;
  });
  std::vector<Candidate> accepted;
  for (const auto& c : found) {
    const bool overlaps = std::any_of(accepted.begin(), accepted.end(),
                                      [&](const Candidate& a) { return c.start < a.end && a.start < c.end; });
    if (!overlaps) accepted.push_back(c);
  }
  std::sort(accepted.begin(), accepted.end(), [](const Candidate& a, const Candidate& b) { return a.start < b.start; });
  return accepted;
}

bool first_alphabetic_is_upper(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto d = uni::decode_first(text.substr(at));
    if (uni::is_alphabetic(d.c)) return uni::is_uppercase(d.c);
    at += d.length;
  }
  return false;
}

std::size_t skip_spaces(std::string_view text, std::size_t at, std::size_t limit) {
  while (at < limit && is_space(text[at])) ++at;
  return at;
}

std::shared_mutex active_mutex;
std::vector<CompiledReplacement>& active_list() {
  static std::vector<CompiledReplacement> list;
  return list;
}

}  // namespace

std::vector<CompiledReplacement> compile(const std::vector<app_settings::TextReplacement>& pairs) {
  std::vector<CompiledReplacement> compiled;
  for (const auto& pair : pairs) {
    const std::string_view phrase = uni::trim(pair.matched_phrase);
    if (phrase.empty()) continue;
    auto pattern = compile_literal(phrase, PCRE2_LITERAL | PCRE2_CASELESS);
    if (!pattern) continue;
    compiled.push_back({pair.output, std::move(pattern)});
  }
  return compiled;
}

void set_active_pairs(const std::vector<app_settings::TextReplacement>& pairs) {
  auto compiled = compile(pairs);
  std::unique_lock lock(active_mutex);
  active_list() = std::move(compiled);
}

void follow_settings() {
  app_settings::add_apply_listener([](const app_settings::AppSettings& settings) { set_active_pairs(settings.replacements); });
}

std::vector<CompiledReplacement> active() {
  std::shared_lock lock(active_mutex);
  return active_list();
}

std::string apply(const std::vector<CompiledReplacement>& replacements, std::string_view text) {
  if (replacements.empty()) return std::string(text);
  const auto matches = resolve(candidates(replacements, text));
  Assembly assembly;
  assembly.out.reserve(text.size());
  std::size_t p = 0;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const auto& match = matches[i];
    const std::size_t s = match.start;
    const std::size_t e = match.end;
    const std::size_t m = i + 1 < matches.size() ? matches[i + 1].start : text.size();
    const std::string& output = replacements[match.index].output;
    assembly.append(text.substr(p, s - p));
    if (!output.empty()) {
      assembly.append(output);
      p = e;
      continue;
    }
    std::string& out = assembly.out;
    if (at_sentence_start(out)) {
      if (first_alphabetic_is_upper(text.substr(s, e - s))) assembly.carry = true;
      std::size_t q = e;
      while (q < m && std::string_view("!,.:;?").find(text[q]) != std::string_view::npos) ++q;
      q = skip_spaces(text, q, m);
      if (q == text.size() || text[q] == '\n') trim_trailing_spaces(out);
      p = q;
      continue;
    }
    const std::size_t after_spaces = skip_spaces(text, e, text.size());
    const bool punctuation_follows =
        e < m && std::string_view(".!?,:;").find(text[e]) != std::string_view::npos;
    const bool ends_or_breaks = after_spaces == text.size() || text[after_spaces] == '\n';
    std::size_t skipped_to = e;
    if (punctuation_follows || ends_or_breaks) {
      trim_trailing_spaces(out);
      if (!out.empty() && out.back() == ',') out.pop_back();
      if (!punctuation_follows) skipped_to = skip_spaces(text, e, m);
    } else if (!out.empty() && is_space(out.back())) {
      skipped_to = skip_spaces(text, e, m);
    }
    p = skipped_to;
  }
  assembly.append(text.substr(p));
  return std::move(assembly.out);
}

std::expected<UpsertStatus, Error> upsert(std::vector<app_settings::TextReplacement>& pairs,
                                          std::string_view phrase, std::string_view output) {
  const std::string_view trimmed = uni::trim(phrase);
  if (trimmed.empty()) return std::unexpected(Error(ErrorKind::empty_phrase, kEmptyPhraseError));
  const std::string wanted = uni::to_lower(trimmed);
  for (auto& pair : pairs) {
    if (uni::to_lower(uni::trim(pair.matched_phrase)) != wanted) continue;
    if (pair.output == output) return UpsertStatus::unchanged;
    pair.output = std::string(output);
    return UpsertStatus::updated;
  }
  pairs.push_back({std::string(trimmed), std::string(output)});
  return UpsertStatus::added;
}

}  // namespace tavrin::dictation::text_replacements
