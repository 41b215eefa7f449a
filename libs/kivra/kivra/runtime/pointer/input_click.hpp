#pragma once
// Click counting and clicks in text inputs: repeated presses on one element count as double and
// triple clicks, and a click in a text input becomes a caret position or a selected unit.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kivra::edit {
class TextEdit;
}
namespace kivra::text::engine {
class Paragraph;
}

namespace kivra::runtime::press_clicks {

// Two presses are at the same place within this many points on each axis.
inline constexpr float kClickSlop = 4.0F;

struct PressClicks {
  std::optional<std::string> key;
  double time = 0.0;
  float x = 0.0F;
  float y = 0.0F;
  std::uint32_t count = 0;
  // The count of this press: one more than the last when the same key was pressed within the
  // interval and the slop on both axes (a not-a-number breaks the series), else 1.
  std::uint32_t press(std::string_view pressed, double now, float at_x, float at_y, double interval);
  void clear() { key.reset(); }
};

}  // namespace kivra::runtime::press_clicks

namespace kivra::runtime::input_click {

// What a press or a drag in a text input hands the dispatcher.
struct ClickRecord {
  std::string key;
  std::uint8_t state = 0;  // 0 a press, 1 a press that extends, 2 a drag step, 3 voided
  std::uint8_t clicks = 1;
};

struct InputClick {
  std::deque<ClickRecord> pending;  // oldest first
  std::optional<std::string> last;
  std::optional<std::string> dragging;
  std::size_t anchor_start = 0;
  std::size_t anchor_end = 0;
  std::uint8_t unit = 0;  // the unit the press chose, which a drag extends by (0 caret, 1 word, 2 line)
  std::uint8_t press = 0;

  // Appends a record, dropping the oldest past a bound that no dispatcher falls behind by.
  void record(ClickRecord r);
  // The oldest record that is not voided, when it is for `key`; none when another input's
  // record comes first or nothing waits.
  std::optional<ClickRecord> take(std::string_view key);
  void clear();
  void clear_last() { last.reset(); }
  void drop_drag();
  std::uint8_t end_press();
  void on_focus_change(const std::optional<std::string>& focus);

 private:
  void void_drags();
};

// What a click of `clicks` does to the input without its text layout: a double click in a secure
// input and a triple click in a single-line one select the whole text, and a click in a secure
// multi-line input puts the caret at the end. Placing the caret at the point is the layout's.
void apply_click(edit::TextEdit& edit, std::uint8_t clicks);

// A byte range of the text that stands as one object (a pill): a caret never lands inside it.
struct Atom {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The text offset for display offset `display`: a secure multi-line input shows a fixed row of
// bullets and maps every point to the end; a secure single-line one shows one 3-byte bullet per
// character and maps to that character's boundary, so no point reveals where a character is.
std::size_t caret_from_display(const edit::TextEdit& edit, bool revealed, std::size_t display);

// The byte range a click of `unit` selects (0 caret, 1 word, 2 line), with atoms kept whole.
std::pair<std::size_t, std::size_t> unit_at(const edit::TextEdit& edit, std::size_t caret, std::size_t lookup,
                                            std::uint8_t unit, std::span<const Atom> atoms = {});

// The caret a point lands on and the offset whose unit a double or triple click there takes.
// They differ beyond a line's end, where the unit is that of the line's last character and not
// of the line break.
struct Hit {
  std::size_t caret = 0;
  std::size_t lookup = 0;
};

// Where a point in the input's laid-out display text lands, the point in the layout's device
// pixels from its origin. A point above or below the text (left of it, or anywhere in a
// single-line input) is taken on the nearest line, so a press below the last line lands on it.
Hit hit_point(const edit::TextEdit& edit, const text::engine::Paragraph& layout, float x, float y, bool revealed,
              std::span<const Atom> atoms = {});

// The unit (0 caret, 1 word, 2 line) that a press of `clicks` selects.
inline std::uint8_t unit_of_clicks(std::uint32_t clicks) { return clicks <= 1 ? 0 : clicks == 2 ? 1 : 2; }

// The range a press of `clicks` at (`x`, `y`) hits: the caret's place, its word or its line,
// under the same rules for secure inputs and atoms as above.
std::pair<std::size_t, std::size_t> hit(const edit::TextEdit& edit, const text::engine::Paragraph& layout, float x,
                                        float y, std::uint8_t clicks, bool revealed, std::span<const Atom> atoms = {});

}  // namespace kivra::runtime::input_click
