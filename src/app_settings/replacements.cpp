#include "app_settings/replacements.hpp"

#include "base/json_record.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tavrin::app_settings {
namespace {

// The code points of Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

struct Decoded {
  char32_t code;
  std::size_t length;
};

// The well-formed UTF-8 sequence starting at `i`, or none (a stray byte is never white space).
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || i + len > s.size()) return std::nullopt;
  char32_t code = b0 & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{code, len};
}

// The start of the sequence that ends at `end` (exclusive), stepping back over continuation
// bytes.
std::size_t start_before(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto got = decode_at(text, begin);
    if (!got || !is_white_space(got->code)) break;
    begin += got->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t at = start_before(text, end);
    if (at < begin) break;
    auto got = decode_at(text, at);
    if (!got || at + got->length != end || !is_white_space(got->code)) break;
    end = at;
  }
  return text.substr(begin, end - begin);
}

bool has_blank_phrase(const TextReplacement& pair) {
  return trim_white_space(pair.matched_phrase).empty();
}

const base::json::Record<TextReplacement>& json_record(base::json::For<TextReplacement>) {
  using base::json::field;
  static const auto record = base::json::record<TextReplacement>(
      "TextReplacement", field("matched_phrase", &TextReplacement::matched_phrase),
      field("output", &TextReplacement::output));
  return record;
}

}  // namespace tavrin::app_settings
