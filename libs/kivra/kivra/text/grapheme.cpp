#include "kivra/text/grapheme.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "base/panic.hpp"

namespace kivra::text::grapheme {

void boundaries(std::string_view text, std::size_t from, std::size_t to, std::vector<std::uint32_t>& out) {
  if (from > to || to > text.size()) base::fatal("grapheme boundaries: range out of the text");
  const std::string_view window = text.substr(from, to - from);
  if (!window.empty()) {
    // UText over the UTF-8 bytes gives the iterator's positions as byte offsets, without a copy.
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, window.data(), static_cast<int64_t>(window.size()), &status);
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
    if (U_SUCCESS(status)) ubrk_setUText(it, ut, &status);
    if (U_FAILURE(status)) base::fatal("grapheme boundaries: the break iterator failed to open");
    for (int32_t at = ubrk_first(it); at != UBRK_DONE; at = ubrk_next(it)) {
      if (static_cast<std::size_t>(at) < window.size()) out.push_back(static_cast<std::uint32_t>(from + at));
    }
    ubrk_close(it);
    utext_close(ut);
  }
  out.push_back(static_cast<std::uint32_t>(to));
}

void word_ends(std::string_view text, std::vector<std::uint32_t>& out) {
  if (text.empty()) return;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  UBreakIterator* it = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
  if (U_SUCCESS(status)) ubrk_setUText(it, ut, &status);
  if (U_FAILURE(status)) base::fatal("word boundaries: the break iterator failed to open");
  for (int32_t at = ubrk_next(it); at != UBRK_DONE; at = ubrk_next(it)) out.push_back(static_cast<std::uint32_t>(at));
  ubrk_close(it);
  utext_close(ut);
  if (out.empty() || out.back() != text.size()) out.push_back(static_cast<std::uint32_t>(text.size()));
}

bool blank(std::string_view cluster) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(cluster.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(cluster.data()), i, n, c);
    const bool white = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                       (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                       c == 0x3000;
    if (!white) return false;
  }
  return true;
}

}  // namespace kivra::text::grapheme
