#pragma once
// Text, the one place for it: UTF-8 (validation, decoding, lossy conversion), the Unicode text
// operations the settings and the dictation vocabulary take from the language they were written
// for (white space by the Unicode White_Space property, full case mapping, counting characters as
// Unicode scalar values), ASCII case and trimming for the words and formats a program compares,
// and Rust's debug quoting for the texts that error messages quote. Text is UTF-8; a byte that is
// not part of valid UTF-8 counts as one character and is kept as it is, unless a function says
// otherwise.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace base::unicode {

// ---- UTF-8 ---------------------------------------------------------------------------------

// The first character of `text` and its length in bytes; none for empty text. A byte that
// starts no valid sequence is returned as itself with length 1.
struct Decoded {
  char32_t c = 0;
  std::size_t length = 0;
  bool valid = false;
};
Decoded decode_first(std::string_view text);

// Whether every byte of `text` is part of a valid UTF-8 sequence.
bool is_valid_utf8(std::string_view text);

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD: what JSON writes
// and what the record layer's messages show.
std::string utf8_lossy(std::string_view text);
// `text` with one U+FFFD for each maximal subpart of an invalid sequence (a cut "\xE2\x82"
// gives one), as Rust's String::from_utf8_lossy does: what clap shows of an argument.
std::string utf8_lossy_subparts(std::string_view text);

void append_utf8(std::string& out, char32_t c);

// The characters of `text` in order, as decode_first reads them, each with its byte offset:
//   for (const Char& ch : chars(text)) ...
struct Char {
  char32_t c = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
  bool valid = false;
};
class Chars {
 public:
  class iterator {
   public:
    using value_type = Char;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(std::string_view text, std::size_t offset) : text_(text), offset_(offset) { read(); }
    const Char& operator*() const { return current_; }
    const Char* operator->() const { return &current_; }
    iterator& operator++() {
      offset_ += current_.length;
      read();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.offset_ == b.offset_; }

   private:
    void read() {
      const Decoded d = decode_first(text_.substr(offset_));
      current_ = {d.c, offset_, d.length, d.valid};
    }
    std::string_view text_;
    std::size_t offset_ = 0;
    Char current_;
  };
  explicit Chars(std::string_view text) : text_(text) {}
  iterator begin() const { return {text_, 0}; }
  iterator end() const { return {text_, text_.size()}; }

 private:
  std::string_view text_;
};
inline Chars chars(std::string_view text) { return Chars(text); }

// Whether byte `at` of `text` starts a character or is the end: any byte but a continuation
// byte (10xxxxxx), even one that follows no lead byte. Past the end is none.
constexpr bool is_char_boundary(std::string_view text, std::size_t at) {
  return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0U) != 0x80U);
}
// The last boundary at or before `at`, the end for an `at` past it. It steps back over at most
// three continuation bytes, as far as a character of valid UTF-8 reaches; in a longer run of
// them it stops three bytes back.
constexpr std::size_t floor_char_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  const std::size_t lowest = at >= 3 ? at - 3 : 0;
  while (at > lowest && !is_char_boundary(text, at)) --at;
  return at;
}
// The first boundary at or after `at`, the end for an `at` past it: it steps on over at most
// three continuation bytes, as floor_char_boundary steps back.
constexpr std::size_t ceil_char_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  const std::size_t highest = std::min(at + 3, text.size());
  while (at < highest && !is_char_boundary(text, at)) ++at;
  return at;
}

// ---- Unicode properties --------------------------------------------------------------------

bool is_white_space(char32_t c);
// Letters (Alphabetic), their case, and letters or numbers, by the C.UTF-8 character classes.
bool is_alphabetic(char32_t c);
bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);
bool is_alphanumeric(char32_t c);

// ---- Trimming ------------------------------------------------------------------------------

// `text` without leading and trailing (Unicode) white space.
std::string_view trim(std::string_view text);
// The pieces between runs of white space; none for blank text.
std::vector<std::string_view> split_white_space(std::string_view text);
// The lines of `text`, each without its line feed: a last line that no line feed ends is one,
// and nothing after a final line feed is (as reading lines from a stream gives them).
std::vector<std::string_view> split_lines(std::string_view text);

// The ASCII white space of C's isspace: space, \t, \n, \v, \f, \r.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";
// `text` without the leading and trailing bytes that are in `spaces`: for the formats and names
// that say which white space they mean (" \t" between an HTTP header's colon and its value).
std::string_view trim_ascii(std::string_view text, std::string_view spaces = kAsciiWhiteSpace);
// The same at the start only, or at the end only.
std::string_view trim_ascii_start(std::string_view text, std::string_view spaces = kAsciiWhiteSpace);
std::string_view trim_ascii_end(std::string_view text, std::string_view spaces = kAsciiWhiteSpace);

// ---- Case ----------------------------------------------------------------------------------

// Full upper- and lower-case mapping ("ß" becomes "SS"; a final "Σ" becomes "ς").
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// Only A to Z (or a to z) changed, every other byte kept: for words a program compares (header
// names, URL schemes, level names), which must not change with the user's language.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }
// Whether `a` and `b` are equal once A to Z are lowered.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// ---- Counting ------------------------------------------------------------------------------

// The number of characters (scalar values) in `text`.
std::size_t char_count(std::string_view text);
// The first `count` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t count);

// ---- Debug quoting -------------------------------------------------------------------------
// Rust's debug form (`{:?}`), in which the messages the Parts quote show a text or a character:
// \0 \t \r \n and backslashes escaped, the quote escaped, control characters (C0, DEL, C1) and
// combining marks as \u{…}. Bytes that are not UTF-8 are kept as they are; pass utf8_lossy's
// text for what Rust would show.

// "a\"b\n" for a"b and a line feed.
std::string debug_quoted(std::string_view text);
// '\'' for a quote, '\u{301}' for a combining acute accent.
std::string debug_quoted(char32_t c);
// Only the control characters escaped as the debug form escapes them, and the bidirectional
// controls as \u{202e}, quotes and backslashes kept: for log lines and terminal text, where a
// value from outside must never start a line of its own or reorder the line it is on.
std::string escape_controls(std::string_view text);
// The characters escape_controls escapes: C0, DEL, C1 and the bidirectional controls.
bool is_control_or_bidi(char32_t c);
// The same with the line feeds kept: for a text of lines (a report, a subtitle file) whose line
// breaks are its own, and whose other control characters must not reach a terminal.
std::string escape_controls_keeping_lines(std::string_view text);

}  // namespace base::unicode
