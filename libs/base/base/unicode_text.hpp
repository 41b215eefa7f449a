#pragma once
// Unicode text operations that the settings and the dictation vocabulary take from the language
// they were written for: white space by the Unicode White_Space property, full case mapping,
// and counting characters as Unicode scalar values. Text is UTF-8; a byte that is not part of
// valid UTF-8 counts as one character and is kept as it is.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base::unicode {

bool is_white_space(char32_t c);
// Letters (Alphabetic), their case, and letters or numbers, by the C.UTF-8 character classes.
bool is_alphabetic(char32_t c);
bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);
bool is_alphanumeric(char32_t c);

// `text` without leading and trailing white space.
std::string_view trim(std::string_view text);
// The pieces between runs of white space; none for blank text.
std::vector<std::string_view> split_white_space(std::string_view text);

// Full upper- and lower-case mapping ("ß" becomes "SS"; a final "Σ" becomes "ς").
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);
// Only A to Z lowered, every other byte kept: for words a program compares.
std::string ascii_lower(std::string_view text);

// The number of characters (scalar values) in `text`.
std::size_t char_count(std::string_view text);
// The first `count` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t count);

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
void append_utf8(std::string& out, char32_t c);

}  // namespace base::unicode
