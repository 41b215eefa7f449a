#include "kivra/el/pills.hpp"

namespace kivra::el::pills {

std::vector<text::span::Span> with_pill_colors(std::vector<text::span::Span> spans,
                                               const std::vector<text::span::PillChip>& chips) {
  for (const auto& chip : chips) {
    if (!chip.text_color) continue;
    text::span::Span s;
    s.start = chip.start;
    s.end = chip.end;
    s.color = chip.text_color;
    spans.push_back(s);
  }
  return text::span::flatten_spans(spans);
}

}  // namespace kivra::el::pills
