#include "paste/join.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/unicode_text.hpp"
#include "paste/caret.hpp"

namespace tavrin::paste {
namespace {

namespace u = base::unicode;

bool one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

constexpr std::u32string_view kClosingPunctuation = U"!),.:;?]}";
constexpr std::u32string_view kTrailingClosers = U"\"')]}";
constexpr std::u32string_view kSentenceEnd = U".?!";
constexpr std::u32string_view kOpeningBrackets = U"([{";
constexpr std::u32string_view kClosingMarks = U"!),.:;?]}\u2019\u201D\u2026\u00BB";
constexpr std::array<std::string_view, 18> kConnectors = {
    "a", "an", "as", "if", "or", "so", "to", "and", "but", "for", "nor", "the", "yet", "then",
    "when", "while", "though", "because"};

struct Char {
  char32_t c;
  std::size_t offset;
  std::size_t length;
};

std::vector<Char> chars_of(std::string_view text) {
  std::vector<Char> out;
  std::size_t offset = 0;
  while (offset < text.size()) {
    auto d = u::decode_first(text.substr(offset));
    out.push_back({d.valid ? d.c : U'\uFFFD', offset, d.length});
    offset += d.length;
  }
  return out;
}

bool ends_sentence(std::string_view previous) {
  auto chars = chars_of(previous);
  while (!chars.empty() && u::is_white_space(chars.back().c)) chars.pop_back();
  while (!chars.empty() && one_of(chars.back().c, kTrailingClosers)) chars.pop_back();
  return !chars.empty() && one_of(chars.back().c, kSentenceEnd);
}

std::string fit_case(std::string_view text, bool sentence_ended) {
  const auto chars = chars_of(text);
  auto first = std::find_if(chars.begin(), chars.end(), [](const Char& ch) { return u::is_alphabetic(ch.c); });
  if (first == chars.end()) return std::string(text);
  const std::string_view letter = text.substr(first->offset, first->length);
  std::string replacement;
  if (sentence_ended && u::is_lowercase(first->c)) {
    replacement = u::to_upper(letter);
  } else if (!sentence_ended && u::is_uppercase(first->c)) {
    std::string word;
    for (auto it = first; it != chars.end() && (u::is_alphabetic(it->c) || it->c == U'\''); ++it) {
      const std::string_view piece = text.substr(it->offset, it->length);
      word += u::ascii_lower(piece);
    }
    if (std::find(kConnectors.begin(), kConnectors.end(), word) == kConnectors.end()) {
      return std::string(text);
    }
    replacement = u::to_lower(letter);
  } else {
    return std::string(text);
  }
  std::string out(text.substr(0, first->offset));
  out += replacement;
  out += text.substr(first->offset + first->length);
  return out;
}

std::optional<char32_t> first_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto d = u::decode_first(text);
  return d.valid ? d.c : U'\uFFFD';
}

bool starts_apart(std::string_view text) {
  auto c = first_char(text);
  return !c || u::is_white_space(*c) || one_of(*c, kClosingPunctuation);
}

}  // namespace

std::string join_to_previous(std::string_view text, std::string_view previous) {
  std::string fitted = fit_case(text, ends_sentence(previous));
  const auto prev = chars_of(previous);
  if (prev.empty() || u::is_white_space(prev.back().c) || one_of(prev.back().c, kOpeningBrackets)) {
    return fitted;
  }
  if (starts_apart(fitted)) return fitted;
  return " " + fitted;
}

std::string smart_space(std::string_view text, std::int32_t pid) {
  auto before = char_before_caret(pid);
  if (!before || starts_apart(text)) return std::string(text);
  if (u::is_alphanumeric(*before) || one_of(*before, kClosingMarks)) return " " + std::string(text);
  return std::string(text);
}

}  // namespace tavrin::paste
