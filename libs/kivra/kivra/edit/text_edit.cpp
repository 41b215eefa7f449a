#include "kivra/edit/text_edit.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "base/panic.hpp"
#include "base/unicode_text.hpp"

namespace kivra::edit {

using model::Block;
using model::Mark;
using model::MarkRange;

namespace {

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80U; }
// The white space of word movement: tab, line feed, form feed, carriage return and space.
bool is_word_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// One character break iterator per thread, pointed at each text in turn: opening one costs far
// more than a step.
UBreakIterator* cluster_iterator(std::string_view text, UText*& ut) {
  thread_local UBreakIterator* it = [] {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* opened = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
    if (U_FAILURE(status)) base::fatal("grapheme boundaries: the break iterator failed to open");
    return opened;
  }();
  UErrorCode status = U_ZERO_ERROR;
  ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  ubrk_setUText(it, ut, &status);
  if (U_FAILURE(status)) base::fatal("grapheme boundaries: the text could not be set");
  return it;
}

void check_splice(std::string_view text, std::size_t start, std::size_t end) {
  const bool on_boundaries = base::unicode::is_char_boundary(text, start) && base::unicode::is_char_boundary(text, end);
  if (start > end || end > text.size() || !on_boundaries) {
    base::fatal("text edit: a splice range is not a character range of the text");
  }
}

// The start of the line holding a byte.
std::size_t line_start(std::string_view text, std::size_t at) {
  // memrchr scans backwards a vector at a time; a long line is scanned on every keystroke.
  const void* feed = ::memrchr(text.data(), '\n', std::min(at, text.size()));
  return feed == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
}

}  // namespace

std::size_t count_newlines(std::string_view text) {
  // Sixteen byte-wide counters, summed after at most 255 blocks so that none overflows: line
  // counting runs on every replacement, and the compiler turns this into one compare and one
  // subtract per 16 bytes.
  using Lanes = std::uint8_t __attribute__((vector_size(16)));
  const Lanes feeds = Lanes{} + static_cast<std::uint8_t>('\n');
  const char* p = text.data();
  std::size_t left = text.size();
  std::size_t total = 0;
  while (left >= 16) {
    const std::size_t blocks = std::min<std::size_t>(left / 16, 255);
    Lanes counts{};
    for (std::size_t i = 0; i < blocks; ++i, p += 16) {
      Lanes v;
      std::memcpy(&v, p, 16);
      counts -= reinterpret_cast<Lanes>(v == feeds);  // a match is all ones: minus one adds one
    }
    for (int lane = 0; lane < 16; ++lane) total += counts[lane];
    left -= blocks * 16;
  }
  for (; left > 0; --left, ++p) total += *p == '\n';
  return total;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::size_t next_grapheme_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  // Two ASCII characters never join, except a carriage return before a line feed.
  if (is_ascii(text[at]) && (at + 1 == text.size() || (is_ascii(text[at + 1]) && !(text[at] == '\r' && text[at + 1] == '\n')))) {
    return at + 1;
  }
  UText* ut = nullptr;
  UBreakIterator* it = cluster_iterator(text, ut);
  const int32_t next = ubrk_following(it, static_cast<int32_t>(at));
  utext_close(ut);
  return next == UBRK_DONE ? text.size() : static_cast<std::size_t>(next);
}

std::size_t prev_grapheme_boundary(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  if (at == 0) return 0;
  if (is_ascii(text[at - 1]) && (at == 1 || (is_ascii(text[at - 2]) && !(text[at - 2] == '\r' && text[at - 1] == '\n')))) {
    return at - 1;
  }
  UText* ut = nullptr;
  UBreakIterator* it = cluster_iterator(text, ut);
  const int32_t prev = ubrk_preceding(it, static_cast<int32_t>(at));
  utext_close(ut);
  return prev == UBRK_DONE ? 0 : static_cast<std::size_t>(prev);
}

SecretString sanitize_input(bool secure, LineMode mode, std::string_view text) {
  SecretString out;
  const bool strip_all = mode == LineMode::SingleLine || (mode == LineMode::Unbound && secure);
  const bool secure_multi = mode == LineMode::MultiLine && secure;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The C1 controls are C2 80 to C2 9F; the line and paragraph separators E2 80 A8 and A9.
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80;
    const bool separator = c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9);
    const bool control = c < 0x20 || c == 0x7F || c1;
    const std::size_t width = c1 ? 2 : separator ? 3 : 1;
    if (!strip_all && !secure_multi) {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;  // the pair becomes its line feed
        continue;
      }
      out.append(text.substr(i, 1));
      ++i;
      continue;
    }
    if (secure_multi && c == '\r') {
      out.append("\n");
      i += i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    const bool kept = !(control || separator) || (secure_multi && (c == '\t' || c == '\n'));
    if (kept) out.append(text.substr(i, width));
    i += width;
  }
  return out;
}

// --- construction and whole text

TextEdit::TextEdit(std::string text)
    : text_(SecretString::take_from(std::move(text))), history_(std::make_shared<history::History>()) {
  anchor_ = focus_ = text_.size();
  reset_lines();
}

bool TextEdit::has_code_block() const {
  // Blocks are two bytes, the tag first: memchr finds a tag byte of Code a vector at a time (a
  // level byte of the same value is skipped).
  static_assert(sizeof(Block) == 2 && offsetof(Block, kind) == 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(blocks_.data());
  const std::size_t size = blocks_.size() * sizeof(Block);
  for (std::size_t at = 0; at < size;) {
    const void* hit = std::memchr(bytes + at, Block::Code, size - at);
    if (hit == nullptr) return false;
    const auto offset = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes);
    if (offset % 2 == 0) return true;
    at = offset + 1;
  }
  return false;
}

TextEdit::TextEdit(const TextEdit& other)
    : text_(other.text_),
      line_count_(other.line_count_),
      shared_text_(other.shared_text_),
      anchor_(other.anchor_),
      focus_(other.focus_),
      preedit_(other.preedit_),
      marks_(other.marks_),
      blocks_(other.blocks_),
      soft_breaks_(other.soft_breaks_),
      pending_(other.pending_),
      history_(other.history_),
      recording_(true),
      allowed_marks_(other.allowed_marks_),
      allowed_blocks_(other.allowed_blocks_),
      focused_(other.focused_),
      secure_(other.secure_),
      revealed_(other.revealed_),
      rich_(other.rich_),
      edited_(other.edited_),
      line_mode_(other.line_mode_) {}

TextEdit& TextEdit::operator=(const TextEdit& other) {
  if (this != &other) *this = TextEdit(other);
  return *this;
}

void TextEdit::reset_lines() {
  text_changed(count_newlines(text_.view()) + 1);
  marks_.clear();
  soft_breaks_.clear();
  blocks_.assign(secure_ ? 0 : line_count_, Block::paragraph());
  pending_.reset();
  preedit_.reset();
  edited_ = false;
  history_ = std::make_shared<history::History>();
}

void TextEdit::clear() {
  text_.clear();
  anchor_ = focus_ = 0;
  reset_lines();
}

void TextEdit::set_text(std::string_view text) {
  SecretString next(text);
  text_ = std::move(next);
  anchor_ = focus_ = text_.size();
  reset_lines();
}

// --- selection

std::size_t TextEdit::clamp_char_boundary(std::string_view text, std::size_t offset) {
  return base::unicode::floor_char_boundary(text, offset);
}

Range TextEdit::range() const {
  const std::size_t a = clamp_char_boundary(text(), anchor_);
  const std::size_t f = clamp_char_boundary(text(), focus_);
  return {std::min(a, f), std::max(a, f)};
}

std::string TextEdit::selected() const {
  const auto [s, e] = range();
  return std::string(text().substr(s, e - s));
}

void TextEdit::set_selection(std::size_t anchor, std::size_t focus) {
  anchor_ = clamp_char_boundary(text(), anchor);
  focus_ = clamp_char_boundary(text(), focus);
  snap_selection_to_pills();
  pending_.reset();
}

void TextEdit::set_caret(std::size_t offset) { set_selection(offset, offset); }

void TextEdit::set_preedit(std::string_view text, std::optional<std::pair<std::size_t, std::size_t>> cursor) {
  if (text.empty()) {
    preedit_.reset();
    return;
  }
  preedit_ = Preedit{SecretString(text), cursor};
}

void TextEdit::snap_selection_to_pills() {
  const auto pill_holding = [&](std::size_t at) -> const MarkRange* {
    for (const MarkRange& r : marks_) {
      if (r.mark.tag == Mark::Pill && r.contains(at)) return &r;
    }
    return nullptr;
  };
  if (anchor_ == focus_) {
    if (const MarkRange* pill = pill_holding(focus_)) {
      anchor_ = focus_ = focus_ - pill->start < pill->end - focus_ ? pill->start : pill->end;
    }
    return;
  }
  const std::size_t a = anchor_;
  const std::size_t f = focus_;
  if (const MarkRange* pill = pill_holding(a)) anchor_ = a < f ? pill->start : pill->end;
  if (const MarkRange* pill = pill_holding(f)) focus_ = a < f ? pill->end : pill->start;
}

// --- lines

std::size_t TextEdit::line_of_byte(std::size_t offset) const {
  const std::string_view t = text();
  offset = std::min(offset, t.size());
  const LineHint hint = line_hint_;
  if (offset >= hint.offset) {
    const std::size_t feeds = count_newlines(t.substr(hint.offset, offset - hint.offset));
    line_hint_ = {offset, hint.line + feeds, feeds == 0 ? hint.line_start : line_start(t, offset)};
  } else {
    const std::size_t feeds = count_newlines(t.substr(offset, hint.offset - offset));
    line_hint_ = {offset, hint.line - feeds, feeds == 0 ? hint.line_start : line_start(t, offset)};
  }
  return line_hint_.line;
}

Range TextEdit::line_range(std::size_t n) const {
  const std::string_view t = text();
  std::size_t start = 0;
  for (std::size_t line = 0; line < n; ++line) {
    const std::size_t feed = t.find('\n', start);
    if (feed == std::string_view::npos) return {t.size(), t.size()};
    start = feed + 1;
  }
  const std::size_t feed = t.find('\n', start);
  return {start, feed == std::string_view::npos ? t.size() : feed};
}

Block TextEdit::block_of_line(std::size_t line) const {
  return line < blocks_.size() ? blocks_[line] : Block::paragraph();
}

std::vector<model::ParagraphInfo> TextEdit::paragraphs() const {
  std::vector<model::ParagraphInfo> out;
  const std::string_view t = text();
  std::size_t start = 0;
  for (std::uint32_t index = 0;; ++index) {
    const std::size_t feed = t.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? t.size() : feed;
    out.push_back({index, start, end, block_of_line(index),
                   std::binary_search(soft_breaks_.begin(), soft_breaks_.end(), index)});
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return out;
}

// --- editing

void TextEdit::insert(std::string_view text) {
  const auto [s, e] = range();
  replace_range(s, e, text, false);
}

std::vector<Mark> TextEdit::marks_at(std::size_t pos) const {
  std::vector<Mark> out;
  if (has_code_block() && block_of_line(line_of_byte(pos)).kind == Block::Code) return out;
  for (const MarkRange& r : marks_) {
    if (r.start <= pos && pos < r.end) out.push_back(r.mark);
  }
  return out;
}

void TextEdit::replace_range(std::size_t start, std::size_t end, std::string_view text, bool coalesce) {
  check_splice(this->text(), start, end);
  if (secure_) {
    // A fixed-length field shows nothing of what it holds, so the first edit after the text was set
    // replaces all of it.
    if (fixed_length() && !text_.empty() && !edited_) {
      start = 0;
      end = text_.size();
    }
    SecretString next(this->text().substr(0, start));
    next.append(text);
    next.append(this->text().substr(end));
    set_text(next.view());
    anchor_ = focus_ = start + text.size();
    edited_ = true;
    return;
  }
  sync_invariants();
  // Pills are atomic: an insertion inside one goes after it, a range reaching into one covers it.
  std::size_t pos = start;
  std::size_t d = end;
  const auto pill_holding = [&](std::size_t at) -> const MarkRange* {
    for (const MarkRange& r : marks_) {
      if (r.mark.tag == Mark::Pill && r.contains(at)) return &r;
    }
    return nullptr;
  };
  if (pos == d) {
    if (const MarkRange* pill = pill_holding(pos)) pos = d = pill->end;
  } else {
    if (const MarkRange* pill = pill_holding(pos)) pos = pill->start;
    if (const MarkRange* pill = pill_holding(d)) d = pill->end;
  }
  if (!coalesce && history_->coalesce) break_history_group();
  const bool pill_overlaps = std::any_of(marks_.begin(), marks_.end(), [&](const MarkRange& r) {
    return r.mark.tag == Mark::Pill && r.start < d && pos < r.end;
  });
  if (this->text().substr(pos, d - pos) == text && !pending_ && !pill_overlaps) {
    anchor_ = focus_ = pos + text.size();
    preedit_.reset();
    edited_ = true;
    return;
  }
  std::optional<history::Snapshot> before;
  if (recording_) before = snapshot_now();
  std::vector<Mark> marks;
  if (!text.empty()) {
    std::optional<PendingMarks> pending = std::exchange(pending_, std::nullopt);
    if (pending && pending->anchor == anchor_ && pending->focus == focus_) {
      marks = std::move(pending->marks);
    } else if (pos < d) {
      marks = marks_at(pos);
    } else {
      marks = inherited_marks(pos);
    }
  } else {
    pending_.reset();
  }
  apply_text_and_attr_replace(pos, d, text, marks, std::nullopt, false);
  const history::Splice splice{pos, d, text};
  record_change(std::move(before), coalesce, &splice);
}

void TextEdit::apply_text_and_attr_replace(std::size_t start, std::size_t end, std::string_view text,
                                           const std::vector<Mark>& marks, std::optional<Block> new_block, bool soft) {
  check_splice(this->text(), start, end);
  const std::size_t after = start + text.size();
  const bool all_paragraphs =
      std::all_of(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.kind == Block::Paragraph; });
  if (marks.empty() && marks_.empty() && soft_breaks_.empty() && !soft && all_paragraphs &&
      (!new_block || new_block->kind == Block::Paragraph)) {
    const std::size_t removed = count_newlines(this->text().substr(start, end - start));
    const std::size_t added = count_newlines(text);
    text_.replace(start, end - start, text);
    text_changed(line_count_ + added - removed);
    if (added >= removed) {
      blocks_.insert(blocks_.end(), added - removed, Block::paragraph());
    } else {
      blocks_.resize(blocks_.size() - std::min(blocks_.size(), removed - added));
    }
    anchor_ = focus_ = after;
    preedit_.reset();
    return;
  }

  const std::string_view t = this->text();
  const std::size_t w = line_of_byte(start);
  const std::size_t removed = count_newlines(t.substr(start, end - start));
  const std::size_t p = w + removed;
  const std::size_t w_start = line_hint_.line_start;  // the lookup of w left it there
  const std::size_t w_feed = t.find('\n', start);
  const std::size_t w_end = w_feed == std::string_view::npos ? t.size() : w_feed;
  const std::size_t p_start = w == p ? w_start : line_start(t, end);
  const auto soft_at = [&](std::size_t line) {
    return std::find(soft_breaks_.begin(), soft_breaks_.end(), line) != soft_breaks_.end();
  };
  // An empty line deleted up to the start of a later line hands the merged line that line's block.
  Block kept;
  bool merged_soft = false;
  if (w < p && w_start == w_end && start == w_start && end == p_start) {
    kept = block_of_line(p);
    merged_soft = soft_at(p) && w != 0;
  } else {
    kept = block_of_line(w);
    merged_soft = soft_at(w);
  }
  const std::size_t k = count_newlines(text);
  if (w != p) {
    const std::size_t from = std::min(w + 1, blocks_.size());
    const std::size_t to = std::min(p + 1, blocks_.size());
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(from), blocks_.begin() + static_cast<std::ptrdiff_t>(to));
  }
  if (w < blocks_.size()) blocks_[w] = kept;
  if (k > 0) {
    const Block added = new_block ? *new_block : kept.kind == Block::Code ? Block::code() : Block::paragraph();
    const std::size_t at = std::min(w + 1, blocks_.size());
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(at), k, added);
  }
  std::vector<std::uint32_t> softs;
  for (const std::uint32_t i : soft_breaks_) {
    if (i < w) {
      softs.push_back(i);
    } else if (i > p) {
      const std::size_t moved = i + w + k - p;
      if (moved != 0) softs.push_back(static_cast<std::uint32_t>(moved));
    }
  }
  if (merged_soft && w != 0) softs.push_back(static_cast<std::uint32_t>(w));
  if (soft) {
    for (std::size_t i = w + 1; i <= w + k; ++i) softs.push_back(static_cast<std::uint32_t>(i));
  }
  soft_breaks_ = std::move(softs);

  // Ranges before the replacement stay, ranges after it move; only ranges across it are cut, and
  // only then is the list rebuilt.
  const bool crossed = std::any_of(marks_.begin(), marks_.end(),
                                   [&](const MarkRange& r) { return r.end > start && r.start < end; });
  std::vector<MarkRange> rebuilt;
  if (crossed) {
    rebuilt.reserve(marks_.size() + marks.size());
    for (MarkRange& r : marks_) {
      if (r.end <= start) {
        rebuilt.push_back(std::move(r));
      } else if (r.start >= end) {
        rebuilt.push_back({std::move(r.mark), r.start + after - end, r.end + after - end});
      } else if (r.mark.tag != Mark::Pill) {
        if (r.start < start) rebuilt.push_back({r.mark, r.start, start});
        if (r.end > end) rebuilt.push_back({r.mark, after, r.end + after - end});
      }
    }
  } else {
    rebuilt = std::move(marks_);
    for (MarkRange& r : rebuilt) {
      if (r.start >= end) {
        r.start = r.start + after - end;
        r.end = r.end + after - end;
      }
    }
  }
  if (!text.empty()) {
    for (const Mark& m : marks) {
      if (m.tag == Mark::Pill) continue;
      // A lone line feed takes a mark only when the mark goes on after it.
      if (text == "\n" && std::none_of(rebuilt.begin(), rebuilt.end(), [&](const MarkRange& r) {
            return r.mark == m && r.start >= after;
          })) {
        continue;
      }
      rebuilt.push_back({m, start, after});
    }
  }
  marks_ = std::move(rebuilt);
  text_.replace(start, end - start, text);
  text_changed(line_count_ + k - removed);
  const std::size_t last_feed = text.rfind('\n');
  line_hint_ = {after, w + k, last_feed == std::string_view::npos ? w_start : start + last_feed + 1};
  anchor_ = focus_ = after;
  preedit_.reset();
  sync_invariants();
  edited_ = true;
}

// --- queries

std::optional<Mark::Tag> TextEdit::format_chord(const keys::KeyEvent& key) const {
  if (key.value.kind != keys::Key::Kind::command || key.shift || key.option || !rich_ || secure_) return std::nullopt;
  std::optional<Mark::Tag> tag;
  switch (key.value.character) {
    case U'b':
      tag = Mark::Bold;
      break;
    case U'i':
      tag = Mark::Italic;
      break;
    case U'u':
      tag = Mark::Underline;
      break;
    default:
      return std::nullopt;
  }
  if (!mark_allowed(*tag)) return std::nullopt;
  return tag;
}

std::size_t TextEdit::next_word_boundary(std::size_t offset) const {
  const std::string_view t = text();
  if (concealed()) return t.size();
  std::size_t p = std::min(offset, t.size());
  for (;;) {
    for (const MarkRange& r : marks_) {
      if (r.mark.tag == Mark::Pill && r.start <= p && p < r.end) return r.end;
    }
    if (p == t.size()) return p;
    if (!is_word_space(t[p])) break;
    ++p;
  }
  while (p < t.size() && !is_word_space(t[p])) {
    for (const MarkRange& r : marks_) {
      if (r.mark.tag == Mark::Pill && r.start == p) return p;
    }
    p = next_grapheme_boundary(t, p);
  }
  return p;
}

std::size_t TextEdit::prev_word_boundary(std::size_t offset) const {
  const std::string_view t = text();
  if (concealed()) return 0;
  std::size_t p = std::min(offset, t.size());
  for (;;) {
    for (const MarkRange& r : marks_) {
      if (r.mark.tag == Mark::Pill && r.start < p && p <= r.end) return r.start;
    }
    if (p == 0) return 0;
    if (!is_word_space(t[p - 1])) break;
    --p;
  }
  while (p > 0 && !is_word_space(t[p - 1])) {
    for (const MarkRange& r : marks_) {
      if (r.mark.tag == Mark::Pill && r.end == p) return p;
    }
    p = prev_grapheme_boundary(t, p);
  }
  return p;
}


}  // namespace kivra::edit
