#include "kivra_ui/screenshot_thumbnail/editor/marks.hpp"

#include <cmath>

namespace tavrin::kivra_ui::screenshot_thumbnail::editor {

namespace marks {
namespace {

bool long_enough(Point a, Point b, float least) { return std::hypot(b.x - a.x, b.y - a.y) >= least; }

bool blank(const std::string& text) {
  for (unsigned char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

}  // namespace

std::optional<Mark> keep_if_visible(Mark mark, float scale) {
  const float least = 4.0f * scale;
  const bool keep = std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Text>) {
          return !blank(m.text);
        } else if constexpr (std::is_same_v<M, Box>) {
          return std::fabs(m.opposite.x - m.corner.x) >= least && std::fabs(m.opposite.y - m.corner.y) >= least;
        } else {
          return long_enough(m.from, m.to, least);
        }
      },
      mark);
  if (!keep) return std::nullopt;
  return mark;
}

}  // namespace marks

void commit_pending_mark(EditorState& state) {
  if (!state.pending) return;
  marks::Mark mark = std::move(*state.pending);
  state.pending.reset();
  if (auto kept = marks::keep_if_visible(std::move(mark), state.scale.value_or(1.0f))) {
    state.marks.push_back(std::move(*kept));
  }
}

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor
