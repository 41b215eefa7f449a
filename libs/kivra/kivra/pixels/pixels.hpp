#pragma once
// Kivra's shared, mutable RGBA image. A producer fills it with raw straight-alpha rows (colour
// glyphs, screenshots, video frames) or with a decoded mip chain (the image cache); elements show
// it, and every change bumps its version and wakes the windows bound to its live source. The
// signature (id, version) tells whether two looks at an image saw the same pixels.
//
// `fit_in` places an image inside an element's box for each fit mode and alignment.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "kivra/render/rc.hpp"

namespace kivra::live {
class Source;
}

namespace kivra::image {

// One level: width × height × 4 bytes, premultiplied, sRGB-encoded colour, rows top to bottom.
struct Mip {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The levels of one image, level 0 at full size, each smaller than the one before.
struct Decoded {
  std::vector<Mip> mips;
};

}  // namespace kivra::image

namespace kivra::pixels {

// An image's pixels as one look sees them.
struct Frame {
  Rc<const std::vector<std::uint8_t>> rgba;  // straight alpha, rows packed; none once decoded
  std::uint64_t version = 0;
  Rc<const image::Decoded> decoded;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Signature {
  std::uint64_t id = 0;
  std::uint64_t version = 0;
  friend bool operator==(const Signature&, const Signature&) = default;
};

// Shared through `Rc`: every holder of one `Pixels` sees the same image, id and version.
class Pixels {
 public:
  Pixels();
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;

  // An empty image: 0 × 0, version 0, with a fresh id and its own live source.
  static Rc<Pixels> new_() { return std::make_shared<Pixels>(); }

  // Replaces the image with raw straight-alpha rows; bytes that do not hold width × height
  // pixels stop the program, since every reader trusts the size.
  void set(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba);
  // Replaces the image with a decoded mip chain (never empty), premultiplied.
  void set_decoded(Rc<const image::Decoded> decoded);

  std::pair<std::uint32_t, std::uint32_t> size() const;
  Signature signature() const;
  // The frame as it is now: the rows and levels it refers to are never changed in place, so a
  // copy stays whole after a later `set`.
  Frame frame() const;
  // Calls `read` with the frame under the image's lock, so that a concurrent change is seen
  // wholly or not at all.
  template <class Read>
  decltype(auto) with_frame(Read&& read) const {
    const std::lock_guard guard(mutex_);
    return std::forward<Read>(read)(frame_);
  }

  std::uint64_t id() const { return id_; }
  const Rc<live::Source>& source() const { return source_; }

 private:
  const std::uint64_t id_;
  const Rc<live::Source> source_;
  mutable std::mutex mutex_;
  Frame frame_;  // under mutex_
};

// Turns premultiplied RGBA bytes into the straight-alpha rows `Pixels::set` takes, in place;
// transparent pixels become transparent black.
void unpremultiply(std::span<std::uint8_t> rgba);

enum class FitMode : std::uint8_t { Contain = 0, Cover = 1, Stretch = 2 };
enum class Align : std::uint8_t { Start = 0, Centre = 1, End = 2 };

// How an element shows its image: a mode alone fits it centred.
struct Fit {
  FitMode mode = FitMode::Stretch;
  bool natural = false;  // contain and cover show the image at most at its own pixel size
  Align x = Align::Centre;
  Align y = Align::Centre;

  constexpr Fit() = default;
  constexpr Fit(FitMode mode) : mode(mode) {}  // NOLINT(google-explicit-constructor): a mode is a fit
  constexpr Fit(FitMode mode, bool natural, Align x, Align y) : mode(mode), natural(natural), x(x), y(y) {}
};

struct Fitted {
  std::array<float, 4> rect{};               // x, y, width, height
  std::array<float, 4> source{0, 0, 1, 1};  // left, top, right, bottom, fractions of the image
};

// Where an image of `image` pixels is drawn in `box` (x, y, width, height) and which part of it
// shows; `snap` (0 to 1) pulls a contained or natural-size image onto whole pixels when the box
// itself is whole.
Fitted fit_in(Fit fit, std::array<float, 4> box, std::array<std::uint32_t, 2> image, float snap);

}  // namespace kivra::pixels
