#include "kivra_ui/pieces/view_operations.hpp"

#include <optional>

#include "base/unicode_text.hpp"

namespace tavrin::kivra_ui::inline pieces {

std::optional<std::string> collapse_whitespace(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = base::unicode::decode_first(text.substr(at));
    const bool space = decoded.valid && base::unicode::is_white_space(decoded.c);
    if (space) {
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(text.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string join_blocks(std::span<const std::string> block_texts) {
  std::string out;
  for (std::size_t i = 0; i < block_texts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += block_texts[i];
  }
  return out;
}

}  // namespace tavrin::kivra_ui::pieces
