#pragma once
// A screen's pictures as a PipeWire node streams them (a ScreenCast portal's node, say), read into
// BGRx rows from DMA-BUFs of a layout the CPU can read (linear, or the driver's implicit one)
// where the node offers them, else from shared memory, with the compositor's damage and its
// cursor metadata where the stream carries them. The stream runs on PipeWire's own thread;
// readers take the newest picture.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/report.hpp"

namespace platform::pipewire {

struct Area {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// One picture: B, G, R and a padding byte a pixel, rows top to bottom, 4 × width bytes a row.
struct Picture {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // What changed since the picture before, where the compositor said; empty when it did not
  // (then the whole picture may have).
  std::vector<Area> damage;
};

// The pointer as the stream's cursor metadata placed it, in the stream's pixels.
struct Pointer {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Pointer&) const = default;
};

// The pointer's picture as the cursor metadata last sent it: B, G, R and alpha a pixel,
// premultiplied, rows top to bottom; the hotspot is the pixel that lies at the pointer's position.
struct CursorBitmap {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
  std::int32_t hotspot_x = 0, hotspot_y = 0;
};

// The pointer and its picture together; no bitmap while the pointer is invisible.
struct Cursor {
  Pointer at;
  std::shared_ptr<const CursorBitmap> bitmap;
  bool operator==(const Cursor&) const = default;
};

class ScreenStream {
 public:
  // Connects to the PipeWire remote (whose descriptor it takes) and to `node` on it; the
  // stream's format is negotiated afterwards, on PipeWire's thread.
  static base::Result<std::unique_ptr<ScreenStream>> open(base::Fd remote, std::uint32_t node);
  ~ScreenStream();
  ScreenStream(const ScreenStream&) = delete;
  ScreenStream& operator=(const ScreenStream&) = delete;

  // Waits up to `wait` for a picture newer than the one taken last and swaps it into `into`
  // (whose buffer the stream fills next). False when none came in time; fails with the reason
  // once the stream ended (the compositor or the desktop revoked it, or PipeWire failed).
  base::Result<bool> take(Picture& into, std::chrono::milliseconds wait);
  // Where the cursor metadata last placed the pointer; none without metadata, or while the
  // pointer is off the stream.
  std::optional<Pointer> pointer() const;
  // The pointer with its picture, where the metadata carries one; none as `pointer`.
  std::optional<Cursor> cursor() const;

  struct State;

 private:
  explicit ScreenStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::pipewire
