#include "transcription/subtitle_credits.hpp"

#include <algorithm>

#include "base/unicode_text.hpp"

namespace tavrin::transcription::subtitle_credits {

// The community subtitle site's credit in the forms recognisers reproduce, spelling slips
// included ("para" for "par").
const std::vector<std::string_view> PHRASES = {
    "Sous-titrage Société Radio-Canada",
    "Sous-titrage ST' 501",
    "Sous-titres réalisés para la communauté d'Amara.org",
    "Sous-titres par la communauté d'Amara.org",
    "Subtitles by the Amara.org community",
    "Untertitel der Amara.org-Community",
};

namespace {

struct Token {
  std::string word;  // lower-cased
  std::size_t offset = 0;
};

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t at = 0;
  // Where the word being read starts; npos between words.
  std::size_t start = std::string_view::npos;
  auto close = [&](std::size_t end) {
    if (start != std::string_view::npos) {
      tokens.push_back({base::unicode::to_lower(text.substr(start, end - start)), start});
    }
    start = std::string_view::npos;
  };
  while (at < text.size()) {
    const auto d = base::unicode::decode_first(text.substr(at));
    const bool word = d.valid && base::unicode::is_alphanumeric(d.c);
    if (word && start == std::string_view::npos) start = at;
    if (!word) close(at);
    at += std::max<std::size_t>(d.length, 1);
  }
  close(text.size());
  return tokens;
}

const std::vector<std::vector<std::string>>& phrase_tokens() {
  static const auto tokens = [] {
    std::vector<std::vector<std::string>> out;
    for (const auto phrase : PHRASES) {
      std::vector<std::string> words;
      for (auto& t : tokenize(phrase)) words.push_back(std::move(t.word));
      out.push_back(std::move(words));
    }
    return out;
  }();
  return tokens;
}

// Whether `text` ends with a separator that goes with a removed credit.
std::size_t trailing_separators(std::string_view text) {
  static constexpr std::string_view kDashes[] = {"–", "—"};
  std::size_t end = text.size();
  while (end > 0) {
    const char c = text[end - 1];
    if (c == ',' || c == '-' || c == ':' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
        c == '\v' || c == '\f') {
      --end;
      continue;
    }
    bool removed = false;
    for (const auto dash : kDashes) {
      if (text.substr(0, end).ends_with(dash)) {
        end -= dash.size();
        removed = true;
        break;
      }
    }
    if (removed) continue;
    // Other Unicode white space (no-break space and the like).
    const std::size_t begin = base::unicode::floor_char_boundary(text, end - 1);
    const auto d = base::unicode::decode_first(text.substr(begin, end - begin));
    if (d.valid && d.length == end - begin && base::unicode::is_white_space(d.c)) {
      end = begin;
      continue;
    }
    break;
  }
  return end;
}

std::size_t token_count(std::string_view text) { return tokenize(text).size(); }

}  // namespace

std::optional<std::pair<std::string, std::size_t>> strip(std::string_view text) {
  const auto tokens = tokenize(text);
  const std::size_t n = tokens.size();
  std::size_t end = n;
  const auto& phrases = phrase_tokens();
  for (std::size_t i = 0; i < phrases.size();) {
    const auto& phrase = phrases[i];
    const std::size_t k = phrase.size();
    const bool match = k > 0 && end >= k && std::equal(phrase.begin(), phrase.end(), tokens.begin() + static_cast<std::ptrdiff_t>(end - k),
                                                       [](const std::string& p, const Token& t) { return p == t.word; });
    if (match) {
      end -= k;
      i = 0;
    } else {
      ++i;
    }
  }
  if (end == n) return std::nullopt;
  std::string_view kept = text.substr(0, tokens[end].offset);
  kept = kept.substr(0, trailing_separators(kept));
  return std::pair{std::string(kept), n - end};
}

void strip_result(TimedResult& result) {
  auto stripped = strip(result.text);
  if (!stripped) return;
  result.text = std::move(stripped->first);
  std::size_t removed = stripped->second;
  if (!result.segments.empty()) {
    removed = 0;
    while (!result.segments.empty()) {
      auto& last = result.segments.back();
      auto segment = strip(last.text);
      if (!segment) break;
      if (!segment->first.empty()) {
        last.text = std::move(segment->first);
        removed = segment->second;
        break;
      }
      const std::int64_t start = last.start_ms;
      std::erase_if(result.words, [start](const TimedPiece& w) { return w.start_ms >= start; });
      result.segments.pop_back();
    }
  }
  while (removed > 0 && !result.words.empty()) {
    const std::size_t t = token_count(result.words.back().text);
    if (removed < t) break;
    result.words.pop_back();
    if (removed == t) break;
    removed -= t;
  }
}

}  // namespace tavrin::transcription::subtitle_credits
