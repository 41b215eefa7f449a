#include "kivra/clipboard/html.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/unicode_text.hpp"

namespace kivra::clipboard::html {

namespace {

constexpr std::size_t kMaxInput = 4'194'304;

constexpr std::array<std::string_view, 15> kDroppedWithContent{
    "svg",      "xml",     "math",     "style",    "script",   "iframe",   "object",     "applet",
    "portal",   "noembed", "noscript", "noframes", "template", "frameset", "fencedframe"};
constexpr std::array<std::string_view, 12> kDroppedTag{"xmp",   "base",    "link",     "meta",    "form",  "embed",
                                                       "frame", "param",   "title",    "listing", "textarea", "plaintext"};
constexpr std::array<std::string_view, 16> kUrlAttributes{
    "href", "xlink:href", "background", "poster", "cite", "longdesc", "lowsrc", "dynsrc",
    "data", "codebase",   "ping",       "manifest", "icon", "profile", "classid", "archive"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool name_char(char c) { return ascii_letter(c) || ascii_digit(c) || c == '-' || c == ':' || c == '_'; }
bool tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A named reference's character, matched ignoring ASCII case.
std::optional<char> named_reference(std::string_view name) {
  struct Entry {
    std::string_view name;
    char c;
  };
  static constexpr std::array<Entry, 24> kNamed{{{"lt", '<'},     {"nvlt", '<'},   {"gt", '>'},     {"nvgt", '>'},
                                                 {"amp", '&'},    {"quot", '"'},   {"apos", '\''},  {"tab", '\t'},
                                                 {"newline", '\n'}, {"nbsp", ' '}, {"sol", '/'},    {"bsol", '\\'},
                                                 {"num", '#'},    {"lpar", '('},   {"rpar", ')'},   {"semi", ';'},
                                                 {"plus", '+'},   {"colon", ':'},  {"grave", '`'},  {"comma", ','},
                                                 {"period", '.'}, {"commat", '@'}, {"equals", '='}, {"dollar", '$'}}};
  for (const Entry& e : kNamed) {
    if (base::unicode::equals_ignoring_ascii_case(e.name, name)) return e.c;
  }
  return std::nullopt;
}

int hex_value(char c) {
  if (ascii_digit(c)) return c - '0';
  const char l = base::unicode::ascii_lower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// Removes control characters, C1 controls and Unicode white space and lowercases ASCII letters;
// bytes that are not UTF-8 pass as they are.
std::string normalise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const base::unicode::Char& ch : base::unicode::chars(text)) {
    if (!ch.valid) {
      out.append(text.substr(ch.offset, ch.length));
      continue;
    }
    if (ch.c <= 0x20 || (ch.c >= 0x7F && ch.c <= 0x9F) || base::unicode::is_white_space(ch.c)) continue;
    if (ch.c < 0x80) {
      out.push_back(base::unicode::ascii_lower(static_cast<char>(ch.c)));
    } else {
      out.append(text.substr(ch.offset, ch.length));
    }
  }
  return out;
}

// A path that names a foreign host: browsers read any two of "/" and "\" at the start that way,
// not only "//" and two backslashes.
bool network_path(std::string_view v) {
  return v.size() >= 2 && (v[0] == '/' || v[0] == '\\') && (v[1] == '/' || v[1] == '\\');
}

bool srcset_allowed(std::string_view value) {
  const std::string decoded = decode_entities(value);
  const std::string_view v = base::unicode::trim(decoded);
  std::size_t i = 0;
  const auto space = [](char c) { return tag_space(c) || c == '\v'; };
  while (i < v.size()) {
    while (i < v.size() && (space(v[i]) || v[i] == ',')) ++i;
    if (i >= v.size()) break;
    const std::size_t start = i;
    if (v.size() - i >= 5 && base::unicode::equals_ignoring_ascii_case(v.substr(i, 5), "data:")) {
      while (i < v.size() && v[i] != ',') ++i;
      if (i < v.size()) ++i;
    }
    while (i < v.size() && !space(v[i]) && v[i] != ',') ++i;
    if (!url_allowed(v.substr(start, i - start), true)) return false;
    while (i < v.size() && v[i] != ',') ++i;
  }
  return true;
}

bool attribute_kept(std::string_view name, std::optional<std::string_view> value) {
  for (char c : name) {
    if (!(ascii_letter(c) || ascii_digit(c) || c == '-' || c == '.' || c == ':' || c == '_')) return false;
  }
  if (name.size() >= 2 && name.starts_with("on")) return false;
  if (name == "srcdoc" || name == "action" || name == "http-equiv" || name == "formaction") return false;
  const std::string_view v = value.value_or(std::string_view{});
  if (name == "style") return css_safe(v) && css_safe(decode_entities(v));
  if (name == "src") return url_allowed(v, true);
  if (listed(kUrlAttributes, name)) return url_allowed(v, false);
  if (name == "srcset") return srcset_allowed(v);
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && base::unicode::equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// The offset of the end tag "</name" that closes a dropped element, searching from `from`.
std::size_t find_end_tag(std::string_view text, std::size_t from, std::string_view name) {
  while (true) {
    const std::size_t at = text.find("</", from);
    if (at == std::string_view::npos) return at;
    const std::size_t after = at + 2 + name.size();
    if (after <= text.size() && base::unicode::equals_ignoring_ascii_case(text.substr(at + 2, name.size()), name) &&
        (after == text.size() || !name_char(text[after]))) {
      return at;
    }
    from = at + 2;
  }
}

}  // namespace

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    std::size_t end = amp + 1;
    while (end < text.size() && (text[end] == '#' || ascii_letter(text[end]) || ascii_digit(text[end]))) ++end;
    const std::string_view run = text.substr(amp + 1, end - amp - 1);
    std::size_t consumed = 0;  // bytes of the run that the reference takes
    if (run.size() >= 2 && run[0] == '#') {
      const bool hex = run[1] == 'x' || run[1] == 'X';
      std::size_t d = hex ? 2 : 1;
      const std::size_t digits_start = d;
      std::uint64_t value = 0;
      bool overflow = false;
      while (d < run.size() && (hex ? hex_value(run[d]) >= 0 : ascii_digit(run[d]))) {
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(hex ? hex_value(run[d]) : run[d] - '0');
        if (value > 0xFFFF'FFFFULL) overflow = true, value = 0xFFFF'FFFFULL;
        ++d;
      }
      if (d > digits_start) {
        consumed = d;
        char32_t c = static_cast<char32_t>(value);
        if (overflow || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) c = 0xFFFD;
        base::unicode::append_utf8(out, c);
      }
    } else if (!run.empty()) {
      if (const auto c = named_reference(run)) {
        consumed = run.size();
        out.push_back(*c);
      }
    }
    if (consumed == 0) {
      out.push_back('&');
      i = amp + 1;
      continue;
    }
    i = amp + 1 + consumed;
    if (i < text.size() && text[i] == ';') ++i;
  }
  return out;
}

bool data_image_allowed(std::string_view normalised) {
  constexpr std::string_view kPrefix = "data:image/";
  if (!normalised.starts_with(kPrefix)) return false;
  const std::string_view rest = normalised.substr(kPrefix.size());
  for (std::string_view type : {"png", "jpeg", "jpg", "gif", "webp"}) {
    if (rest.size() > type.size() && rest.starts_with(type) && (rest[type.size()] == ';' || rest[type.size()] == ',')) {
      return true;
    }
  }
  return false;
}

bool url_allowed(std::string_view value, bool image) {
  const std::string v = normalise(decode_entities(value));
  const std::size_t colon = v.find(':');
  if (colon != std::string::npos) {
    const std::size_t path_char = v.find_first_of("/?#&");
    if (path_char < colon) {
      return !network_path(v) && v.substr(0, colon).find('&') == std::string::npos;
    }
    const std::string_view scheme = std::string_view(v).substr(0, colon);
    if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel" || scheme == "cid") return true;
    return scheme == "data" && image && data_image_allowed(v);
  }
  if (v.size() <= 1) return v != "&";
  return !network_path(v) && v.find('&') == std::string::npos;
}

bool css_clean(std::string_view css) {
  const std::string v = normalise(css);
  for (std::string_view bad : {"expression(", "javascript:", "vbscript:", "data:", "@import", "url(", "image-set(",
                               "behavior:", "-moz-binding", "</", "\\", "<"}) {
    if (v.find(bad) != std::string::npos) return false;
  }
  return true;
}

bool css_safe(std::string_view css) {
  std::string bare;
  bare.reserve(css.size());
  std::size_t i = 0;
  while (i < css.size()) {
    const std::size_t open = css.find("/*", i);
    if (open == std::string_view::npos) {
      bare.append(css.substr(i));
      break;
    }
    bare.append(css.substr(i, open - i));
    const std::size_t close = css.find("*/", open + 2);
    if (close == std::string_view::npos) return false;
    i = close + 2;
  }
  return css_clean(css) && css_clean(bare);
}

std::optional<Tag> parse_tag(std::string_view text) {
  Tag tag;
  std::size_t i = 0;
  while (i < text.size() && name_char(text[i])) ++i;
  tag.name = base::unicode::ascii_lower(text.substr(0, i));
  while (true) {
    if (i >= text.size()) return std::nullopt;
    const char c = text[i];
    if (tag_space(c) || c == '/') {
      tag.self_closing = c == '/';
      ++i;
      continue;
    }
    if (c == '>') {
      tag.length = i + 1;
      return tag;
    }
    tag.self_closing = false;
    const std::size_t name_start = i;
    while (i < text.size() && !tag_space(text[i]) && text[i] != '/' && text[i] != '=' && text[i] != '>') ++i;
    std::string name = base::unicode::ascii_lower(text.substr(name_start, i - name_start));
    std::size_t j = i;
    while (j < text.size() && tag_space(text[j])) ++j;
    std::optional<std::string_view> value;
    if (j < text.size() && text[j] == '=') {
      ++j;
      while (j < text.size() && tag_space(text[j])) ++j;
      if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
        const std::size_t close = text.find(text[j], j + 1);
        if (close == std::string_view::npos) return std::nullopt;
        value = text.substr(j + 1, close - j - 1);
        j = close + 1;
      } else {
        const std::size_t start = j;
        while (j < text.size() && !tag_space(text[j]) && text[j] != '>') ++j;
        value = text.substr(start, j - start);
      }
      i = j;
    } else {
      i = j;
    }
    if (attribute_kept(name, value)) tag.attributes.push_back({std::move(name), value});
  }
}

void write_start_tag(std::string& out, const Tag& tag) {
  out.push_back('<');
  out.append(tag.name);
  for (const Attribute& a : tag.attributes) {
    out.push_back(' ');
    out.append(a.name);
    if (!a.value) continue;
    out.append("=\"");
    for (char c : *a.value) {
      switch (c) {
        case '"': out.append("&quot;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        default: out.push_back(c);
      }
    }
    out.push_back('"');
  }
  if (tag.self_closing) out.append(" /");
  out.push_back('>');
}

std::string sanitize_html(std::string_view input) {
  input = input.substr(0, base::unicode::floor_char_boundary(input, std::min(input.size(), kMaxInput)));
  std::string without_nul;
  if (input.find('\0') != std::string_view::npos) {
    without_nul.reserve(input.size());
    for (char c : input) {
      if (c != '\0') without_nul.push_back(c);
    }
    input = without_nul;
  }
  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  // Each branch either moves `i` forward or returns what was written ("stop").
  while (i < input.size()) {
    const void* found = std::memchr(input.data() + i, '<', input.size() - i);
    if (!found) {
      out.append(input.substr(i));
      break;
    }
    const std::size_t lt = static_cast<std::size_t>(static_cast<const char*>(found) - input.data());
    out.append(input.substr(i, lt - i));
    const std::string_view rest = input.substr(lt);
    const auto skip_through_gt = [&](std::size_t from) {
      const std::size_t gt = rest.find('>', from);
      if (gt == std::string_view::npos) return false;
      i = lt + gt + 1;
      return true;
    };
    if (rest.size() == 1) {
      out.append("&lt;");
      i = lt + 1;
    } else if (rest.starts_with("<!--")) {
      if (rest.starts_with("<!-->")) {
        i = lt + 5;
      } else if (rest.starts_with("<!--->")) {
        i = lt + 6;
      } else {
        if (rest.size() < 7) return out;
        std::size_t end = std::string_view::npos;
        for (std::size_t at = rest.find("--", 4); at != std::string_view::npos; at = rest.find("--", at + 1)) {
          if (rest.substr(at + 2).starts_with(">")) {
            end = at + 3;
            break;
          }
          if (rest.substr(at + 2).starts_with("!>")) {
            end = at + 4;
            break;
          }
        }
        if (end == std::string_view::npos) return out;
        i = lt + end;
      }
    } else if (starts_with_ignoring_case(rest, "<![CDATA[")) {
      const std::size_t end = rest.find("]]>", 9);
      if (end == std::string_view::npos) return out;
      i = lt + end + 3;
    } else if (rest[1] == '!' || rest[1] == '?') {
      if (!skip_through_gt(2)) return out;
    } else if (rest[1] == '/') {
      if (rest.size() < 3 || !ascii_letter(rest[2])) {
        if (!skip_through_gt(2)) return out;
        continue;
      }
      const auto tag = parse_tag(rest.substr(2));
      if (!tag) return out;
      if (!listed(kDroppedWithContent, tag->name) && !listed(kDroppedTag, tag->name)) {
        out.append("</").append(tag->name).push_back('>');
      }
      i = lt + 2 + tag->length;
    } else if (!ascii_letter(rest[1])) {
      out.append("&lt;");
      i = lt + 1;
    } else {
      const auto tag = parse_tag(rest.substr(1));
      if (!tag) return out;
      const std::size_t after = lt + 1 + tag->length;
      if (listed(kDroppedWithContent, tag->name)) {
        const std::size_t close = find_end_tag(input, after, tag->name);
        if (close == std::string_view::npos) return out;
        const std::size_t gt = input.find('>', close + 2);
        if (gt == std::string_view::npos) return out;
        const std::string_view inner = input.substr(after, close - after);
        if (tag->name == "style" && !tag->self_closing && css_safe(inner) && css_safe(decode_entities(inner))) {
          write_start_tag(out, *tag);
          out.append(inner).append("</style>");
        }
        i = gt + 1;
      } else {
        if (!listed(kDroppedTag, tag->name)) write_start_tag(out, *tag);
        i = after;
      }
    }
  }
  return out;
}

}  // namespace kivra::clipboard::html
