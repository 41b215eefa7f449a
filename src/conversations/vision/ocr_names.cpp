#include "vision/ocr.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/unicode_text.hpp"

namespace tavrin::vision::ocr {
namespace {

namespace uni = base::unicode;

// Accepted inside a trailing bracket group.
constexpr std::array<std::string_view, 23> kRoleWords{
    "me",        "я",         "you",        "sina",    "mina",       "вы",           "host",     "guest",
    "muted",     "admin",     "cohost",     "co-host", "esitleb",    "väline",       "unmuted",  "external",
    "organizer", "külaline",  "korraldaja", "presenting", "гость",   "presentation", "организатор"};

// Labels that are never a person, besides the role words.
constexpr std::array<std::string_view, 13> kLabels{
    "live",          "zoom",           "webex",           "slack",           "talking",
    "recording",     "google meet",    "microsoft teams", "closed caption",  "live transcript",
    "powered by zoom", "live on youtube", "live on facebook"};

// Whole words of titles, rooms and addresses rather than of a person's name.
constexpr std::array<std::string_view, 38> kStopWords{
    "meeting", "council",   "board",  "committee", "commission", "session", "agenda",        "annual",
    "city",    "county",    "district", "department", "teleconference", "recessed", "webcast", "avtech",
    "unified", "union",     "school", "budget",    "report",     "presentation", "item",     "resolution",
    "ordinance", "hearing", "public", "works",     "tv",         "pegtv",   "org",           "com",
    "gov",     "net",       "edu",    "www",       "http",       "https"};

constexpr std::array<std::string_view, 6> kWebSigns{"www.", ".org", ".com", ".gov", ".ee", "http"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

bool is_alphanumeric(const uni::Char& ch) { return ch.valid && uni::is_alphanumeric(ch.c); }
bool is_letter(const uni::Char& ch) {
  return ch.valid && ((ch.c < 0x80 && ((ch.c | 0x20U) >= 'a' && (ch.c | 0x20U) <= 'z')) || uni::is_alphabetic(ch.c));
}

// `text` without the characters at either end for which `drop` holds.
template <typename Drop>
std::string_view trim_where(std::string_view text, Drop drop) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (const uni::Char& ch : uni::chars(text)) {
    if (drop(ch)) continue;
    begin = std::min(begin, ch.offset);
    end = ch.offset + ch.length;
  }
  return begin >= end ? std::string_view() : text.substr(begin, end - begin);
}

std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = uni::trim(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::string join_words(std::string_view text) {
  std::string out;
  for (std::string_view word : uni::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  for (const uni::Char& ch : uni::chars(text)) out.push_back(ch.valid ? ch.c : 0xDC00U + static_cast<unsigned char>(text[ch.offset]));
  return out;
}

}  // namespace

std::optional<std::string> strip_role_suffix(std::string_view text, char open, char close) {
  if (text.empty() || text.back() != close) return std::nullopt;
  const std::size_t at = text.substr(0, text.size() - 1).rfind(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view inside = text.substr(at + 1, text.size() - at - 2);
  std::size_t pieces = 0;
  std::string piece;
  bool all_roles = true;
  const auto finish = [&] {
    if (piece.empty()) return;
    ++pieces;
    all_roles = all_roles && listed(kRoleWords, uni::to_lower(piece));
    piece.clear();
  };
  for (const uni::Char& ch : uni::chars(inside)) {
    const bool separator = ch.valid && (uni::is_white_space(ch.c) || ch.c == U',' || ch.c == U'/' || ch.c == U'|' ||
                                        ch.c == U'\u00B7');
    if (separator) {
      finish();
    } else {
      piece += inside.substr(ch.offset, ch.length);
    }
  }
  finish();
  if (pieces == 0 || !all_roles) return std::nullopt;
  return std::string(text.substr(0, at));
}

std::optional<std::string> clean_tile_name(std::string_view text) {
  std::string_view rest = trim_where(text, [](const uni::Char& ch) {
    return !is_alphanumeric(ch) && !(ch.valid && (ch.c == U'(' || ch.c == U')' || ch.c == U'[' || ch.c == U']'));
  });
  std::string kept(rest);
  for (;;) {
    kept = std::string(trim_end(kept));
    std::optional<std::string> shorter = strip_role_suffix(kept, '(', ')');
    if (!shorter || shorter->size() >= kept.size()) shorter = strip_role_suffix(kept, '[', ']');
    if (!shorter || shorter->size() >= kept.size()) break;
    kept = std::move(*shorter);
  }
  rest = trim_where(kept, [](const uni::Char& ch) {
    return !is_alphanumeric(ch) && !(ch.valid && (ch.c == U')' || ch.c == U']'));
  });
  std::string name = join_words(rest);
  std::size_t alphanumeric = 0;
  for (const uni::Char& ch : uni::chars(name)) alphanumeric += is_alphanumeric(ch) ? 1 : 0;
  if (alphanumeric < 2) return std::nullopt;
  const std::string lower = uni::to_lower(name);
  if (listed(kRoleWords, lower) || listed(kLabels, lower) || lower.starts_with("powered by ") ||
      lower.starts_with("live on ")) {
    return std::nullopt;
  }
  return name;
}

std::optional<std::string> person_name(std::string_view text) {
  std::optional<std::string> cleaned = clean_tile_name(text);
  if (!cleaned) return std::nullopt;
  if (std::ranges::any_of(*cleaned, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const std::string lower = uni::to_lower(*cleaned);
  for (std::string_view sign : kWebSigns) {
    if (lower.find(sign) != std::string::npos) return std::nullopt;
  }
  const std::vector<std::string_view> words = uni::split_white_space(*cleaned);
  if (words.empty() || words.size() > 4) return std::nullopt;
  if (words.size() == 1) {
    bool capital = false;
    for (const uni::Char& ch : uni::chars(words[0])) capital = capital || (ch.valid && uni::is_uppercase(ch.c));
    if (!capital) return std::nullopt;
  }
  std::size_t letters = 0;
  std::size_t characters = 0;
  for (const uni::Char& ch : uni::chars(*cleaned)) {
    ++characters;
    letters += is_letter(ch) ? 1 : 0;
  }
  if (letters < 3 || letters * 10 < characters * 6) return std::nullopt;
  for (std::string_view word : words) {
    const std::string_view core = trim_where(word, [](const uni::Char& ch) {
      return !is_letter(ch) && !(ch.valid && ch.c >= U'0' && ch.c <= U'9');
    });
    if (listed(kStopWords, uni::to_lower(core))) return std::nullopt;
  }
  return cleaned;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  const std::vector<char32_t> x = scalars(a);
  const std::vector<char32_t> y = scalars(b);
  std::vector<std::size_t> previous(y.size() + 1);
  std::vector<std::size_t> current(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[y.size()];
}

}  // namespace tavrin::vision::ocr
