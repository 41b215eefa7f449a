// Text put into an editor other than by keys: plain pastes, the clipboard's HTML as rich content,
// and input-method composition.
#include <algorithm>

#include "base/unicode_text.hpp"
#include "kivra/edit/html.hpp"
#include "kivra/edit/ime.hpp"
#include "kivra/edit/text_edit.hpp"

namespace kivra::edit {

using model::Block;
using model::Mark;
using model::MarkRange;
namespace u = base::unicode;

input::InputOutcome TextEdit::paste(std::string_view text) {
  if (fixed_length()) normalize_fixed_mask_selection();
  const SecretString clean = sanitize_input(secure_, line_mode_, text);
  const auto [start, end] = range();
  replace_range(start, end, clean.view(), false);
  return {};
}

input::InputOutcome TextEdit::paste_html(std::string_view html, std::string_view plain) {
  return insert_rich(html, plain, false);
}

input::InputOutcome TextEdit::paste_html_with_pills(std::string_view html, std::string_view plain) {
  return insert_rich(html, plain, true);
}

input::InputOutcome TextEdit::ime(const ime::Ime& event) {
  if (secure_) {
    // A secure field takes no composed input.
    preedit_.reset();
    return {};
  }
  sync_invariants();
  break_history_group();
  switch (event.kind) {
    case ime::Ime::Kind::Preedit:
      set_preedit(event.text.view(), event.cursor);
      break;
    case ime::Ime::Kind::Commit: {
      preedit_.reset();
      const SecretString clean = sanitize_input(secure_, line_mode_, event.text.view());
      const auto [start, end] = range();
      replace_range(start, end, clean.view(), false);
      break;
    }
    default:
      break;
  }
  return {};
}

input::InputOutcome TextEdit::insert_rich(std::string_view html, std::string_view plain, bool keep_pills) {
  if (secure_ || u::trim(html).empty()) return paste(plain);
  TextEdit parsed = html::parse_html(html);
  if (!keep_pills) std::erase_if(parsed.marks_, [](const MarkRange& r) { return r.mark.tag == Mark::Pill; });
  parsed.allowed_marks_ = allowed_marks_;
  parsed.allowed_blocks_ = allowed_blocks_;
  parsed.sync_invariants();
  const bool formatted = !parsed.marks_.empty() || std::any_of(parsed.blocks_.begin(), parsed.blocks_.end(), [](Block b) {
    return b.kind != Block::Paragraph;
  });
  // Plain text says it best when the HTML adds nothing to it.
  if (!plain.empty() && (!formatted || parsed.text().empty())) return paste(plain);
  const std::string_view fallback = plain.empty() ? parsed.text() : plain;
  if (!rich_) return paste(fallback);
  sync_invariants();
  const auto [start, end] = range();
  const bool multi = accepts_line_breaks();
  if (multi && block_of_line(line_of_byte(std::min(start, text_.size()))).kind == Block::Code) return paste(fallback);

  break_history_group();
  std::optional<history::Snapshot> before;
  if (recording_) before = snapshot_now();
  const std::string_view incoming = parsed.text();
  if (multi) {
    if (start < end) apply_text_and_attr_replace(start, end, {}, {}, std::nullopt, false);
    const std::size_t w = line_of_byte(start);
    const auto [line_start, line_end] = line_range(w);
    const bool was_empty = line_start == line_end;
    const bool was_paragraph = block_of_line(w).kind == Block::Paragraph;
    apply_text_and_attr_replace(start, start, incoming, {}, std::nullopt, false);
    const std::vector<Block>& blocks = parsed.blocks_;
    if (blocks.size() == 1) {
      if (was_empty && was_paragraph && blocks[0].kind != Block::Paragraph && w < blocks_.size()) blocks_[w] = blocks[0];
    } else if (!blocks.empty()) {
      // The text before the insertion point stays on line w; the text after it goes with the last
      // inserted line, which takes the last block.
      if (was_paragraph && (was_empty || start == line_start) && w < blocks_.size()) blocks_[w] = blocks[0];
      for (std::size_t i = 1; i < blocks.size() && w + i < blocks_.size(); ++i) blocks_[w + i] = blocks[i];
    }
    for (const std::uint32_t soft : parsed.soft_breaks_) {
      const std::size_t at = soft + w;
      if (at != 0) soft_breaks_.push_back(static_cast<std::uint32_t>(at));
    }
    for (const MarkRange& r : parsed.marks_) marks_.push_back({r.mark, r.start + start, r.end + start});
    pending_.reset();
    sync_invariants();
  } else {
    // One line: a line feed becomes one space, never two in a row and none at the start.
    std::string flat;
    std::vector<std::size_t> map(incoming.size() + 1, 0);
    for (const u::Char& ch : u::chars(incoming)) {
      std::fill(map.begin() + static_cast<std::ptrdiff_t>(ch.offset),
                map.begin() + static_cast<std::ptrdiff_t>(ch.offset + ch.length), flat.size());
      if (ch.c == U'\n') {
        if (!flat.empty() && flat.back() != ' ') flat.push_back(' ');
      } else if (!(ch.c < 0x20 || (ch.c >= 0x7F && ch.c <= 0x9F) || ch.c == 0x2028 || ch.c == 0x2029)) {
        flat.append(incoming.substr(ch.offset, ch.length));
      }
    }
    map.back() = flat.size();
    apply_text_and_attr_replace(start, end, flat, {}, std::nullopt, false);
    for (const MarkRange& r : parsed.marks_) {
      const std::size_t a = map[std::min(r.start, incoming.size())] + start;
      const std::size_t b = map[std::min(r.end, incoming.size())] + start;
      if (a < b) marks_.push_back({r.mark, a, b});
    }
    pending_.reset();
    normalize_marks();
  }
  record_change(std::move(before), false);
  return {};
}

}  // namespace kivra::edit
