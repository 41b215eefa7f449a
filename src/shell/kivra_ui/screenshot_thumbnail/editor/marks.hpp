#pragma once
// The marks drawn on a screenshot in its editor, and the rule that keeps a mark only when it is
// big enough to have been meant (a click is no line).

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::kivra_ui::screenshot_thumbnail::editor {

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

namespace marks {
struct Text {
  Point at;
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Line {
  Point from, to;
  bool operator==(const Line&) const = default;
};
struct Arrow {
  Point from, to;
  bool operator==(const Arrow&) const = default;
};
struct Box {
  Point corner, opposite;
  bool operator==(const Box&) const = default;
};
using Mark = std::variant<Text, Line, Arrow, Box>;

// The mark when it is big enough at this display scale: a text needs a non-blank text, a line or
// an arrow a length of at least 4 times the scale, a box both sides at least 4 times the scale.
std::optional<Mark> keep_if_visible(Mark mark, float scale);
}  // namespace marks

struct EditorState {
  std::optional<marks::Mark> pending;
  std::vector<marks::Mark> marks;
  std::optional<float> scale;  // the display's, once known
};

// Takes the pending mark (the slot is left empty) and appends it when it is big enough.
void commit_pending_mark(EditorState& state);

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor
