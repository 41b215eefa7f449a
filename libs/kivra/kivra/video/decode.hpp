#pragma once
// Media files read through FFmpeg's libraries: the probe that gives a player its info, and the
// decoder of the frame that shows at a time. Both are synchronous and single-threaded, so that a
// run on a virtual clock gets the same pixels every time.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "kivra/video/video.hpp"

namespace kivra::video::decode {

// The duration, the frame length from the stream's rates (1/30 s when they are 0 or unknown) and
// the picture's size as it shows (after the stream's turn); an audio-only file has no size.
std::expected<Info, std::string> probe(const std::string& path, MediaKind kind);

struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

// The frame on screen at `seconds`: the last one that starts at or before it (the first when
// none does), upright, as opaque BGRA rows; full size, or scaled down to fit `max_side` (posters).
std::expected<Frame, std::string> frame_at(const std::string& path, double seconds, std::uint32_t max_side = 0);

}  // namespace kivra::video::decode
