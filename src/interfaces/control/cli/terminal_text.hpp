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

#include "base/json.hpp"

namespace tavrin::control::cli {

enum class TextForm : std::uint8_t {
  // Text for people: line feeds kept; every other C0 character, DEL, C1 and the bidirectional
  // controls written as \u{…} (\t, \r and \0 as themselves escaped).
  lines,
  // JSON text: its writer escapes C0 already; DEL, C1 and the bidirectional controls become JSON
  // escapes (\u007f) too, which a JSON reader reads back as the same text.
  json,
};

// A command's answer with the form it is printed in. The form travels with the text, so a JSON
// answer is never printed by the rule for lines because another level's flag said so; JSON text
// comes only from `json_printout`, that is from the JSON writer.
struct Printout {
  std::string text;
  TextForm form = TextForm::lines;

  Printout() = default;
  // Text for people.
  Printout(std::string lines) : text(std::move(lines)) {}  // NOLINT(google-explicit-constructor)
  Printout(const char* lines) : text(lines) {}             // NOLINT(google-explicit-constructor)
};

// `value` written by the JSON writer, two-space indented, with one line feed after it.
Printout json_printout(const base::json::Value& value);

// An outside value that is one line of the output (a name, a title, an id, a state word), as it
// may sit inside printed text: every control character escaped, line feeds and carriage returns
// too, so that it can never start a line of its own. Only multi-line text (a transcript, notes)
// keeps its line feeds, and the rule for lines escapes the rest of it on the way out.
std::string one_line(std::string_view text);

// `text` as it may be printed.
std::string printable_text(std::string_view text, TextForm form);

// Writes `text` in its printable form to `stream` and flushes it; false when that failed.
bool print_text(std::FILE* stream, std::string_view text, TextForm form = TextForm::lines);
// Writes the answer in its own form to `stream` and flushes it; false when that failed.
bool print_answer(std::FILE* stream, const Printout& answer);

// "tavrin: " and the message, then a line feed, on standard error; returns 1.
int print_failure(std::string_view message);

}  // namespace tavrin::control::cli
