#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "desktop/i18n.hpp"

// A message kept after it was shown (a meeting's notes error, the window's last error) holds the
// words of the language it was made in, and its values filled in. Shown later, perhaps in another
// language, it is read back into its English text and values, and translated again: the English
// text is the message's key, as it is everywhere else in the tables.

namespace tavrin::desktop::i18n {

namespace {

// One text of the tables in one language, cut at its placeholders: literal, name, literal, …,
// literal (one more literal than names).
struct Pattern {
  std::string_view english;
  std::vector<std::string_view> literals;
  std::vector<std::string_view> names;
  std::size_t letters = 0;  // how many letters the literals hold: the more, the surer a match
};

std::optional<Pattern> pattern_of(std::string_view english, std::string_view text) {
  Pattern p{english, {}, {}, 0};
  std::size_t from = 0;
  for (;;) {
    const std::size_t open = text.find('{', from);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) {
      p.literals.push_back(text.substr(from));
      break;
    }
    const auto name = text.substr(open + 1, close - open - 1);
    if (name.find_first_of("{ ") != std::string_view::npos) return std::nullopt;
    p.literals.push_back(text.substr(from, open - from));
    p.names.push_back(name);
    from = close + 1;
  }
  if (p.names.empty()) return std::nullopt;
  // Two values side by side cannot be told apart.
  for (std::size_t i = 1; i + 1 < p.literals.size(); ++i)
    if (p.literals[i].empty()) return std::nullopt;
  for (const auto& literal : p.literals)
    for (const char c : literal) p.letters += (static_cast<unsigned char>(c) >= 0x80 || std::isalpha(static_cast<unsigned char>(c))) ? 1 : 0;
  // A pattern of a few letters ("{}: {}", "{} s") would read any message as itself.
  if (p.letters < 4) return std::nullopt;
  return p;
}

struct Index {
  std::unordered_map<std::string_view, std::string_view> english_of;  // any language's text → English
  std::vector<Pattern> patterns;                                       // most letters first
};

const Index& index() {
  static const Index built = [] {
    Index out;
    const auto add = [&](std::string_view english, std::string_view text) {
      out.english_of.emplace(text, english);
      if (auto p = pattern_of(english, text)) out.patterns.push_back(std::move(*p));
    };
    for (const auto& row : shared_rows()) {
      add(row.english, row.english);
      add(row.english, row.estonian);
      add(row.english, row.russian);
    }
    for (const auto& pair : estonian_pairs()) {
      add(pair.english, pair.english);
      add(pair.english, pair.translation);
    }
    for (const auto& pair : russian_pairs()) {
      add(pair.english, pair.english);
      add(pair.english, pair.translation);
    }
    std::ranges::stable_sort(out.patterns, [](const Pattern& a, const Pattern& b) { return a.letters > b.letters; });
    return out;
  }();
  return built;
}

// The values of `text` read by `p`, or none when `text` is not one of its messages. Each value is
// the shortest that lets the next literal follow, the last one the rest.
std::optional<std::vector<std::string_view>> read(const Pattern& p, std::string_view text) {
  const auto& lit = p.literals;
  if (!text.starts_with(lit.front()) || !text.ends_with(lit.back())) return std::nullopt;
  if (text.size() < lit.front().size() + lit.back().size()) return std::nullopt;
  std::vector<std::string_view> values;
  std::size_t at = lit.front().size();
  const std::size_t end = text.size() - lit.back().size();
  for (std::size_t i = 1; i < lit.size(); ++i) {
    std::size_t next = end;
    if (i + 1 < lit.size()) {
      next = text.find(lit[i], at);
      if (next == std::string_view::npos || next + lit[i].size() > end) return std::nullopt;
    }
    if (next <= at) return std::nullopt;
    values.push_back(text.substr(at, next - at));
    at = next + lit[i].size();
  }
  return values;
}

std::string line_again(std::string_view line, int depth);

// A value filled into a message may be a message of its own (the reason of "Couldn't reach
// {host}: {reason}"); a value that is none (a host, a number) stays as it is.
std::string value_again(std::string_view value, int depth) { return depth > 3 ? std::string(value) : line_again(value, depth + 1); }

std::string line_again(std::string_view line, int depth) {
  const Index& ix = index();
  if (const auto found = ix.english_of.find(line); found != ix.english_of.end()) return std::string(translate(found->second));
  for (const Pattern& p : ix.patterns) {
    const auto values = read(p, line);
    if (!values) continue;
    std::vector<std::string> filled;
    filled.reserve(values->size());
    for (const auto value : *values) filled.push_back(value_again(value, depth));
    // A named value goes wherever the translation names it; the "{}" places take the unnamed
    // values in order.
    std::string out(translate(p.english));
    std::size_t unnamed_at = 0;
    for (std::size_t i = 0; i < p.names.size(); ++i) {
      const std::string place = "{" + std::string(p.names[i]) + "}";
      if (p.names[i].empty()) {
        const std::size_t where = out.find(place, unnamed_at);
        if (where == std::string::npos) continue;
        out.replace(where, place.size(), filled[i]);
        unnamed_at = where + filled[i].size();
        continue;
      }
      for (std::size_t where = out.find(place); where != std::string::npos; where = out.find(place, where + filled[i].size()))
        out.replace(where, place.size(), filled[i]);
    }
    return out;
  }
  // A failure written as its causes joined by ": " ("Transcription failed: the connection
  // failed"): each cause by itself.
  if (const std::size_t colon = line.find(": "); colon != std::string_view::npos && depth <= 3) {
    return line_again(line.substr(0, colon), depth + 1) + ": " + line_again(line.substr(colon + 2), depth + 1);
  }
  return std::string(line);
}

}  // namespace

std::string translate_stored(std::string_view text) {
  // The window draws the same few messages every frame: their readings are kept by language, up
  // to a bound past which that language's are forgotten and read again.
  static std::mutex mutex;
  static std::array<std::map<std::string, std::string, std::less<>>, 3> known;
  const auto language = static_cast<std::size_t>(UI_LANGUAGE.load(std::memory_order_relaxed));
  {
    std::lock_guard lock(mutex);
    if (const auto found = known[language].find(text); found != known[language].end()) return found->second;
  }
  std::string out;
  for (std::size_t from = 0;;) {
    const std::size_t end = text.find('\n', from);
    const std::string_view line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    if (!line.empty()) out += line_again(line, 0);
    if (end == std::string_view::npos) break;
    out += '\n';
    from = end + 1;
  }
  std::lock_guard lock(mutex);
  if (known[language].size() >= 512) known[language].clear();
  known[language].emplace(std::string(text), out);
  return out;
}

}  // namespace tavrin::desktop::i18n
