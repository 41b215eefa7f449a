#include "control/cli/terminal_text.hpp"

#include "base/unicode_text.hpp"

namespace tavrin::control::cli {

namespace {

std::string json_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const base::unicode::Char& ch : base::unicode::chars(text)) {
    // A JSON text has line feeds between its tokens and none inside its strings.
    if (!ch.valid || ch.c == U'\n' || !base::unicode::is_control_or_bidi(ch.c)) {
      out.append(text.substr(ch.offset, ch.length));
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(ch.c));
    out += escape;
  }
  return out;
}

}  // namespace

Printout json_printout(const base::json::Value& value) {
  Printout out(base::json::to_text(value, base::json::Style::pretty) + "\n");
  out.form = TextForm::json;
  return out;
}

std::string one_line(std::string_view text) { return base::unicode::escape_controls(text); }

std::string printable_text(std::string_view text, TextForm form) {
  return form == TextForm::json ? json_escaped(text) : base::unicode::escape_controls_keeping_lines(text);
}

bool print_text(std::FILE* stream, std::string_view text, TextForm form) {
  const std::string shown = printable_text(text, form);
  const bool written = std::fwrite(shown.data(), 1, shown.size(), stream) == shown.size();
  return std::fflush(stream) == 0 && written;
}

bool print_answer(std::FILE* stream, const Printout& answer) { return print_text(stream, answer.text, answer.form); }

int print_failure(std::string_view message) {
  (void)print_text(stderr, "tavrin: " + std::string(message) + "\n");
  return 1;
}

}  // namespace tavrin::control::cli
