// UTF-8: decoding, validation and the lossy conversions.

#include "base/unicode_text.hpp"

namespace base::unicode {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the longest start of a valid sequence at the front of `text`, which starts no
// whole one: at least 1. A second byte that no valid sequence can have (an overlong form, a
// surrogate, past U+10FFFF) ends it as any other wrong byte does.
std::size_t invalid_subpart(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  const std::size_t expected = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 1;
  std::size_t n = 1;
  while (n < expected && n < text.size()) {
    const auto b = static_cast<unsigned char>(text[n]);
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (n == 1) {
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    if (b < lo || b > hi) break;
    ++n;
  }
  return n;
}

}  // namespace

Decoded decode_first(std::string_view text) {
  if (text.empty()) return {};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {b0, 1, false};
  }
  if (text.size() < len) return {b0, 1, false};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return {b0, 1, false};
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {b0, 1, false};
  return {c, len, true};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const auto decoded = decode_first(text);
    if (!decoded.valid) return false;
    text.remove_prefix(decoded.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const Char& ch : chars(text)) {
    if (ch.valid) {
      out.append(text.substr(ch.offset, ch.length));
    } else {
      out += kReplacement;
    }
  }
  return out;
}

std::string utf8_lossy_subparts(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_first(text.substr(i));
    if (d.valid) {
      out.append(text.substr(i, d.length));
      i += d.length;
    } else {
      out += kReplacement;
      i += invalid_subpart(text.substr(i));
    }
  }
  return out;
}

}  // namespace base::unicode
