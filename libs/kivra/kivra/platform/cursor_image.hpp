#pragma once
// Image cursors: PNG pictures decoded, fitted to the display's scale and made into X cursors,
// cached per thread. The cache keeps at most 32 entries and 8 MiB of pixels (the newest always
// stays); a picture that cannot be a cursor prints one line and is cached as a failure, so that
// the line comes again only once it left the cache.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kivra/el/cursor.hpp"

namespace kivra::cursor::image {

using CursorId = unsigned long;  // an X cursor

// The pixels a cursor is made from: premultiplied 0xAARRGGBB words, its size in pixels and the
// hot spot's pixel.
struct Built {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> argb;
  std::uint32_t hot_x = 0;
  std::uint32_t hot_y = 0;
  float scale = 2.0F;
};

// Decodes and fits the picture for `scale` (not positive or not finite: 2); the reason when it
// cannot be a cursor.
std::expected<Built, std::string> build(const CursorImage& image, float scale);

class Cache {
 public:
  // Makes the cursor from built pixels; the X server's by default.
  using Maker = std::function<std::expected<CursorId, std::string>(const Built&)>;
  using Releaser = std::function<void(CursorId)>;
  Cache();
  Cache(Maker maker, Releaser releaser);
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The cached or newly made cursor; none when the picture fails.
  std::optional<CursorId> get(const CursorImage& image, float scale);
  // A miss (none), or a hit with its cursor (none for a cached failure); a hit becomes the newest.
  std::optional<std::optional<CursorId>> find(const CursorImage& image, float scale);

  std::size_t entries() const { return entries_.size(); }
  std::uint64_t bytes() const { return bytes_; }

 private:
  struct Entry {
    CursorImage image;
    float scale = 0.0F;
    std::optional<CursorId> cursor;
    std::uint64_t cost = 0;
  };
  std::deque<Entry> entries_;  // the oldest first
  std::uint64_t bytes_ = 0;
  Maker maker_;
  Releaser releaser_;
};

// The calling thread's cache (the main thread's in practice).
Cache& thread_cache();

}  // namespace kivra::cursor::image
