#include "kivra_ui/pieces/caption_lines.hpp"

#include "kivra_kit/kit.hpp"

namespace tavrin::kivra_ui::inline pieces {

kivra::el::El caption_lines(kivra::el::El parent, std::vector<std::string> texts, const ViewContext& context) {
  std::vector<kivra::el::El> lines;
  lines.reserve(texts.size());
  for (std::size_t n = 0; n < texts.size(); ++n) {
    lines.push_back(kivra::el::text_owned(std::move(texts[n]))
                        .key("line" + std::to_string(n))
                        .font(small_text_style())
                        .color(context.theme.text_muted)
                        .wrap());
  }
  return std::move(parent).children(std::move(lines));
}

}  // namespace tavrin::kivra_ui::pieces
