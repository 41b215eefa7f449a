#pragma once
// "frames MOVIE --out-dir DIR (--every MS | --at MS,MS…) [--max-edge N]": full-quality pictures
// of a movie at chosen times, each written raw (8-bit RGBA, rows from the top) to
// DIR/frame-NNNN.rgba, and a JSON list of what was written.

#include <cstdint>
#include <vector>

#include "marvex_helper/command_line.hpp"

namespace marvex_helper {

// The times "frames" decodes and how far from each a picture may be.
struct FrameTimes {
  std::vector<std::int64_t> times_ms;
  std::int64_t tolerance_ms = 0;
};
FrameTimes frame_times(const Arguments& arguments, std::int64_t duration_ms);

int frames(const Arguments& arguments);

}  // namespace marvex_helper
