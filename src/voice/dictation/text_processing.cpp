#include "dictation/text_processing.hpp"

#include <array>
#include <initializer_list>
#include <optional>

#include "base/unicode_text.hpp"
#include "labs/labs.hpp"

namespace tavrin::dictation {

namespace {

namespace uni = base::unicode;
using Text = std::u32string;

Text decode(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto d = uni::decode_first(text.substr(at));
    out.push_back(d.c);
    at += std::max<std::size_t>(1, d.length);
  }
  return out;
}

std::string encode(const Text& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) uni::append_utf8(out, c);
  return out;
}

// The lowercase or uppercase mapping of one character, or none when it is not one character.
std::optional<char32_t> map_one(char32_t c, bool upper) {
  std::string one;
  uni::append_utf8(one, c);
  const std::string mapped = upper ? uni::to_upper(one) : uni::to_lower(one);
  const auto d = uni::decode_first(mapped);
  if (d.length != mapped.size() || mapped.empty()) return std::nullopt;
  return d.c;
}

char32_t lower_one(char32_t c) {
  if (c < 0x80) return uni::ascii_lower(c);
  return map_one(c, false).value_or(c);
}

std::u32string upper_mapping(char32_t c) {
  std::string one;
  uni::append_utf8(one, c);
  return decode(uni::to_upper(one));
}

char32_t matching_form(char32_t c) {
  switch (c = lower_one(c)) {
    case U'á': return U'a';
    case U'é': return U'e';
    case U'í': return U'i';
    case U'ó': return U'o';
    case U'ú': case U'ü': return U'u';
    default: return c;
  }
}

bool alnum(char32_t c) { return uni::is_alphanumeric(c); }
bool space_not_lf(char32_t c) { return c != U'\n' && uni::is_white_space(c); }
bool is_one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool word_start(const Text& in, std::size_t i) { return i == 0 || !alnum(in[i - 1]); }

// Where a row of words ends when it matches at `i` (a word start), else none.
std::optional<std::size_t> match_words(const Text& in, std::size_t i, std::initializer_list<std::u32string_view> words) {
  std::size_t at = i;
  bool first = true;
  for (auto word : words) {
    if (!first) {
      const std::size_t gap = at;
      while (at < in.size() && uni::is_white_space(in[at])) ++at;
      if (at == gap) return std::nullopt;
    }
    first = false;
    for (char32_t w : word) {
      if (at >= in.size() || matching_form(in[at]) != w) return std::nullopt;
      ++at;
    }
  }
  if (at < in.size() && alnum(in[at])) return std::nullopt;
  return at;
}

// Trailing white space other than line feeds, then (when given) any of `also`, in any mix.
void trim_out(Text& out, std::u32string_view also = {}, std::size_t floor = 0) {
  while (out.size() > floor && (space_not_lf(out.back()) || is_one_of(out.back(), also))) out.pop_back();
}

bool ends_with_any(const Text& out, std::u32string_view set) { return !out.empty() && is_one_of(out.back(), set); }

// --- Spoken formatting --------------------------------------------------------------------------

enum class Action { insert, open, close };
struct FormattingCommand {
  std::initializer_list<std::u32string_view> words;
  Action action;
  std::u32string_view text;  // the inserted text, or the quotation mark
};

const std::array<FormattingCommand, 21> FORMATTING_COMMANDS{{
    {{U"new", U"paragraph"}, Action::insert, U"\n\n"},
    {{U"new", U"line"}, Action::insert, U"\n"},
    {{U"line", U"break"}, Action::insert, U"\n"},
    {{U"open", U"quote"}, Action::open, U"\""},
    {{U"close", U"quote"}, Action::close, U"\""},
    {{U"nuevo", U"parrafo"}, Action::insert, U"\n\n"},
    {{U"nueva", U"linea"}, Action::insert, U"\n"},
    {{U"salto", U"de", U"linea"}, Action::insert, U"\n"},
    {{U"abrir", U"comillas"}, Action::open, U"\""},
    {{U"abre", U"comillas"}, Action::open, U"\""},
    {{U"cerrar", U"comillas"}, Action::close, U"\""},
    {{U"cierra", U"comillas"}, Action::close, U"\""},
    {{U"uus", U"lõik"}, Action::insert, U"\n\n"},
    {{U"uus", U"rida"}, Action::insert, U"\n"},
    {{U"reavahetus"}, Action::insert, U"\n"},
    {{U"jutumärgid", U"lahti"}, Action::open, U"\u201E"},
    {{U"jutumärgid", U"algavad"}, Action::open, U"\u201E"},
    {{U"ava", U"jutumärgid"}, Action::open, U"\u201E"},
    {{U"jutumärgid", U"kinni"}, Action::close, U"\u201C"},
    {{U"jutumärgid", U"lõpevad"}, Action::close, U"\u201C"},
    {{U"sulge", U"jutumärgid"}, Action::close, U"\u201C"},
}};

std::size_t run_action(const Text& in, Text& out, std::size_t at, Action action, std::u32string_view text) {
  switch (action) {
    case Action::insert:
      trim_out(out, U",;");
      out.append(text);
      while (at < in.size() && (space_not_lf(in[at]) || is_one_of(in[at], U",.:;"))) ++at;
      return at;
    case Action::open:
      trim_out(out);
      if (!out.empty() && !ends_with_any(out, U"\"([\n\u201E")) out.push_back(U' ');
      out.append(text);
      while (at < in.size() && (space_not_lf(in[at]) || is_one_of(in[at], U",."))) ++at;
      return at;
    case Action::close:
      trim_out(out, U",");
      out.append(text);
      while (at < in.size() && space_not_lf(in[at])) ++at;
      if (at < in.size() && alnum(in[at])) out.push_back(U' ');
      return at;
  }
  return at;
}

// The "unquote" that closes a "quote" at `from`: at a word start, not followed by a letter or
// digit, with a letter or digit before it.
std::optional<std::size_t> find_unquote(const Text& in, std::size_t from) {
  bool content = false;
  for (std::size_t j = from; j < in.size(); ++j) {
    if (word_start(in, j) && match_words(in, j, {U"unquote"})) {
      if (content) return j;
    }
    if (alnum(in[j])) content = true;
  }
  return std::nullopt;
}

// --- Spoken symbols -----------------------------------------------------------------------------

enum class SymbolKind { prefix, joiner, punctuation, decimal_comma };
struct SpokenSymbol {
  std::initializer_list<std::u32string_view> words;
  char32_t symbol;
  SymbolKind kind;
};

const std::array<SpokenSymbol, 27> SPOKEN_SYMBOLS{{
    {{U"hashtag"}, U'#', SymbolKind::prefix},
    {{U"hash", U"sign"}, U'#', SymbolKind::prefix},
    {{U"at", U"sign"}, U'@', SymbolKind::prefix},
    {{U"underscore"}, U'_', SymbolKind::joiner},
    {{U"hyphen"}, U'-', SymbolKind::joiner},
    {{U"slash"}, U'/', SymbolKind::joiner},
    {{U"comma"}, U',', SymbolKind::punctuation},
    {{U"semicolon"}, U';', SymbolKind::punctuation},
    {{U"colon"}, U':', SymbolKind::punctuation},
    {{U"arroba"}, U'@', SymbolKind::prefix},
    {{U"guion", U"bajo"}, U'_', SymbolKind::joiner},
    {{U"guion"}, U'-', SymbolKind::joiner},
    {{U"punto", U"y", U"coma"}, U';', SymbolKind::punctuation},
    {{U"coma"}, U',', SymbolKind::decimal_comma},
    {{U"dos", U"puntos"}, U':', SymbolKind::punctuation},
    {{U"teemaviide"}, U'#', SymbolKind::prefix},
    {{U"trellimärk"}, U'#', SymbolKind::prefix},
    {{U"ät-märk"}, U'@', SymbolKind::prefix},
    {{U"ätt"}, U'@', SymbolKind::prefix},
    {{U"ät"}, U'@', SymbolKind::prefix},
    {{U"kommertsmärk"}, U'@', SymbolKind::prefix},
    {{U"alakriips"}, U'_', SymbolKind::joiner},
    {{U"sidekriips"}, U'-', SymbolKind::joiner},
    {{U"kaldkriips"}, U'/', SymbolKind::joiner},
    {{U"semikoolon"}, U';', SymbolKind::punctuation},
    {{U"koolon"}, U':', SymbolKind::punctuation},
    {{U"koma"}, U',', SymbolKind::decimal_comma},
}};

constexpr std::array<std::u32string_view, 32> ENGLISH_NUMBER_WORDS{
    U"zero",     U"one",     U"two",      U"three",     U"four",     U"five",     U"six",     U"seven",
    U"eight",    U"nine",    U"ten",      U"eleven",    U"twelve",   U"thirteen", U"fourteen", U"fifteen",
    U"sixteen",  U"seventeen", U"eighteen", U"nineteen", U"twenty",  U"thirty",   U"forty",   U"fifty",
    U"sixty",    U"seventy", U"eighty",   U"ninety",    U"hundred",  U"thousand", U"million", U"billion"};
constexpr std::array<std::u32string_view, 37> SPANISH_NUMBER_WORDS{
    U"cero",      U"uno",        U"una",       U"dos",        U"tres",      U"cuatro",    U"cinco",   U"seis",
    U"siete",     U"ocho",       U"nueve",     U"diez",       U"once",      U"doce",      U"trece",   U"catorce",
    U"quince",    U"dieciseis",  U"diecisiete", U"dieciocho", U"diecinueve", U"veinte",   U"veintiuno",
    U"veintidos", U"veintitres", U"treinta",   U"cuarenta",   U"cincuenta", U"sesenta",   U"setenta", U"ochenta",
    U"noventa",   U"cien",       U"ciento",    U"mil",        U"millon",    U"millones"};
constexpr std::array<std::u32string_view, 19> ESTONIAN_NUMBER_PARTS{
    U"miljardit", U"miljonit", U"kümmend", U"kaheksa", U"miljard", U"miljon", U"seitse", U"üheksa", U"kümme", U"teist",
    U"tuhat",     U"kolm",     U"kaks",    U"neli",    U"null",    U"kuus",   U"viis",   U"sada",   U"üks"};

bool is_number_word32(const Text& word) {
  if (word.empty()) return false;
  Text folded;
  for (char32_t c : word) folded.push_back(matching_form(c));
  for (auto w : ENGLISH_NUMBER_WORDS) if (folded == w) return true;
  for (auto w : SPANISH_NUMBER_WORDS) if (folded == w) return true;
  Text lower;
  for (char32_t c : word) lower.push_back(lower_one(c));
  // Whether the word splits wholly into Estonian parts ("kolmsada", "üksteist").
  std::vector<bool> reachable(lower.size() + 1, false);
  reachable[0] = true;
  for (std::size_t at = 0; at < lower.size(); ++at) {
    if (!reachable[at]) continue;
    for (auto part : ESTONIAN_NUMBER_PARTS)
      if (std::u32string_view(lower).substr(at).starts_with(part)) reachable[at + part.size()] = true;
  }
  return reachable[lower.size()];
}

Text previous_word(const Text& out) {
  std::size_t end = out.size();
  while (end > 0 && uni::is_white_space(out[end - 1])) --end;
  if (end > 0 && !alnum(out[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && alnum(out[start - 1])) --start;
  return out.substr(start, end - start);
}

Text next_word(const Text& in, std::size_t at) {
  while (at < in.size() && uni::is_white_space(in[at])) ++at;
  std::size_t end = at;
  while (end < in.size() && alnum(in[end])) ++end;
  return in.substr(at, end - at);
}

// --- Filler words -------------------------------------------------------------------------------

constexpr std::array<std::u32string_view, 13> FILLER_WORDS{U"um", U"umm", U"uh", U"uhh", U"erm", U"er", U"ah",
                                                           U"ee", U"eee", U"õõ", U"õõõ", U"ööö", U"mmm"};

bool filler_may_start(const Text& in, std::size_t k) {
  return k == 0 || !(alnum(in[k - 1]) || is_one_of(in[k - 1], U"'-./:@\\_\u2019"));
}

std::optional<std::size_t> match_filler(const Text& in, std::size_t k) {
  for (auto filler : FILLER_WORDS) {
    if (k + filler.size() > in.size()) continue;
    if (!(in[k] == filler[0] || map_one(in[k], false) == filler[0])) continue;
    if (std::u32string_view(in).substr(k + 1, filler.size() - 1) != filler.substr(1)) continue;
    const std::size_t end = k + filler.size();
    if (end < in.size() && (alnum(in[end]) || is_one_of(in[end], U"'-\u2019"))) continue;
    return end;
  }
  return std::nullopt;
}

bool ends_sentence(const Text& out) { return out.empty() || ends_with_any(out, U"\n!.?"); }

}  // namespace

namespace spoken_formatting {

std::string apply(std::string_view text) {
  const Text in = decode(text);
  Text out;
  out.reserve(in.size());
  // Where the open quote's "unquote" starts; npos while no quote is open (i never reaches it).
  std::size_t unquote = Text::npos;
  std::size_t i = 0;
  while (i < in.size()) {
    if (i == unquote) {
      i = run_action(in, out, i + 7, Action::close, U"\"");
      unquote = Text::npos;
      continue;
    }
    if (word_start(in, i)) {
      bool matched = false;
      for (const auto& row : FORMATTING_COMMANDS) {
        if (auto end = match_words(in, i, row.words)) {
          i = run_action(in, out, *end, row.action, row.text);
          matched = true;
          break;
        }
      }
      if (matched) continue;
      if (unquote == Text::npos) {
        if (auto end = match_words(in, i, {U"quote"}); end && *end < in.size()) {
          if (auto close = find_unquote(in, *end)) {
            i = run_action(in, out, *end, Action::open, U"\"");
            unquote = *close;
            continue;
          }
        }
      }
    }
    out.push_back(in[i++]);
  }
  return encode(out);
}

}  // namespace spoken_formatting

namespace spoken_symbols {

bool is_number_word(std::string_view word) { return is_number_word32(decode(word)); }

std::string apply(std::string_view text) {
  const Text in = decode(text);
  Text out;
  out.reserve(in.size());
  std::size_t floor = 0;
  std::size_t i = 0;
  while (i < in.size()) {
    const SpokenSymbol* symbol = nullptr;
    std::size_t end = 0;
    if (word_start(in, i)) {
      for (const auto& row : SPOKEN_SYMBOLS) {
        if (auto e = match_words(in, i, row.words)) {
          symbol = &row;
          end = *e;
          break;
        }
      }
    }
    if (symbol == nullptr) {
      out.push_back(in[i++]);
      continue;
    }
    if (symbol->kind == SymbolKind::decimal_comma && is_number_word32(previous_word(out)) &&
        is_number_word32(next_word(in, end))) {
      out.append(in, i, end - i);  // "kolm koma viis" is a number said in words: left as said
      i = end;
      continue;
    }
    std::size_t j = end;
    while (j < in.size() && (space_not_lf(in[j]) || in[j] == U'.' || in[j] == U',')) ++j;
    i = j;
    if (symbol->kind == SymbolKind::prefix) {
      out.push_back(symbol->symbol);
      floor = out.size();
      continue;
    }
    if (symbol->kind == SymbolKind::decimal_comma) {
      Text trimmed = out;
      while (!trimmed.empty() && uni::is_white_space(trimmed.back())) trimmed.pop_back();
      if (!trimmed.empty() && is_digit(trimmed.back()) && j < in.size() && is_digit(in[j])) {
        trim_out(out, U",", floor);
        out.push_back(U',');
        floor = out.size();
        continue;
      }
    }
    trim_out(out, U",", floor);
    out.push_back(symbol->symbol);
    floor = out.size();
    if (symbol->kind == SymbolKind::joiner) continue;
    if (j < in.size() && !is_one_of(in[j], U"!\"),.:;?]\n")) out.push_back(U' ');
  }
  return encode(out);
}

}  // namespace spoken_symbols

namespace filler_words {

std::string remove(std::string_view text) {
  const Text in = decode(text);
  Text out;
  out.reserve(in.size());
  bool pending = false;
  bool capital = false;
  std::size_t i = 0;
  while (i < in.size()) {
    if (filler_may_start(in, i)) {
      if (auto end = match_filler(in, i)) {
        trim_out(out);
        if (!pending) capital = uni::is_uppercase(in[i]) && ends_sentence(out);
        std::size_t j = *end;
        while (j < in.size() && space_not_lf(in[j])) ++j;
        if (j == in.size()) {
          pending = true;
          break;
        }
        if (in[j] == U',' || in[j] == U'\u2026') {
          ++j;
        } else if (std::u32string_view(in).substr(j, 3) == U"...") {
          j += 3;
        }
        while (j < in.size() && space_not_lf(in[j])) ++j;
        pending = true;
        i = j;
        continue;
      }
    }
    const char32_t c = in[i];
    if (!pending) {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (space_not_lf(c)) continue;
    if (c == U'\n') {
      out.push_back(c);
      capital = pending = false;
      continue;
    }
    if (is_one_of(c, U"!,.?") && ends_sentence(out)) continue;
    const bool quote_closes = c == U'"' && !(i < in.size() && alnum(in[i]));
    if (is_one_of(c, U"!),.:;?]}\u2019\u201D\u2026") || quote_closes) {
      trim_out(out, U",");
      out.push_back(c);
      capital = pending = false;
      continue;
    }
    const bool opening_quote =
        !out.empty() && out.back() == U'"' && (out.size() == 1 || uni::is_white_space(out[out.size() - 2]));
    if (!out.empty() && !ends_with_any(out, U"\n([{\u2018\u201C") && !opening_quote) out.push_back(U' ');
    if (capital) {
      out.append(upper_mapping(c));
    } else {
      out.push_back(c);
    }
    capital = pending = false;
  }
  if (pending) trim_out(out, U",");
  return encode(out);
}

}  // namespace filler_words

std::string post_process(const std::vector<text_replacements::CompiledReplacement>& replacements,
                         std::string_view transcript) {
  std::string text(transcript);
  if (labs::spoken_formatting_enabled()) text = spoken_formatting::apply(text);
  if (labs::spoken_symbols_enabled()) text = spoken_symbols::apply(text);
  if (labs::filler_words_enabled()) text = filler_words::remove(text);
  return text_replacements::apply(replacements, text);
}

}  // namespace tavrin::dictation
