#pragma once
// How a track's whole-recording words break into transcript lines.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "meeting/whole/whole.hpp"

namespace tavrin::meeting::transcript {

// Lines of one track's words in time order, as [first, one past last) word indexes: a line ends
// after a word ending in ".", "!" or "?", or before a word starting 600 ms or more after the
// line's latest end.
std::vector<std::pair<std::size_t, std::size_t>> split_lines(std::span<const whole::Word> words);

}  // namespace tavrin::meeting::transcript
