// The display form of an editor (compositions in place, bullets for secrets), the mapping of
// offsets between model and display, secure mode, and the drawing of marks.

#include "kivra/edit/display.hpp"

#include <algorithm>

#include "base/unicode_text.hpp"
#include "kivra/edit/text_edit.hpp"

namespace kivra::edit {

namespace {

constexpr std::string_view kBullet = "\u2022";
// A concealed multi-line field always shows this many bullets, whatever the secret's length.
constexpr std::size_t kFixedBullets = 12;
constexpr std::size_t kFixedBytes = kFixedBullets * 3;

// The bytes that start a character.
std::size_t chars_in(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++at) n += base::unicode::is_char_boundary(text, at) ? 1 : 0;
  return n;
}

SecretString bullets(std::size_t count) {
  SecretString out;
  for (std::size_t i = 0; i < count; ++i) out.append(kBullet);
  return out;
}

}  // namespace

DisplayText TextEdit::display() const {
  if (secure_) {
    if (revealed_) return {text_, std::nullopt};
    if (fixed_length()) return {bullets(text_.empty() ? 0 : kFixedBullets), std::nullopt};
    return {bullets(chars_in(text())), std::nullopt};
  }
  if (preedit_) {
    const auto [s, e] = range();
    SecretString shown(text().substr(0, s));
    shown.append(preedit_->text.view());
    shown.append(text().substr(e));
    return {std::move(shown), std::pair{s, s + preedit_->text.size()}};
  }
  return {text_, std::nullopt};
}

std::size_t TextEdit::display_index(std::size_t o) const {
  if (fixed_length()) return text_.empty() ? 0 : kFixedBytes;
  o = std::min(o, text_.size());
  return concealed() ? 3 * chars_in(text().substr(0, o)) : o;
}

std::size_t TextEdit::model_index(std::size_t d) const {
  if (fixed_length()) return text_.size();
  if (!concealed()) return std::min(d, text_.size());
  std::size_t left = d / 3;
  const std::string_view t = text();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!base::unicode::is_char_boundary(t, i)) continue;
    if (left == 0) return i;
    --left;
  }
  return t.size();
}

Range TextEdit::display_selection_range(std::size_t a, std::size_t b) const {
  if (fixed_length()) return a == b || text_.empty() ? Range{0, 0} : Range{0, kFixedBytes};
  return {display_index(a), display_index(b)};
}

void TextEdit::set_secure(bool secure) {
  if (secure) {
    secure_ = true;
    history_ = std::make_shared<history::History>();
    shared_text_.reset();
    recording_ = false;
    marks_.clear();
    blocks_.clear();
    soft_breaks_.clear();
    pending_.reset();
    preedit_.reset();
    return;
  }
  const bool was = secure_;
  secure_ = false;
  if (was) sync_invariants();
}

void TextEdit::conceal() {
  if (!secure_) return;
  const bool fixed = line_mode_ == LineMode::MultiLine;
  revealed_ = false;
  const std::size_t count = text_.empty() ? 0 : fixed ? kFixedBullets : chars_in(text());
  const SecretString shown = bullets(count);
  set_text(shown.view());
}

}  // namespace kivra::edit

namespace kivra::edit::display {

using model::Mark;
using text::span::Span;

void push_mark_spans(const model::MarkRange& mark, std::uint32_t start, std::uint32_t end, float base_weight,
                     const model::RichStyle& style, std::vector<Span>& spans,
                     std::vector<el::text_spec::ByteRange>& strikes, std::vector<text::span::Link>& links) {
  if (start >= end) return;
  Span s;
  s.start = start;
  s.end = end;
  switch (mark.mark.tag) {
    case Mark::Bold:
      s.weight = std::clamp(base_weight + 250.0F, 600.0F, 900.0F);
      break;
    case Mark::Italic:
      s.italic = true;
      break;
    case Mark::Underline:
      // Transparent black stands for the text's own colour.
      s.underline = color::Color{0, 0, 0, 0};
      break;
    case Mark::Strike:
      strikes.push_back({start, end});
      return;
    case Mark::Code:
      s.color = style.code_color;
      s.background = style.code_background;
      s.pad = 2.0F;
      s.mono = true;
      break;
    case Mark::Link: {
      s.color = style.link_color;
      color::Color line = style.link_color;
      line.a = 0.65F;
      s.underline = line;
      text::span::Link link;
      link.start = start;
      link.end = end;
      link.target = mark.mark.value;
      links.push_back(std::move(link));
      break;
    }
    case Mark::Pill:
      return;  // pills are drawn as chips
  }
  spans.push_back(std::move(s));
}

}  // namespace kivra::edit::display
