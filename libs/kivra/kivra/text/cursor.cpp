#include "kivra/text/cursor.hpp"

#include <span>

namespace kivra::text::cursor {

Cursor cursor_from_point(const engine::Paragraph& layout, float x, float y) {
  const std::span<const engine::Line> lines = layout.lines();
  if (lines.empty()) return {};
  const engine::Line& first = lines.front();
  const engine::Line& last = lines.back();
  const auto content_start = [](const engine::Line& line) { return line.offset + line.start_x; };
  const auto content_end = [&](const engine::Line& line) { return content_start(line) + line.width; };
  const engine::Line* line = &last;
  if (y <= first.top) {
    line = &first;
  } else if (y < last.top + last.height) {
    for (const engine::Line& candidate : lines) {
      if (candidate.top <= y && y < candidate.top + candidate.height) {
        line = &candidate;
        break;
      }
    }
  }
  if (y <= first.top && x <= content_start(first)) return {0, false, false};
  if (y >= last.top + last.height && x >= content_end(last)) return {last.end, true, true};
  if (x <= content_start(*line)) return {line->start, false, false};
  const bool beyond = x > content_end(*line);
  // A chip box answers the offset it stands at: before its label, or after it.
  for (std::size_t i = 0; i < line->boxes.size(); ++i) {
    const float left = content_start(*line) + line->box_x[i];
    if (left <= x && x <= left + line->boxes[i].width) {
      return {line->boxes[i].index, (line->boxes[i].id & 1U) != 0, beyond};
    }
  }
  // The engine knows the clusters; its answer is placed on the chosen line's row.
  const std::uint32_t offset = layout.hit_test(x, line->top + line->height / 2);
  return {offset, offset == line->end && line->ends_by == engine::LineEnd::Wrap, beyond};
}

}  // namespace kivra::text::cursor
