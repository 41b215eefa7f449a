#include "marvex_capture/ax.hpp"

#include "base/unicode_text.hpp"

namespace marvex_capture::ax {

std::optional<std::string> clip(std::string_view text, std::size_t limit) {
  namespace unicode = base::unicode;
  std::string joined;
  for (std::string_view piece : unicode::split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  if (joined.empty()) return std::nullopt;
  if (limit == 0 || unicode::char_count(joined) <= limit) return joined;
  std::string cut(unicode::trim(unicode::first_chars(joined, limit - 1)));
  return cut + "…";
}

}  // namespace marvex_capture::ax
