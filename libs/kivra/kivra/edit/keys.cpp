// Key presses applied to the editing model: caret moves, selection, deletion, line breaks with
// the list and block rules, list indentation, mark chords, copy and cut, undo and redo.
#include <algorithm>

#include "base/unicode_text.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/text/cursor.hpp"

namespace kivra::edit {

using keys::Key;
using keys::KeyEvent;
using model::Block;
using model::Mark;
using model::MarkRange;
using Kind = Key::Kind;

namespace keys {

std::optional<char> KeyEvent::control_binding() const {
  if (value.kind != Kind::text || !control || command || option) return std::nullopt;
  const base::unicode::Decoded first = base::unicode::decode_first(value.text);
  if (first.length == 0 || first.length != value.text.size()) return std::nullopt;
  char32_t c = first.c;
  if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  constexpr std::u32string_view kLetters = U"abdefhknp";
  if (kLetters.find(c) == std::u32string_view::npos) return std::nullopt;
  return static_cast<char>(c);
}

}  // namespace keys

namespace input {

namespace {

bool accepts_line_breaks(bool secure, LineMode mode) {
  return mode == LineMode::MultiLine || (mode == LineMode::Unbound && !secure);
}

struct LinePick {
  std::size_t index = 0;
  bool above_first = false;
};

// The line of a caret rectangle's middle: the first line when it lies above the layout.
LinePick line_of_caret(const text::engine::Paragraph& layout, std::size_t offset) {
  const text::cursor::CaretRect rect =
      text::cursor::cursor_geometry({static_cast<std::uint32_t>(offset), false, false}, layout, 0);
  const auto y = static_cast<float>((rect.y0 + rect.y1) / 2);
  const auto lines = layout.lines();
  if (y < 0) return {0, true};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].top <= y && y < lines[i].top + lines[i].height) return {i, false};
  }
  return {lines.size() - 1, false};
}

float middle(const text::engine::Line& line) { return line.top + line.height / 2; }

}  // namespace

bool has_insertable_char(std::string_view text, bool secure, LineMode mode) {
  const bool breaks = accepts_line_breaks(secure, mode);
  for (const base::unicode::Char& ch : base::unicode::chars(text)) {
    if (ch.c >= 0x20 && !(ch.c >= 0x7F && ch.c <= 0x9F)) return true;
    if (breaks && (ch.c == U'\t' || ch.c == U'\n' || ch.c == U'\r')) return true;
  }
  return false;
}

std::size_t visual_line_edge(const text::engine::Paragraph& layout, std::size_t offset, bool end) {
  if (layout.lines().empty()) return offset;
  const text::engine::Line& line = layout.lines()[line_of_caret(layout, offset).index];
  if (!end) return line.start;
  if (line.ends_by == text::engine::LineEnd::Explicit && line.end > line.start) {
    // Before the line feed ("\r\n" is one break).
    std::size_t at = line.end - 1;
    const std::string_view text = layout.text();
    if (at > line.start && text[at] == '\n' && text[at - 1] == '\r') --at;
    return at;
  }
  return line.end;
}

std::optional<std::size_t> vertical_target(const text::engine::Paragraph& layout, std::size_t offset, bool down) {
  const auto lines = layout.lines();
  if (lines.empty()) return std::nullopt;
  const text::cursor::CaretRect rect =
      text::cursor::cursor_geometry({static_cast<std::uint32_t>(offset), false, false}, layout, 0);
  const LinePick pick = line_of_caret(layout, offset);
  if (pick.above_first && !down) return 0;
  const auto x = static_cast<float>(rect.x0);
  if (!down) {
    if (pick.index == 0) return 0;
    return text::cursor::cursor_from_point(layout, x, middle(lines[pick.index - 1])).offset;
  }
  if (pick.index + 1 >= lines.size()) return std::nullopt;
  return text::cursor::cursor_from_point(layout, x, middle(lines[pick.index + 1])).offset;
}

}  // namespace input

input::InputOutcome TextEdit::key(const KeyEvent& event, const text::engine::Paragraph* layout) {
  const Kind kind = event.value.kind;
  if (kind == Kind::modifier) return {};
  sync_invariants();
  const std::size_t length = text_.size();
  if (fixed_length()) {
    normalize_fixed_mask_selection();
    switch (kind) {
      case Kind::left: case Kind::right: case Kind::up: case Kind::down: case Kind::home: case Kind::end:
        anchor_ = event.shift ? 0 : length;
        focus_ = length;
        return {};
      default:
        break;
    }
  }
  if (const std::optional<char> letter = event.control_binding()) {
    if (*letter == 'k') {
      delete_to_line_end(layout);
      return {};
    }
    KeyEvent next;
    next.shift = event.shift;
    switch (*letter) {
      case 'a': next.value.kind = Kind::left; next.command = true; break;
      case 'e': next.value.kind = Kind::right; next.command = true; break;
      case 'b': next.value.kind = Kind::left; break;
      case 'f': next.value.kind = Kind::right; break;
      case 'p': next.value.kind = Kind::up; break;
      case 'n': next.value.kind = Kind::down; break;
      case 'd': next.value.kind = Kind::del; break;
      default: next.value.kind = Kind::backspace; break;
    }
    next.named = true;
    return key(next, layout);
  }
  if (kind == Kind::text) {
    if (event.command || event.control) return {};
    if (has_line_break(event.value.text)) break_history_group();
    type_text(event.value.text);
    return {};
  }
  break_history_group();
  input::InputOutcome out;
  const bool extend = event.shift;
  const bool bare = !event.shift && !event.command && !event.option && !event.control;
  switch (kind) {
    case Kind::enter:
      enter_key(event, out);
      break;
    case Kind::backspace:
      backspace_key(event);
      break;
    case Kind::del:
      delete_key(event);
      break;
    case Kind::left:
      move_horizontally(event.command  ? line_edge(layout, false)
                        : event.option ? prev_word_boundary(focus_)
                                       : prev_grapheme_boundary(text(), focus_),
                        extend);
      break;
    case Kind::right:
      if (bare && can_append_trailing_paragraph()) {
        append_trailing_paragraph();
      } else {
        move_horizontally(event.command  ? line_edge(layout, true)
                          : event.option ? next_word_boundary(focus_)
                                         : next_grapheme_boundary(text(), focus_),
                          extend);
      }
      break;
    case Kind::up:
      vertical_key(event, layout, false);
      break;
    case Kind::down:
      if (bare && can_append_trailing_paragraph()) {
        append_trailing_paragraph();
      } else {
        vertical_key(event, layout, true);
      }
      break;
    case Kind::home:
      move_to(0, extend);
      break;
    case Kind::end:
      move_to(length, extend);
      break;
    case Kind::escape:
      out.blur = !preedit_;
      break;
    case Kind::tab:
      tab_key(event);
      break;
    case Kind::command:
      return command_key(event);
    default:
      break;
  }
  return out;
}

void TextEdit::normalize_fixed_mask_selection() {
  // The mask shows nothing to place a caret in: the field is all selected or a caret at its end.
  if (anchor_ == focus_) {
    anchor_ = focus_ = text_.size();
  } else {
    anchor_ = 0;
    focus_ = text_.size();
  }
}

input::InputOutcome TextEdit::command_key(const KeyEvent& event) {
  input::InputOutcome out;
  switch (event.value.character) {
    case U'a':
      anchor_ = 0;
      focus_ = text_.size();
      snap_selection_to_pills();
      pending_.reset();
      break;
    case U'c':
      if (!secure_) out.copy = selected();
      break;
    case U'x':
      if (!secure_) {
        out.copy = selected();
        insert({});
      }
      break;
    case U'z':
      if (event.shift) {
        redo();
      } else {
        undo();
      }
      break;
    default:
      if (const std::optional<Mark::Tag> tag = format_chord(event)) toggle_mark(Mark{*tag, {}});
      break;
  }
  return out;
}

void TextEdit::type_text(std::string_view typed) {
  if (!input::has_insertable_char(typed, secure_, line_mode_)) return;
  const SecretString clean = sanitize_input(secure_, line_mode_, typed);
  if (clean.empty()) return;
  const auto [start, end] = range();
  replace_range(start, end, clean.view(), !has_line_break(clean.view()));
}

void TextEdit::move_to(std::size_t target, bool extend) {
  target = clamp_char_boundary(text(), target);
  // Movement passes over a pill in the direction of travel.
  for (const MarkRange& r : marks_) {
    if (r.mark.tag == Mark::Pill && r.contains(target)) {
      target = target > focus_ ? r.end : r.start;
      break;
    }
  }
  focus_ = target;
  if (!extend) anchor_ = target;
  snap_selection_to_pills();
  pending_.reset();
}

void TextEdit::move_horizontally(std::size_t target, bool extend) {
  if (extend || anchor_ == focus_) {
    move_to(target, extend);
    return;
  }
  // A selection collapses to the side the key points to instead of moving.
  const auto [start, end] = range();
  anchor_ = focus_ = target < focus_ ? start : end;
  pending_.reset();
}

std::size_t TextEdit::line_edge(const text::engine::Paragraph* layout, bool end) const {
  const std::string_view t = text();
  if (concealed()) return end ? t.size() : 0;
  const std::size_t focus = std::min(focus_, t.size());
  if (layout) return std::min(t.size(), input::visual_line_edge(*layout, focus, end));
  if (end) return std::min(t.find('\n', focus), t.size());
  const std::size_t feed = focus == 0 ? std::string_view::npos : t.rfind('\n', focus - 1);
  return feed == std::string_view::npos ? 0 : feed + 1;
}

void TextEdit::vertical_key(const KeyEvent& event, const text::engine::Paragraph* layout, bool down) {
  const std::size_t length = text_.size();
  std::size_t target = down ? length : 0;
  if (!event.command && !concealed() && layout) {
    if (const std::optional<std::size_t> d = input::vertical_target(*layout, display_index(focus_), down)) {
      const std::size_t m = model_index(*d);
      target = m == focus_ ? (down ? length : 0) : std::min(m, length);
    } else {
      target = length;
    }
  }
  if (event.shift) {
    focus_ = clamp_char_boundary(text(), target);
    snap_selection_to_pills();
    pending_.reset();
  } else {
    set_caret(target);
  }
}

void TextEdit::enter_key(const KeyEvent& event, input::InputOutcome& out) {
  if (preedit_) return;
  if (line_mode_ == LineMode::SingleLine) {
    out.submit = true;
    return;
  }
  const auto [start, end] = range();
  if (secure_) {
    if (line_mode_ != LineMode::MultiLine || event.command || event.control) {
      out.submit = true;
    } else {
      replace_range(start, end, "\n", false);
    }
    return;
  }
  const std::size_t line = line_of_byte(start);
  const Block block = block_of_line(line);
  const auto [line_start, line_end] = line_range(line);
  const bool leaves = line_start == line_end && anchor_ == focus_;
  if (event.shift) {
    insert_line_break(block, rich_);
    return;
  }
  if (event.option) {
    insert_line_break(block, false);
    return;
  }
  switch (block.kind) {
    case Block::Paragraph:
      out.submit = true;
      return;
    case Block::Code:
      // An empty code line leaves the block, unless more code follows it.
      if (leaves && block_of_line(line + 1).kind != Block::Code) {
        set_block(Block::paragraph());
      } else {
        insert_line_break(block, false);
      }
      return;
    default:
      if (leaves) {
        set_block(Block::paragraph());
      } else {
        insert_line_break(block, false);
      }
      return;
  }
}

void TextEdit::insert_line_break(Block block, bool soft) {
  if (secure_ || line_mode_ == LineMode::SingleLine) return;
  sync_invariants();
  break_history_group();
  std::optional<history::Snapshot> before;
  if (recording_) before = snapshot_now();
  const auto [start, end] = range();
  std::vector<Mark> marks;
  std::optional<PendingMarks> pending = std::exchange(pending_, std::nullopt);
  if (pending && pending->anchor == anchor_ && pending->focus == focus_) {
    marks = std::move(pending->marks);
  } else {
    marks = inherited_marks(start);
  }
  apply_text_and_attr_replace(start, end, "\n", marks, block, soft);
  record_change(std::move(before), false);
}

void TextEdit::backspace_key(const KeyEvent& event) {
  const auto [start, end] = range();
  if (start != end || unedited_mask()) {
    insert({});
    return;
  }
  const std::size_t caret = start;
  const std::string_view t = text();
  if (event.command) {
    if (caret == 0) return;
    erase(concealed() ? 0 : line_edge(nullptr, false), caret);
    return;
  }
  const std::size_t line = line_of_byte(caret);
  const auto [line_start, line_end] = line_range(line);
  const bool soft = std::binary_search(soft_breaks_.begin(), soft_breaks_.end(), static_cast<std::uint32_t>(line));
  if (event.option || caret != line_start || soft) {
    if (caret == 0) return;
    erase(event.option ? prev_word_boundary(caret) : prev_grapheme_boundary(t, caret), caret);
    return;
  }
  const Block block = block_of_line(line);
  switch (block.kind) {
    case Block::Bullet:
    case Block::Numbered:
      // One level out, and out of the list from the top level.
      set_block(block.level > 0 ? Block{block.kind, static_cast<std::uint8_t>(block.level - 1)} : Block::paragraph());
      return;
    case Block::Quote:
    case Block::Code:
      if (line_start == line_end || caret == 0) {
        set_block(Block::paragraph());
        return;
      }
      break;
    default:
      if (caret == 0) return;
      break;
  }
  erase(prev_grapheme_boundary(t, caret), caret);
}

void TextEdit::delete_key(const KeyEvent& event) {
  const auto [start, end] = range();
  if (start != end || unedited_mask()) {
    insert({});
    return;
  }
  if (start == text_.size()) return;
  erase(start, event.option ? next_word_boundary(start) : next_grapheme_boundary(text(), start));
}

void TextEdit::delete_to_line_end(const text::engine::Paragraph* layout) {
  break_history_group();
  const auto [start, end] = range();
  if (start != end || unedited_mask()) {
    insert({});
    return;
  }
  std::size_t to = line_edge(layout, true);
  if (to <= start) {
    // At a line's end the line feed goes; at the text's end nothing does.
    if (start == text_.size()) return;
    to = next_grapheme_boundary(text(), start);
  }
  erase(start, to);
}

void TextEdit::tab_key(const KeyEvent& event) {
  if (event.command || event.option || event.control || secure_ || line_mode_ == LineMode::SingleLine) return;
  if (block_of_line(selected_lines().first).kind == Block::Code) {
    if (event.shift) {
      outdent_list();
    } else {
      const auto [start, end] = range();
      replace_range(start, end, "\t", true);
    }
    return;
  }
  if (event.shift) {
    outdent_list();
  } else {
    indent_list();
  }
}

bool TextEdit::can_append_trailing_paragraph() const {
  const std::size_t length = text_.size();
  if (preedit_ || line_mode_ == LineMode::SingleLine || secure_ || anchor_ != length || focus_ != length ||
      blocks_.empty()) {
    return false;
  }
  return blocks_.back().kind == Block::Quote || blocks_.back().kind == Block::Code;
}

void TextEdit::append_trailing_paragraph() {
  sync_invariants();
  break_history_group();
  std::optional<history::Snapshot> before;
  if (recording_) before = snapshot_now();
  pending_.reset();
  const std::size_t length = text_.size();
  apply_text_and_attr_replace(length, length, "\n", {}, Block::paragraph(), false);
  record_change(std::move(before), false);
}

}  // namespace kivra::edit
