#include "kivra/text/line_break.hpp"

namespace kivra::text::line_break {

void break_lines(const LineBreakParams& params, engine::Paragraph& layout) {
  const std::optional<float> width =
      params.wrap_width.present() ? std::optional<float>(params.wrap_width.width) : std::nullopt;
  layout.begin_lines();
  while (layout.next_line(0, width)) {
  }
}

}  // namespace kivra::text::line_break
