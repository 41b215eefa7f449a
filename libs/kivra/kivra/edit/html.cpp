#include "kivra/edit/html.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <unordered_map>

#include "base/unicode_text.hpp"
#include "kivra/edit/text_edit.hpp"

namespace kivra::edit::html {

using model::Block;
using model::Mark;
using model::MarkRange;
namespace u = base::unicode;

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::optional<char32_t> named_reference(std::string_view name) {
  struct Entry {
    std::string_view name;
    char32_t c;
  };
  static constexpr std::array<Entry, 27> kTable{{
      {"lt", U'<'},       {"LT", U'<'},       {"gt", U'>'},         {"GT", U'>'},       {"amp", U'&'},
      {"AMP", U'&'},      {"quot", U'"'},     {"QUOT", U'"'},       {"apos", U'\''},    {"nbsp", 0xA0},
      {"NBSP", 0xA0},     {"copy", 0xA9},     {"bull", 0x2022},     {"mdash", 0x2014},  {"ndash", 0x2013},
      {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"ldquo", 0x201C},    {"rdquo", 0x201D},  {"colon", U':'},
      {"hellip", 0x2026}, {"NewLine", U'\n'}, {"Tab", U'\t'},       {"", 0},            {"", 0},
      {"", 0},            {"", 0},
  }};
  for (const Entry& e : kTable) {
    if (!e.name.empty() && e.name == name) return e.c;
  }
  return std::nullopt;
}

std::optional<char32_t> numeric_reference(std::string_view name) {
  const bool hex = name.size() >= 2 && (name[1] == 'x' || name[1] == 'X');
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

bool has_white_space(std::string_view text) {
  return std::any_of(u::chars(text).begin(), u::chars(text).end(), [](const u::Char& c) { return u::is_white_space(c.c); });
}

bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

std::string_view first_word(std::string_view value) {
  const std::vector<std::string_view> words = u::split_white_space(value);
  return words.empty() ? std::string_view() : words.front();
}

// A decimal number with an optional sign, fraction and exponent, and nothing else.
std::optional<double> decimal(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (word.empty() || !((word.front() >= '0' && word.front() <= '9') || word.front() == '.')) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return negative ? -value : value;
}

void push_unique(std::vector<Mark::Tag>& list, Mark::Tag tag) { list.push_back(tag); }

}  // namespace

std::string decode_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, amp - at));
    // A reference name has at most 32 bytes.
    const std::size_t semi = text.substr(amp + 1, 33).find(';');
    if (semi != std::string_view::npos && semi > 0) {
      const std::string_view name = text.substr(amp + 1, semi);
      if (!has_white_space(name)) {
        const std::optional<char32_t> c = name.front() == '#' ? numeric_reference(name) : named_reference(name);
        if (c) {
          u::append_utf8(out, *c);
          at = amp + 1 + semi + 1;
          continue;
        }
      }
    }
    out.push_back('&');
    at = amp + 1;
  }
  return out;
}

void escape_into(std::string_view text, std::string& out) {
  for (const char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      default: out.push_back(c); break;
    }
  }
}

std::optional<std::string> attr_value(std::string_view attributes, std::string_view name) {
  const std::string_view t = attributes;
  std::size_t at = 0;
  const auto skip_space = [&] {
    while (at < t.size() && is_html_space(t[at])) ++at;
  };
  while (true) {
    skip_space();
    if (at >= t.size()) return std::nullopt;
    if (!is_name_char(t[at])) {
      ++at;
      continue;
    }
    const std::size_t name_start = at;
    while (at < t.size() && is_name_char(t[at])) ++at;
    const std::string_view attribute = t.substr(name_start, at - name_start);
    skip_space();
    if (at >= t.size()) return std::nullopt;
    if (t[at] != '=') continue;
    ++at;
    skip_space();
    if (at >= t.size()) return std::nullopt;
    std::string_view value;
    if (t[at] == '"' || t[at] == '\'') {
      const char quote = t[at++];
      const std::size_t close = std::min(t.find(quote, at), t.size());
      value = t.substr(at, close - at);
      at = std::min(close + 1, t.size());
    } else {
      const std::size_t start = at;
      while (at < t.size() && !is_html_space(t[at]) && t[at] != '/' && t[at] != '>') ++at;
      value = t.substr(start, at - start);
    }
    if (u::equals_ignoring_ascii_case(attribute, name)) return decode_entities(value);
  }
}

bool is_safe_href(std::string_view target) {
  std::string probe;
  std::size_t kept = 0;
  for (const u::Char& ch : u::chars(target)) {
    if (kept == 64) break;
    if (u::is_white_space(ch.c) || ch.c < 0x21 || (ch.c >= 0x7F && ch.c <= 0x9F)) continue;
    u::append_utf8(probe, u::ascii_lower(ch.c));
    ++kept;
  }
  if (probe.empty()) return false;
  std::size_t scheme = 0;
  while (scheme < probe.size() &&
         ((probe[scheme] >= 'a' && probe[scheme] <= 'z') || (probe[scheme] >= '0' && probe[scheme] <= '9') ||
          probe[scheme] == '+' || probe[scheme] == '-' || probe[scheme] == '.')) {
    ++scheme;
  }
  if (scheme == probe.size() || probe[scheme] != ':') return true;
  const std::string_view name = std::string_view(probe).substr(0, scheme);
  return name == "http" || name == "https" || name == "mailto" || name == "tel";
}

StyleMarks style_marks(std::string_view style) {
  StyleMarks out;
  std::size_t at = 0;
  while (at <= style.size()) {
    const std::size_t end = std::min(style.find(';', at), style.size());
    const std::string_view declaration = style.substr(at, end - at);
    at = end + 1;
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view property = u::trim(declaration.substr(0, colon));
    const std::string_view value = u::trim(declaration.substr(colon + 1));
    const auto is = [](std::string_view a, std::string_view b) { return u::equals_ignoring_ascii_case(a, b); };
    if (is(property, "text-decoration") || is(property, "text-decoration-line")) {
      for (const std::string_view word : u::split_white_space(value)) {
        if (is(word, "underline")) push_unique(out.add, Mark::Underline);
        if (is(word, "line-through")) push_unique(out.add, Mark::Strike);
        if (is(word, "none")) {
          push_unique(out.remove, Mark::Underline);
          push_unique(out.remove, Mark::Strike);
        }
      }
    } else if (is(property, "font-style")) {
      const std::string_view word = first_word(value);
      if (is(word, "italic") || is(word, "oblique")) push_unique(out.add, Mark::Italic);
      if (is(word, "normal")) push_unique(out.remove, Mark::Italic);
    } else if (is(property, "font-weight")) {
      const std::string_view word = first_word(value);
      if (is(word, "bold") || is(word, "bolder")) {
        push_unique(out.add, Mark::Bold);
      } else if (is(word, "normal") || is(word, "lighter")) {
        push_unique(out.remove, Mark::Bold);
      } else if (const std::optional<double> weight = decimal(word)) {
        push_unique(*weight >= 600 ? out.add : out.remove, Mark::Bold);
      }
    }
  }
  return out;
}

// ---- import ------------------------------------------------------------------------------

namespace {

constexpr std::size_t kMaxFrames = 512;

enum class ListKind : std::uint8_t { Unordered, Ordered };

struct ActiveMark {
  Mark mark;
  std::size_t start = 0;
};

struct TagFrame {
  std::string name;
  std::vector<Mark> pushed;
  std::vector<Mark> suspended;
};

bool is_heading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool is_void(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kVoid{"area", "base",  "col",    "embed", "hr",    "img",
                                                          "input", "link", "meta", "source", "track", "wbr"};
  return std::find(kVoid.begin(), kVoid.end(), name) != kVoid.end();
}



class Parser {
 public:
  explicit Parser(std::string_view input) : in_(input) {}

  TextEdit run() {
    while (pos_ < in_.size()) {
      if (in_[pos_] != '<') {
        const std::size_t next = std::min(in_.find('<', pos_), in_.size());
        const std::string decoded = decode_entities(in_.substr(pos_, next - pos_));
        pos_ = next;
        if (pre_ > 0) {
          code_text(decoded);
        } else {
          flowing_text(decoded);
        }
        continue;
      }
      const std::string_view rest = in_.substr(pos_);
      if (rest.starts_with("<!--")) {
        const std::size_t close = in_.find("-->", pos_ + 4);
        if (close == std::string_view::npos) break;
        pos_ = close + 3;
        continue;
      }
      if (rest.starts_with("<!") || rest.starts_with("<?")) {
        const std::size_t close = in_.find('>', pos_ + 2);
        if (close == std::string_view::npos) break;
        pos_ = close + 1;
        continue;
      }
      const std::size_t close = in_.find('>', pos_ + 1);
      if (close == std::string_view::npos) {
        // A "<" that opens no tag: the rest is text as it stands.
        text_.append(decode_entities(rest));
        break;
      }
      const std::string_view body = in_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
      if (!tag(body)) break;
    }
    return finish();
  }

 private:
  // Answers false when the input ends inside a skipped element.
  bool tag(std::string_view body) {
    body = u::trim(body);
    if (body.empty()) return true;
    const bool closing = body.front() == '/';
    const bool self_closing = body.back() == '/';
    while (!body.empty() && body.front() == '/') body.remove_prefix(1);
    while (!body.empty() && body.back() == '/') body.remove_suffix(1);
    body = u::trim(body);
    std::size_t name_end = 0;
    for (const u::Char& ch : u::chars(body)) {
      if (u::is_white_space(ch.c) || ch.c == U'/') break;
      name_end = ch.offset + ch.length;
    }
    const std::string name = u::ascii_lower(body.substr(0, name_end));
    const std::string_view attributes = body.substr(name_end);
    if (closing) {
      close_tag(name);
      return true;
    }
    return open_tag(name, attributes, self_closing || is_void(name));
  }

  bool open_tag(const std::string& name, std::string_view attributes, bool is_void_tag) {
    if (name == "style" || name == "script" || name == "head") {
      if (is_void_tag) return true;
      // The element's content is never text: skip to its closing tag.
      std::size_t at = pos_;
      while (true) {
        const std::size_t lt = in_.find("</", at);
        if (lt == std::string_view::npos) return false;
        if (u::equals_ignoring_ascii_case(in_.substr(lt + 2, name.size()), name)) {
          const std::size_t gt = in_.find('>', lt + 2 + name.size());
          if (gt == std::string_view::npos) return false;
          pos_ = gt + 1;
          return true;
        }
        at = lt + 2;
      }
    }
    if (name == "br") {
      line_break();
      return true;
    }
    if (!is_void_tag && frames_.size() >= kMaxFrames) return true;

    if (name == "p" || name == "div" || is_heading(name)) {
      start_block(context_block());
    } else if (name == "blockquote") {
      ++quote_;
      start_block(context_block());
    } else if (name == "pre") {
      // The block starts before the depth rises, so marks open here record the text before it.
      start_block(Block::code());
      ++pre_;
    } else if (name == "li") {
      ++item_;
      start_block(context_block());
    } else if (name == "ul" || name == "ol") {
      lists_.push_back(name == "ul" ? ListKind::Unordered : ListKind::Ordered);
      if (has_text_) open_ = false;
    }

    std::vector<Mark> add;
    if (name == "b" || name == "strong" || is_heading(name)) {
      add.push_back(Mark::bold());
    } else if (name == "i" || name == "em") {
      add.push_back(Mark::italic());
    } else if (name == "u" || name == "ins") {
      add.push_back(Mark::underline());
    } else if (name == "s" || name == "strike" || name == "del") {
      add.push_back(Mark::strike());
    } else if (name == "code" && pre_ == 0) {
      add.push_back(Mark::code());
    } else if (name == "a") {
      if (const std::optional<std::string> href = attr_value(attributes, "href"); href && is_safe_href(*href)) {
        add.push_back(Mark::link(std::string(u::trim(*href))));
      }
    } else if (name == "span") {
      if (std::optional<std::string> value = attr_value(attributes, "data-pill")) add.push_back(Mark::pill(std::move(*value)));
    }
    StyleMarks style;
    if (const std::optional<std::string> value = attr_value(attributes, "style")) style = style_marks(*value);
    for (const Mark::Tag tag : style.add) add.push_back(Mark{tag, {}});
    // A removal beats an addition in the same tag.
    std::erase_if(add, [&](const Mark& m) {
      return std::find(style.remove.begin(), style.remove.end(), m.tag) != style.remove.end();
    });

    TagFrame frame{name, {}, {}};
    for (const Mark::Tag tag : style.remove) {
      if (const auto active = find_active(tag); active != active_.end()) {
        record(*active, text_.size());
        frame.suspended.push_back(active->mark);
        active_.erase(active);
      }
    }
    for (Mark& m : add) {
      const auto active = find_active(m.tag);
      if (active != active_.end()) {
        if (!m.carries_value() || active->mark.value == m.value) continue;
        // Another link or pill: the new one takes over.
        record(*active, text_.size());
        frame.suspended.push_back(active->mark);
        active_.erase(active);
      }
      active_.push_back({m, text_.size()});
      frame.pushed.push_back(std::move(m));
    }
    if (is_void_tag) return true;
    ++counts_[name];
    frames_.push_back(std::move(frame));
    return true;
  }

  void close_tag(const std::string& name) {
    const auto count = counts_.find(name);
    if (count == counts_.end() || count->second == 0) return;
    bool block_end = false;
    while (!frames_.empty()) {
      TagFrame frame = std::move(frames_.back());
      frames_.pop_back();
      --counts_[frame.name];
      for (auto m = frame.pushed.rbegin(); m != frame.pushed.rend(); ++m) {
        const auto active = std::find_if(active_.begin(), active_.end(), [&](const ActiveMark& a) {
          return a.mark.tag == m->tag && (!m->carries_value() || a.mark.value == m->value);
        });
        if (active == active_.end()) continue;
        record(*active, text_.size());
        active_.erase(active);
      }
      for (Mark& m : frame.suspended) {
        if (find_active(m.tag) == active_.end()) active_.push_back({std::move(m), text_.size()});
      }
      const std::string_view n = frame.name;
      if (n == "pre") {
        if (pre_ > 0) --pre_;
      } else if (n == "blockquote") {
        if (quote_ > 0) --quote_;
      } else if (n == "li") {
        if (item_ > 0) --item_;
      } else if (n == "ul" || n == "ol") {
        if (!lists_.empty()) lists_.pop_back();
      }
      if (n == "pre" || n == "blockquote" || n == "li" || n == "ul" || n == "ol" || n == "p" || n == "div" ||
          is_heading(n)) {
        block_end = true;
      }
      if (n == name) break;
    }
    if (block_end) open_ = false;
  }

  std::vector<ActiveMark>::iterator find_active(Mark::Tag tag) {
    return std::find_if(active_.begin(), active_.end(), [&](const ActiveMark& a) { return a.mark.tag == tag; });
  }

  void record(const ActiveMark& active, std::size_t end) {
    if (pre_ == 0 && active.start < end) marks_.push_back({active.mark, active.start, end});
  }

  void split_marks(std::size_t at) {
    for (ActiveMark& a : active_) {
      record(a, at);
      a.start = at;
    }
  }

  void restart_marks() {
    for (ActiveMark& a : active_) a.start = text_.size();
  }

  Block context_block() const {
    if (pre_ > 0) return Block::code();
    if (item_ > 0 && !lists_.empty()) {
      const auto level = static_cast<std::uint8_t>(std::min<std::size_t>(lists_.size() - 1, 3));
      return lists_.back() == ListKind::Unordered ? Block::bullet(level) : Block::numbered(level);
    }
    if (quote_ > 0) return Block::quote();
    return Block::paragraph();
  }

  void new_line(Block block) {
    split_marks(text_.size());
    text_.push_back('\n');
    blocks_.push_back(block);
    restart_marks();
  }

  void start_block(Block block) {
    if (has_text_ || (started_ && !open_)) {
      new_line(block);
      has_text_ = false;
    } else {
      blocks_.back() = block;
    }
    started_ = open_ = true;
  }

  void insert_soft_break() {
    new_line(blocks_.back());
    if (pre_ == 0) soft_.push_back(static_cast<std::uint32_t>(blocks_.size() - 1));
  }

  bool pending_holds() const {
    return pending_ && pending_->first == text_.size() && pending_->second == blocks_.size();
  }

  void line_break() {
    if (pending_holds()) {
      insert_soft_break();
      started_ = open_ = true;
    }
    if (pre_ > 0) {
      new_line(blocks_.back());
      has_text_ = false;
      pending_.reset();
      return;
    }
    pending_ = {text_.size(), blocks_.size()};
    started_ = open_ = has_text_ = true;
  }

  // Whether the input at the position is a block element's opening tag.
  bool block_tag_follows() const {
    if (pos_ >= in_.size() || in_[pos_] != '<') return false;
    std::size_t at = pos_ + 1;
    while (at < in_.size()) {
      const u::Decoded d = u::decode_first(in_.substr(at));
      if (!u::is_white_space(d.c)) break;
      at += d.length;
    }
    static constexpr std::array<std::string_view, 13> kBlocks{"blockquote", "div", "pre", "ul", "ol", "li", "p",
                                                             "h1",         "h2",  "h3",  "h4", "h5", "h6"};
    for (const std::string_view name : kBlocks) {
      if (!u::equals_ignoring_ascii_case(in_.substr(at, name.size()), name)) continue;
      const std::size_t after = at + name.size();
      if (after >= in_.size()) return false;
      const char c = in_[after];
      if (c == '/' || c == '>' || u::is_white_space(u::decode_first(in_.substr(after)).c)) return true;
    }
    return false;
  }

  void flowing_text(std::string_view run) {
    const bool blank =
        std::all_of(u::chars(run).begin(), u::chars(run).end(), [](const u::Char& c) { return u::is_white_space(c.c); });
    if (!open_ && blank && (!started_ || has_text_)) return;
    if (open_ && !has_text_ && blank && block_tag_follows()) return;
    if (!open_ && (!started_ || has_text_)) start_block(context_block());
    if (pending_) {
      if (!blank) {
        const bool holds = pending_holds();
        pending_.reset();
        if (holds) insert_soft_break();
      } else if (pending_holds()) {
        return;
      }
    }
    bool previous_space = text_.empty() || text_.back() == '\n' || text_.back() == ' ';
    for (const u::Char& ch : u::chars(run)) {
      if (ch.c == 0xA0) {
        u::append_utf8(text_, ch.c);
        previous_space = false;
      } else if (u::is_white_space(ch.c)) {
        if (previous_space) continue;
        text_.push_back(' ');
        previous_space = true;
      } else if (is_control(ch.c)) {
        continue;
      } else {
        u::append_utf8(text_, ch.valid ? ch.c : U'\uFFFD');
        previous_space = false;
      }
      started_ = open_ = has_text_ = true;
    }
  }

  void code_text(std::string_view run) {
    bool armed = open_ && !has_text_;
    const auto code_line = [&] {
      text_.push_back('\n');
      blocks_.push_back(Block::code());
      started_ = true;
      open_ = false;
      has_text_ = false;
    };
    for (std::size_t i = 0; i < run.size();) {
      const u::Decoded d = u::decode_first(run.substr(i));
      i += d.length;
      if (d.c == U'\r') {
        if (i < run.size() && run[i] == '\n') continue;
        code_line();
        armed = false;
      } else if (d.c == U'\n') {
        if (armed) {
          // The line feed right after "<pre>" starts no line.
          open_ = false;
          armed = false;
        } else {
          code_line();
        }
      } else if (d.c == U'\t' || !is_control(d.c)) {
        u::append_utf8(text_, d.valid ? d.c : U'\uFFFD');
        started_ = true;
        open_ = false;
        has_text_ = true;
        armed = false;
      }
    }
  }

  TextEdit finish() {
    if (pre_ == 0) {
      for (const ActiveMark& a : active_) record(a, text_.size());
    }
    active_.clear();
    const auto last_line = static_cast<std::uint32_t>(blocks_.size() - 1);
    if (blocks_.size() >= 2 && blocks_.back().kind == Block::Code && !text_.empty() && text_.back() == '\n' &&
        std::find(soft_.begin(), soft_.end(), last_line) == soft_.end()) {
      // A code block's trailing newline leaves no empty line behind.
      text_.pop_back();
      blocks_.pop_back();
    }
    TextEdit editor = TextEdit::from_parts(std::move(text_), std::move(marks_), std::move(blocks_));
    editor.soft_breaks_mut() = std::move(soft_);
    return editor;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string text_;
  std::vector<Block> blocks_{Block::paragraph()};
  std::vector<MarkRange> marks_;
  std::vector<std::uint32_t> soft_;
  std::vector<TagFrame> frames_;
  std::unordered_map<std::string, std::size_t> counts_;
  std::vector<ActiveMark> active_;
  std::vector<ListKind> lists_;
  std::size_t pre_ = 0;
  std::size_t item_ = 0;
  std::size_t quote_ = 0;
  bool started_ = false;
  bool open_ = false;
  bool has_text_ = false;
  std::optional<std::pair<std::size_t, std::size_t>> pending_;
};

}  // namespace

TextEdit parse_html(std::string_view html) {
  // Clipboard HTML comes from other programs: bytes that are not UTF-8 become U+FFFD first.
  if (!u::is_valid_utf8(html)) {
    const std::string clean = u::utf8_lossy(html);
    return Parser(clean).run();
  }
  return Parser(html).run();
}

// ---- export ------------------------------------------------------------------------------

namespace {

struct KeptLine {
  std::size_t start = 0;
  std::size_t end = 0;
  Block block;
  bool joined = false;
};

int nesting_key(Mark::Tag tag) {
  switch (tag) {
    case Mark::Link: return 0;
    case Mark::Bold: return 1;
    case Mark::Italic: return 2;
    case Mark::Underline: return 3;
    case Mark::Strike: return 4;
    case Mark::Code: return 5;
    default: return 6;
  }
}

void open_mark(const Mark& m, std::string& out) {
  switch (m.tag) {
    case Mark::Link:
      out.append("<a href=\"");
      escape_into(m.value, out);
      out.append("\">");
      break;
    case Mark::Bold: out.append("<strong>"); break;
    case Mark::Italic: out.append("<em>"); break;
    case Mark::Underline: out.append("<u>"); break;
    case Mark::Strike: out.append("<s>"); break;
    case Mark::Code: out.append("<code>"); break;
    default: break;
  }
}

void close_mark(const Mark& m, std::string& out) {
  switch (m.tag) {
    case Mark::Link: out.append("</a>"); break;
    case Mark::Bold: out.append("</strong>"); break;
    case Mark::Italic: out.append("</em>"); break;
    case Mark::Underline: out.append("</u>"); break;
    case Mark::Strike: out.append("</s>"); break;
    case Mark::Code: out.append("</code>"); break;
    default: break;
  }
}

void serialize_marks(const TextEdit& editor, std::size_t a, std::size_t b, std::string& out) {
  if (a >= b) return;
  const std::string_view text = editor.text();
  std::vector<const MarkRange*> overlapping;
  for (const MarkRange& r : editor.marks()) {
    if (r.mark.tag != Mark::Pill && r.start < b && a < r.end) overlapping.push_back(&r);
  }
  if (overlapping.empty()) {
    escape_into(text.substr(a, b - a), out);
    return;
  }
  std::vector<std::size_t> bounds{a, b};
  for (const MarkRange* r : overlapping) {
    bounds.push_back(std::clamp(r->start, a, b));
    bounds.push_back(std::clamp(r->end, a, b));
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  std::vector<const MarkRange*> open;
  std::size_t cursor = 0;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::size_t x = bounds[i];
    const std::size_t y = bounds[i + 1];
    std::erase_if(open, [&](const MarkRange* r) { return r->end <= x; });
    for (; cursor < overlapping.size() && overlapping[cursor]->start <= x; ++cursor) {
      if (x < overlapping[cursor]->end) open.push_back(overlapping[cursor]);
    }
    std::vector<const MarkRange*> nested = open;
    std::stable_sort(nested.begin(), nested.end(), [](const MarkRange* l, const MarkRange* r) {
      return nesting_key(l->mark.tag) < nesting_key(r->mark.tag);
    });
    for (const MarkRange* r : nested) open_mark(r->mark, out);
    escape_into(text.substr(x, y - x), out);
    for (auto r = nested.rbegin(); r != nested.rend(); ++r) close_mark((*r)->mark, out);
  }
}

void serialize_inline(const TextEdit& editor, std::size_t a, std::size_t b, std::string& out) {
  std::size_t q = a;
  for (const MarkRange& r : editor.marks()) {
    if (r.mark.tag != Mark::Pill || r.start < q || r.end > b) continue;
    serialize_marks(editor, q, r.start, out);
    out.append("<span data-pill=\"");
    escape_into(r.mark.value, out);
    out.append("\">");
    serialize_marks(editor, r.start, r.end, out);
    out.append("</span>");
    q = r.end;
  }
  serialize_marks(editor, q, b, out);
}

}  // namespace

std::string serialize_range(const TextEdit& editor, std::size_t from, std::size_t to) {
  const std::string_view text = editor.text();
  const std::size_t length = text.size();
  const std::size_t s = std::min(from, length);
  const std::size_t e = std::max(s, std::min(to, length));
  std::vector<KeptLine> kept;
  for (const model::ParagraphInfo& p : editor.paragraphs()) {
    const std::size_t reach = p.end < length ? p.end + 1 : p.end;
    if (!(p.start <= e && s <= reach)) continue;
    const std::size_t c0 = std::max(p.start, s);
    const std::size_t c1 = std::min(p.end, e);
    if (!(c0 < c1 || (s <= p.start && p.end <= e))) continue;
    kept.push_back({c0, c1, p.block, p.soft_break && s < p.start});
  }
  std::string out;
  const auto content = [&](const KeptLine& line) { serialize_inline(editor, line.start, line.end, out); };
  for (std::size_t i = 0; i < kept.size();) {
    const Block block = kept[i].block;
    if (block.kind == Block::Code) {
      out.append("<pre><code>");
      escape_into(text.substr(kept[i].start, kept[i].end - kept[i].start), out);
      for (++i; i < kept.size() && kept[i].block.kind == Block::Code; ++i) {
        out.push_back('\n');
        escape_into(text.substr(kept[i].start, kept[i].end - kept[i].start), out);
      }
      out.append("</code></pre>");
    } else if (block.is_list()) {
      std::vector<bool> stack;  // ordered, outermost first
      const auto close_top = [&] {
        out.append(stack.back() ? "</ol>" : "</ul>");
        stack.pop_back();
      };
      while (i < kept.size() && kept[i].block.is_list()) {
        const Block item = kept[i].block;
        const std::size_t n = item.level;
        const bool ordered = item.kind == Block::Numbered;
        while (stack.size() > n + 1) close_top();
        if (stack.size() == n + 1 && stack.back() != ordered) close_top();
        while (stack.size() <= n) {
          const std::size_t d = stack.size();
          const bool flag = d == 0 || d == n ? ordered : stack.back();
          out.append(flag ? "<ol>" : "<ul>");
          stack.push_back(flag);
        }
        out.append("<li>");
        content(kept[i]);
        for (++i; i < kept.size() && kept[i].joined && kept[i].block.kind == item.kind && kept[i].block.level == item.level;
             ++i) {
          out.append("<br>");
          content(kept[i]);
        }
        out.append("</li>");
      }
      while (!stack.empty()) close_top();
    } else {
      const bool quote = block.kind == Block::Quote;
      out.append(quote ? "<blockquote>" : "<p>");
      content(kept[i]);
      for (++i; i < kept.size() && kept[i].joined && kept[i].block.kind == block.kind; ++i) {
        out.append("<br>");
        content(kept[i]);
      }
      out.append(quote ? "</blockquote>" : "</p>");
    }
  }
  return out;
}

}  // namespace kivra::edit::html

namespace kivra::edit {

TextEdit TextEdit::from_parts(std::string text, std::vector<model::MarkRange> marks, std::vector<model::Block> blocks) {
  TextEdit editor(std::move(text));
  editor.rich_ = true;
  editor.marks_ = std::move(marks);
  editor.blocks_ = std::move(blocks);
  for (model::Block& b : editor.blocks_) {
    if (b.is_list()) b.level = std::min<std::uint8_t>(b.level, 3);
  }
  editor.sync_invariants();
  editor.anchor_ = editor.focus_ = editor.text_.size();
  return editor;
}

TextEdit TextEdit::from_html(std::string_view html) { return html::parse_html(html); }

TextEdit TextEdit::synced_copy() const {
  TextEdit copy(*this);
  copy.sync_invariants();
  return copy;
}

std::string TextEdit::selected_html() const {
  const auto [start, end] = range();
  if (start == end || secure_) return {};
  return html::serialize_range(synced_copy(), start, end);
}

}  // namespace kivra::edit
