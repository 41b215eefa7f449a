#pragma once
// Media files read through FFmpeg's libraries: the probe that gives a player its info, and the
// decoder of the frame that shows at a time. Both are synchronous and single-threaded, so that a
// run on a virtual clock gets the same pixels every time.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "kivra/video/error.hpp"
#include "kivra/video/video.hpp"

namespace kivra::video::decode {

// The duration, the frame length from the stream's rates (1/30 s when they are 0 or unknown) and
// the picture's size as it shows (after the stream's turn); an audio-only file has no size.
// An http(s) address is asked for with `headers`.
std::expected<Info, Error> probe(const std::string& path, MediaKind kind, const foreign::Headers& headers = {});

struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

// A media file kept open for its frames: scrubbing or stepping through it re-decodes only from
// the key frame before each time, without opening and probing the file again.
class Reader {
 public:
  static std::expected<Reader, Error> open(const std::string& path, const foreign::Headers& headers = {});
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // The frame on screen at `seconds`: the last one that starts at or before it (the first when
  // none does), upright, as opaque BGRA rows; full size, or scaled down to fit `max_side`.
  std::expected<Frame, Error> frame_at(double seconds, std::uint32_t max_side = 0);

 private:
  struct State;
  explicit Reader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The same, for one frame.
std::expected<Frame, Error> frame_at(const std::string& path, double seconds, std::uint32_t max_side = 0);

}  // namespace kivra::video::decode
