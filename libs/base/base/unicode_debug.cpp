// Rust's debug form of texts and characters, for the messages that quote what they were given.

#include <cstdio>

#include "base/unicode_text.hpp"

namespace base::unicode {
namespace {

// C0, DEL and C1.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// The marks, embeddings, overrides and isolates that reorder the text around them: printed as
// they are, they make a terminal show a line other than the one written.
bool is_bidi_control(char32_t c) {
  return c == 0x61C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// What Rust writes as \u{…}: control characters, which it does not print, and combining
// marks, which would otherwise join the quote or the escape before them.
bool escaped_as_code(char32_t c) {
  const bool combining = (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
                         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
                         (c >= 0xFE20 && c <= 0xFE2F);
  return is_control(c) || combining;
}

void append_code(std::string& out, char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

// The escape of a control character that has a short one.
const char* short_escape(char32_t c) {
  switch (c) {
    case U'\0': return "\\0";
    case U'\t': return "\\t";
    case U'\r': return "\\r";
    case U'\n': return "\\n";
    default: return nullptr;
  }
}

// One character of a debug form quoted with `quote`; `\\` and `quote` escaped.
void append_debug(std::string& out, char32_t c, char32_t quote) {
  if (const char* escape = short_escape(c)) {
    out += escape;
  } else if (c == U'\\' || c == quote) {
    out += '\\';
    out += static_cast<char>(c);
  } else if (escaped_as_code(c)) {
    append_code(out, c);
  } else {
    append_utf8(out, c);
  }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const Char& ch : chars(text)) {
    if (ch.valid) {
      append_debug(out, ch.c, U'"');
    } else {
      out += text[ch.offset];
    }
  }
  out += '"';
  return out;
}

std::string debug_quoted(char32_t c) {
  std::string out = "'";
  append_debug(out, c, U'\'');
  out += '\'';
  return out;
}

namespace {

std::string escaped_controls(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (const Char& ch : chars(text)) {
    const bool kept = keep_line_feeds && ch.c == U'\n';
    if (!ch.valid || kept || !(is_control(ch.c) || is_bidi_control(ch.c))) {
      out.append(text.substr(ch.offset, ch.length));
    } else if (const char* escape = short_escape(ch.c)) {
      out += escape;
    } else {
      append_code(out, ch.c);
    }
  }
  return out;
}

}  // namespace

bool is_control_or_bidi(char32_t c) { return is_control(c) || is_bidi_control(c); }

std::string escape_controls(std::string_view text) { return escaped_controls(text, false); }

std::string escape_controls_keeping_lines(std::string_view text) { return escaped_controls(text, true); }

}  // namespace base::unicode
