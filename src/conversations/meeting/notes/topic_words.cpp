#include "meeting/notes/topic_words.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/unicode_text.hpp"

namespace tavrin::meeting::notes {

namespace {

// Letters and numbers: ASCII ones, and from U+00AA on those with the Alphabetic property or a
// number category.
bool is_word_char(char32_t c) {
  if (c < 0xAA) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(code);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

constexpr std::string_view kStopWords[] = {"the",   "and",  "for",   "our",   "are",    "was",     "its",
                                           "with",  "from", "that",  "into",  "your",   "will",    "talk",
                                           "about", "their", "review", "update", "meeting", "discussion"};

}  // namespace

std::set<std::string> topic_words(std::string_view text) {
  std::set<std::string> words;
  const auto add = [&](std::string_view run) {
    if (base::unicode::char_count(run) < 3) return;
    std::string word = base::unicode::to_lower(run);
    if (word == "this") return;
    if (word.size() >= 4 && word.ends_with('s')) word.pop_back();
    if (std::ranges::find(kStopWords, word) != std::end(kStopWords)) return;
    words.insert(std::move(word));
  };
  std::size_t start = 0;
  bool in_run = false;
  for (const auto& ch : base::unicode::chars(text)) {
    const bool word = ch.valid && is_word_char(ch.c);
    if (word && !in_run) start = ch.offset;
    if (!word && in_run) add(text.substr(start, ch.offset - start));
    in_run = word;
  }
  if (in_run) add(text.substr(start));
  return words;
}

float topic_overlap(std::string_view name, std::span<const std::string> names) {
  const std::set<std::string> own = topic_words(name);
  if (own.empty()) return 1.0F;
  std::set<std::string> known;
  for (const std::string& other : names) known.merge(topic_words(other));
  const auto shared = std::ranges::count_if(own, [&](const std::string& w) { return known.contains(w); });
  return static_cast<float>(shared) / static_cast<float>(own.size());
}

}  // namespace tavrin::meeting::notes
