// Click counting and the mapping of clicks in text inputs to carets and units.

#include "kivra/runtime/pointer/input_click.hpp"
#include "kivra/runtime/selectable/units.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/unicode_text.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/text/cursor.hpp"

namespace kivra::runtime {

namespace press_clicks {

std::uint32_t PressClicks::press(std::string_view pressed, double now, float at_x, float at_y, double interval) {
  const bool again = key && *key == pressed && now - time <= interval && std::fabs(at_x - x) <= kClickSlop &&
                     std::fabs(at_y - y) <= kClickSlop;
  count = again ? count + 1 : 1;
  key = std::string(pressed);
  time = now;
  x = at_x;
  y = at_y;
  return count;
}

}  // namespace press_clicks

namespace input_click {

namespace {

bool boundary(std::string_view text, std::size_t at) {
  return at == 0 || at >= text.size() || base::unicode::is_char_boundary(text, at);
}

// An atom counts when its range lies in the text, on character boundaries, and holds no line
// break.
bool valid_atom(std::string_view text, const Atom& a) {
  if (a.start >= a.end || a.end > text.size() || !boundary(text, a.start) || !boundary(text, a.end)) return false;
  return text.substr(a.start, a.end - a.start).find('\n') == std::string_view::npos;
}

// The word or the line around `at`, for plain text: the selection's own units.
std::pair<std::size_t, std::size_t> plain_unit(std::string_view text, std::size_t at, std::uint8_t unit) {
  const selectable::Range r =
      selectable::unit_at(text, std::min(at, text.size()), unit == 2 ? selectable::SelectionUnit::Line : selectable::SelectionUnit::Word);
  return {static_cast<std::size_t>(r.first), static_cast<std::size_t>(r.second)};
}

}  // namespace

void InputClick::void_drags() {
  for (ClickRecord& r : pending) {
    if (r.state == 2) r.state = 3;
  }
}

void InputClick::record(ClickRecord r) {
  constexpr std::size_t kKept = 64;
  if (pending.size() >= kKept) pending.pop_front();
  pending.push_back(std::move(r));
}

std::optional<ClickRecord> InputClick::take(std::string_view key) {
  while (!pending.empty() && pending.front().state == 3) pending.pop_front();
  if (pending.empty() || pending.front().key != key) return std::nullopt;
  ClickRecord r = std::move(pending.front());
  pending.pop_front();
  return r;
}

void InputClick::clear() {
  last.reset();
  dragging.reset();
  press = 0;
  void_drags();
}

void InputClick::drop_drag() {
  dragging.reset();
  void_drags();
}

std::uint8_t InputClick::end_press() {
  dragging.reset();
  return std::exchange(press, 0);
}

void InputClick::on_focus_change(const std::optional<std::string>& focus) {
  if (last && last != focus) last.reset();
  if (dragging != focus) drop_drag();
}

void apply_click(edit::TextEdit& edit, std::uint8_t clicks) {
  const std::uint8_t unit = clicks <= 1 ? 0 : clicks == 2 ? 1 : 2;
  const std::size_t end = edit.text().size();
  if ((unit >= 1 && edit.secure()) || (unit == 2 && edit.line_mode() == edit::LineMode::SingleLine)) {
    edit.set_selection(0, end);
  } else if (unit == 0 && edit.secure() && edit.line_mode() == edit::LineMode::MultiLine) {
    edit.set_caret(end);
  }
}

std::size_t caret_from_display(const edit::TextEdit& edit, bool revealed, std::size_t display) {
  const std::string_view text = edit.text();
  if (!edit.secure() || revealed) return std::min(display, text.size());
  if (edit.line_mode() == edit::LineMode::MultiLine) return text.size();
  // One bullet of three bytes per character.
  std::size_t characters = display / 3;
  std::size_t at = 0;
  while (characters > 0 && at < text.size()) {
    at = base::unicode::ceil_char_boundary(text, at + 1);
    --characters;
  }
  return characters > 0 ? text.size() : at;
}

std::pair<std::size_t, std::size_t> unit_at(const edit::TextEdit& edit, std::size_t caret, std::size_t lookup,
                                            std::uint8_t unit, std::span<const Atom> atoms) {
  const std::string_view text = edit.text();
  if (unit == 0) {
    for (const Atom& a : atoms) {
      if (!valid_atom(text, a) || caret <= a.start || caret >= a.end) continue;
      // The nearer edge; the end at equal distance.
      caret = caret - a.start < a.end - caret ? a.start : a.end;
      break;
    }
    return {caret, caret};
  }
  if (edit.secure() || (unit == 2 && edit.line_mode() == edit::LineMode::SingleLine)) return {0, text.size()};
  std::pair<std::size_t, std::size_t> range = plain_unit(text, lookup, unit);
  for (const Atom& a : atoms) {
    if (!valid_atom(text, a) || lookup < a.start || lookup >= a.end) continue;
    if (unit == 1) return {a.start, a.end};
    range = {std::min(range.first, a.start), std::max(range.second, a.end)};
    break;
  }
  // Atoms the range cuts are taken whole.
  for (const Atom& a : atoms) {
    if (!valid_atom(text, a)) continue;
    if (a.start < range.first && a.end > range.first) range.first = a.start;
    if (a.start < range.second && a.end >= range.second) range.second = std::max(range.second, a.end);
  }
  return range;
}

Hit hit_point(const edit::TextEdit& edit, const text::engine::Paragraph& layout, float x, float y, bool revealed,
              std::span<const Atom> atoms) {
  if (x < 0.0F || edit.line_mode() == edit::LineMode::SingleLine) {
    y = std::clamp(y, 0.0F, std::max(0.0F, layout.height() - 0.001F));
  } else {
    y = std::max(y, 0.0F);
  }
  const text::cursor::Cursor at = text::cursor::cursor_from_point(layout, x, y);
  const std::size_t caret = caret_from_display(edit, revealed, at.offset);
  Hit result{caret, caret};
  if (!at.beyond_line_end || at.offset == 0 || caret == 0) return result;
  // Beyond the end of a line the unit is its last character's, unless that is an inline object.
  const std::string_view text = edit.text();
  const bool object = std::ranges::any_of(atoms, [&](const Atom& a) { return a.end == caret && valid_atom(text, a); });
  if (object) return result;
  if (!edit.secure() || revealed) {
    result.lookup = std::min(base::unicode::floor_char_boundary(text, caret - 1), text.size());
  } else if (edit.line_mode() == edit::LineMode::SingleLine) {
    result.lookup = caret_from_display(edit, revealed, at.offset >= 3 ? at.offset - 3 : 0);
  }
  return result;
}

std::pair<std::size_t, std::size_t> hit(const edit::TextEdit& edit, const text::engine::Paragraph& layout, float x,
                                        float y, std::uint8_t clicks, bool revealed, std::span<const Atom> atoms) {
  const Hit at = hit_point(edit, layout, x, y, revealed, atoms);
  return unit_at(edit, at.caret, at.lookup, unit_of_clicks(clicks), atoms);
}

}  // namespace input_click

}  // namespace kivra::runtime
