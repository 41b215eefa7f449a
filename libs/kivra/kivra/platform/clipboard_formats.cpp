#include "kivra/platform/clipboard_formats.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "base/file_url.hpp"
#include "base/unicode_text.hpp"

namespace kivra::platform {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bytes 0x80 to 0x9F of Windows code page 1252; the five it leaves undefined read as U+FFFD.
constexpr std::array<char16_t, 32> kCp1252High{
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

char32_t cp1252(unsigned byte) { return byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : byte; }

}  // namespace

std::optional<std::string> file_url_path(std::string_view url) {
  if (url.size() < 5 || !base::unicode::equals_ignoring_ascii_case(url.substr(0, 5), "file:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !base::unicode::equals_ignoring_ascii_case(host, "localhost")) return std::nullopt;
    rest.remove_prefix(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (!rest.starts_with('/')) return std::nullopt;
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = hex_digit(rest[i + 1]);
    const int lo = hex_digit(rest[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    path.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return path;
}

std::vector<std::string> uri_list_paths(std::string_view list) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    if (auto path = file_url_path(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::string path_file_url(std::string_view path) { return base::file::file_url(path); }

namespace {

struct RtfState {
  bool bold = false, italic = false, underline = false, strike = false;
  bool skip = false;  // a destination without text (font table, picture, "\*" groups)
  int unicode_skip = 1;  // fallback characters after each "\u"
  bool same_format(const RtfState& o) const {
    return bold == o.bold && italic == o.italic && underline == o.underline && strike == o.strike;
  }
};

// Writes text runs, opening and closing the format tags when the format changes and a
// paragraph element around each paragraph.
class HtmlWriter {
 public:
  void text(char32_t c, const RtfState& s) {
    if (!in_paragraph_) out_.append("<p>"), in_paragraph_ = true;
    if (!open_.same_format(s)) {
      close_format();
      open_format(s);
    }
    switch (c) {
      case '&': out_.append("&amp;"); break;
      case '<': out_.append("&lt;"); break;
      case '>': out_.append("&gt;"); break;
      case '"': out_.append("&quot;"); break;
      default: base::unicode::append_utf8(out_, c);
    }
  }
  void line_break() {
    if (!in_paragraph_) out_.append("<p>"), in_paragraph_ = true;
    close_format();
    out_.append("<br>");
  }
  void paragraph() {
    if (!in_paragraph_) out_.append("<p>");
    close_format();
    out_.append("</p>");
    in_paragraph_ = false;
  }
  std::string finish() {
    if (in_paragraph_) paragraph();
    return std::move(out_);
  }

 private:
  void open_format(const RtfState& s) {
    if (s.bold) out_.append("<b>");
    if (s.italic) out_.append("<i>");
    if (s.underline) out_.append("<u>");
    if (s.strike) out_.append("<s>");
    open_ = s;
  }
  void close_format() {
    if (open_.strike) out_.append("</s>");
    if (open_.underline) out_.append("</u>");
    if (open_.italic) out_.append("</i>");
    if (open_.bold) out_.append("</b>");
    open_ = RtfState{};
  }
  std::string out_;
  RtfState open_;
  bool in_paragraph_ = false;
};

}  // namespace

std::string rtf_to_html(std::string_view rtf) {
  HtmlWriter html;
  std::vector<RtfState> stack;
  RtfState s;
  int fallback = 0;  // fallback characters still to skip after a "\u"
  char32_t high_surrogate = 0;
  const auto put = [&](char32_t c) {
    if (s.skip) return;
    if (c >= 0xD800 && c <= 0xDBFF) {
      high_surrogate = c;
      return;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) {
      c = high_surrogate ? 0x10000 + ((high_surrogate - 0xD800) << 10) + (c - 0xDC00) : 0xFFFD;
    } else if (high_surrogate) {
      html.text(0xFFFD, s);
    }
    high_surrogate = 0;
    html.text(c, s);
  };
  // A fallback character is skipped in place of what it stands for.
  const auto character = [&](char32_t c) {
    if (fallback > 0) {
      --fallback;
      return;
    }
    put(c);
  };
  std::size_t i = 0;
  while (i < rtf.size()) {
    const char c = rtf[i];
    if (c == '{') {
      stack.push_back(s);
      fallback = 0;
      ++i;
    } else if (c == '}') {
      if (!stack.empty()) s = stack.back(), stack.pop_back();
      fallback = 0;
      ++i;
    } else if (c == '\r' || c == '\n') {
      ++i;
    } else if (c != '\\') {
      // Bytes of a UTF-8 character pass whole; RTF itself is seven-bit.
      const auto d = base::unicode::decode_first(rtf.substr(i));
      character(d.valid ? d.c : 0xFFFD);
      i += d.length == 0 ? 1 : d.length;
    } else if (i + 1 < rtf.size() && !ascii_letter(rtf[i + 1])) {
      const char symbol = rtf[i + 1];
      i += 2;
      if (symbol == '\'') {
        const int hi = i < rtf.size() ? hex_digit(rtf[i]) : -1;
        const int lo = i + 1 < rtf.size() ? hex_digit(rtf[i + 1]) : -1;
        if (hi >= 0 && lo >= 0) {
          character(cp1252(static_cast<unsigned>(hi * 16 + lo)));
          i += 2;
        }
      } else if (symbol == '*') {
        s.skip = true;
      } else if (symbol == '\\' || symbol == '{' || symbol == '}') {
        character(static_cast<unsigned char>(symbol));
      } else if (symbol == '~') {
        character(0x00A0);
      } else if (symbol == '_') {
        character(0x2011);
      } else if (symbol == '\r' || symbol == '\n') {
        if (!s.skip) html.paragraph();
      }
    } else {
      ++i;
      const std::size_t word_start = i;
      while (i < rtf.size() && ascii_letter(rtf[i])) ++i;
      const std::string_view word = rtf.substr(word_start, i - word_start);
      std::optional<long> param;
      const std::size_t number_start = i;
      if (i < rtf.size() && rtf[i] == '-') ++i;
      while (i < rtf.size() && rtf[i] >= '0' && rtf[i] <= '9' && i - number_start < 10) ++i;
      if (i > number_start && rtf[i - 1] != '-') {
        param = std::strtol(std::string(rtf.substr(number_start, i - number_start)).c_str(), nullptr, 10);
      } else {
        i = number_start;
      }
      if (i < rtf.size() && rtf[i] == ' ') ++i;
      const bool on = !param || *param != 0;
      if (word == "u" && param) {
        long code = *param;
        if (code < 0) code += 65536;
        if (fallback > 0) fallback = 0;
        put(static_cast<char32_t>(code));
        fallback = s.unicode_skip;
      } else if (word == "uc" && param) {
        s.unicode_skip = static_cast<int>(std::clamp(*param, 0L, 16L));
      } else if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info" ||
                 word == "pict") {
        s.skip = true;
      } else if (s.skip) {
        continue;
      } else if (word == "par") {
        html.paragraph();
      } else if (word == "line") {
        html.line_break();
      } else if (word == "tab") {
        character('\t');
      } else if (word == "b") {
        s.bold = on;
      } else if (word == "i") {
        s.italic = on;
      } else if (word == "ul") {
        s.underline = on;
      } else if (word == "ulnone") {
        s.underline = false;
      } else if (word == "strike") {
        s.strike = on;
      } else if (word == "plain") {
        s.bold = s.italic = s.underline = s.strike = false;
      }
    }
  }
  return html.finish();
}

}  // namespace kivra::platform
