#pragma once
// Movies and cameras through FFmpeg: a container's facts, and a reader that decodes one video
// stream and hands out its pictures as RGBA or RGB, upright and scaled down to fit. FFmpeg's own
// types stay inside movie.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/report.hpp"

namespace marvex_helper::movie {

struct VideoFacts {
  std::uint32_t width = 0;  // upright: a quarter turn swaps the coded sides
  std::uint32_t height = 0;
  double fps = 0.0;
};

struct Facts {
  std::optional<std::int64_t> duration_us;  // none when the container does not know it
  std::optional<VideoFacts> video;          // the first video stream's
  std::uint32_t audio_tracks = 0;
};

// Opens the file and reads its facts; fails with FFmpeg's description.
base::Result<Facts> facts(const std::string& path);

enum class Pixels : std::uint8_t { rgba, rgb };

struct Picture {
  std::vector<std::uint8_t> bytes;  // rows from the top, no padding
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size of `width` × `height` scaled down (never up) to fit `edge` × `edge`, keeping the aspect
// ratio, sides rounded and at least 1; unchanged when `edge` is 0.
std::pair<std::uint32_t, std::uint32_t> fit(std::uint32_t width, std::uint32_t height, std::uint32_t edge);

// One demuxer and one decoder for the first video stream of a file or a camera.
class Reader {
 public:
  // A file (or anything libavformat opens by name), or with `camera` a V4L2 device.
  static base::Result<Reader> open(const std::string& url, bool camera = false, int threads = 0);
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  std::optional<std::int64_t> duration_us() const;
  // Moves to the key frame at or before `ms` (movie time), for the next `next`.
  base::Result<void> seek_before(std::int64_t ms);
  // Decodes the next picture; false at the end of the stream, when the last one decoded stays.
  base::Result<bool> next();
  // The current picture's movie time in ms, when the stream gives one.
  std::optional<std::int64_t> time_ms() const;
  // The current picture, turned upright and scaled to fit `edge` × `edge` (0: full size).
  base::Result<Picture> picture(Pixels pixels, std::uint32_t edge, std::uint32_t limit = 0);

  struct State;

 private:
  explicit Reader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace marvex_helper::movie
