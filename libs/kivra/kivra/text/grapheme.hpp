#pragma once
// Grapheme-cluster boundaries of UTF-8 text, the places where text may be cut without splitting a
// character as the reader sees it (a base and its combining marks, an emoji sequence).

#include <cstdint>
#include <string_view>
#include <vector>

namespace kivra::text::grapheme {

// Appends the byte offset of every cluster start in [from, to) of `text`, then `to`. Offsets are
// into the whole text; `from` and `to` must lie on character boundaries.
void boundaries(std::string_view text, std::size_t from, std::size_t to, std::vector<std::uint32_t>& out);

// Appends the end offset of every word-boundary segment of `text` (UAX #29, root locale), in
// order; the last is the text's length. Nothing for an empty text.
void word_ends(std::string_view text, std::vector<std::uint32_t>& out);

// Whether every character of the cluster is Unicode White_Space.
bool blank(std::string_view cluster);

}  // namespace kivra::text::grapheme
