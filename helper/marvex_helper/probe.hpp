#pragma once
// "probe MOVIE": the movie's duration, its first video stream's upright size and nominal rate,
// and its number of audio streams.

#include "marvex_helper/command_line.hpp"

namespace marvex_helper {

int probe(const Arguments& arguments);

}  // namespace marvex_helper
