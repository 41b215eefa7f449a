#pragma once
// The word-by-word reveal of streaming text as paint and the commit share it: where words start
// and the curve a word's reveal follows.

#include <cstdint>
#include <string_view>
#include <vector>

namespace kivra::runtime::tracks {

// Appends the byte offsets (from the start of `text`) of the words that start at or after
// `from`, a character boundary: every character that is not white space (Unicode's White_Space)
// and comes first in the scanned part or follows white space. A text that grew inside a word
// thus gives its new part a start of its own.
void word_starts(std::string_view text, std::uint32_t from, std::vector<std::uint32_t>& out);

// The ease-out of a reveal's progress: 1 − (1 − t)³ with t clamped to [0, 1].
float ease_out(float t);

}  // namespace kivra::runtime::tracks
