#pragma once
// The surface a media element shows its picture in: the newest frame its player pushed, which
// paint draws in the element's box. The frame arrives as BGRA rows and is kept as the RGBA
// pixels the image atlas takes.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "kivra/pixels/pixels.hpp"

namespace kivra::video {
class Shared;
}

namespace kivra::native_surface {

class NativeSurface {
 public:
  explicit NativeSurface(std::shared_ptr<video::Shared> video = nullptr) : video_(std::move(video)) {}

  const std::shared_ptr<video::Shared>& video() const { return video_; }

  // Takes a frame of `width` × `height` opaque BGRA pixels; a frame of another length is refused
  // and the surface keeps what it showed.
  std::expected<void, std::string> push_bytes(std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> bgra, std::uint64_t seq);

  // The newest frame, none before the first push. Every frame goes into the same pixels, so the
  // image atlas copies it into the same place.
  Rc<const pixels::Pixels> frame() const;
  std::uint64_t seq() const;

 private:
  const std::shared_ptr<video::Shared> video_;
  const Rc<pixels::Pixels> frame_ = pixels::Pixels::new_();
  mutable std::mutex lock_;
  std::uint64_t seq_ = 0;  // under lock_
};

}  // namespace kivra::native_surface
