#include "kivra/runtime/motion/tracks.hpp"

#include <algorithm>

#include "base/unicode_text.hpp"

namespace kivra::runtime::tracks {

void word_starts(std::string_view text, std::uint32_t from, std::vector<std::uint32_t>& out) {
  if (from >= text.size()) return;
  bool after_space = true;
  for (const base::unicode::Char& ch : base::unicode::chars(text.substr(from))) {
    // Bytes that are not UTF-8 count as letters: they show like any other glyph.
    const bool space = ch.valid && base::unicode::is_white_space(ch.c);
    if (!space && after_space) out.push_back(static_cast<std::uint32_t>(from + ch.offset));
    after_space = space;
  }
}

float ease_out(float t) {
  const float rest = 1.0F - std::clamp(t, 0.0F, 1.0F);
  return 1.0F - rest * rest * rest;
}

}  // namespace kivra::runtime::tracks
