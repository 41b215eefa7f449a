#pragma once
// What the command line prints reaches a terminal or a text file only through here. Much of it
// was not written by Tavrin (meeting titles, speaker names, notes an agent wrote, transcript
// lines, what the running app answers), and a control character in it would drive the terminal:
// set its title, clear it, overwrite a line or reorder one. So every text printed, the command
// line's own words and all, takes one rule for control characters on its way out.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tavrin::control::cli {

enum class TextForm : std::uint8_t {
  // Text for people: line feeds kept; every other C0 character, DEL, C1 and the bidirectional
  // controls written as \u{…} (\t, \r and \0 as themselves escaped).
  lines,
  // JSON text: its writer escapes C0 already; DEL, C1 and the bidirectional controls become JSON
  // escapes (\u007f) too, which a JSON reader reads back as the same text.
  json,
};

// `text` as it may be printed.
std::string printable_text(std::string_view text, TextForm form);

// Writes `text` in its printable form to `stream` and flushes it; false when that failed.
bool print_text(std::FILE* stream, std::string_view text, TextForm form = TextForm::lines);

// "tavrin: " and the message, then a line feed, on standard error; returns 1.
int print_failure(std::string_view message);

}  // namespace tavrin::control::cli
